/*
 * Repeats write over what is left of the view; an empty one returns 0 with no write.
 */
#include "core/WriteAll.h"

#include <cerrno>
#include <unistd.h>

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        // After 3 of 10 bytes, the next write starts at the fourth.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}
