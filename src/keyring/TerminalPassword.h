#pragma once

#include <string>
#include <string_view>

#include "core/Result.h"
#include "core/Secret.h"

// Longest password accepted from the terminal or a pipe.
inline constexpr std::size_t maximumPasswordLength = 1024;

// Reads one password from `fd`. Where that is a terminal, the password is read
// at the process's controlling terminal (/dev/tty), which gets `prompt` and
// does not echo what is typed; anything else gives its first line. CR and LF at the end are
// dropped; an empty password, or one with control characters, is refused.
Result<Secret> readPassword(int fd, std::string_view prompt);
