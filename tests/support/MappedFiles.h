#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The files a running process has mapped (/proc/PID/maps), each once, in the
// order of their first mapping; empty when the process is gone.
std::vector<std::string> filesMappedBy(pid_t pid);

// How often `bytes` stands in the memory of a running process that may be
// written (its stack, heap and other private data); none when none of that
// memory can be read, as a process that is not dumpable keeps it from all but
// a process with CAP_SYS_PTRACE.
std::optional<std::size_t> countInWritableMemory(pid_t pid, std::string_view bytes);
