#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The files a running process has mapped (/proc/PID/maps), each once, in the
// order of their first mapping; empty when the process is gone.
std::vector<std::string> filesMappedBy(pid_t pid);
