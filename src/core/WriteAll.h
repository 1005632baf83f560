#pragma once

#include <string_view>

// Writes all of `bytes` to `fd`, going on after a signal or a short write.
// 0 when all went out, else the system's error (EIO for a write of nothing).
int writeAll(int fd, std::string_view bytes);
