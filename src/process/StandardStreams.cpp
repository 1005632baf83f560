#include "process/StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "cli/CommandLine.h"

bool keepStandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as the ones below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

int finishStandardOutput(int status) {
    errno = 0;
    std::cout.flush();
    const bool failedBefore = !std::cout || std::ferror(stdout) != 0;
    int error = failedBefore ? errno : 0;
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    if (flushFailed && error == 0)
        error = errno;
    // close() reports what a file system only finds at the end (NFS, quotas).
    const bool closeFailed = ::close(STDOUT_FILENO) != 0;
    if (closeFailed && error == 0)
        error = errno;
    if (!failedBefore && !flushFailed && !closeFailed)
        return status;
    std::cerr << "nuvex-updater: cannot write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return status == usageErrorStatus ? usageErrorStatus : 1;
}
