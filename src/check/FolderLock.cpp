/*
 * Locks a folder with flock, trying once at once and then repeatedly until the limit. fd_ is set
 * only while the lock is held, so it serves as both the handle and the held flag.
 */
#include "check/FolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor drops the lock
    fd_ = -1;
}

Status FolderLock::acquire(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                           const WaitHook& hook) {
    // A lock already held goes first: flock treats a second open of the same folder as another
    // holder, so the object would wait for itself.
    release();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Status::failed(Failure::localFile, "cannot open the folder " + folder.string() +
                                                      ": " + std::strerror(errno));
    auto tryLock = [fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; };
    if (tryLock()) {
        fd_ = fd;
        return Status::ok();
    }
    if (errno != EWOULDBLOCK) {
        // Saved because close() may change errno before the message is built.
        const int error = errno;
        ::close(fd);
        return Status::failed(Failure::localFile, "cannot lock the folder " + folder.string() +
                                                      ": " + std::strerror(error));
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool locked = false;
    // True ends the waiting both on success and at the deadline; `locked` tells them apart. The
    // lock is tried before the clock is read, so even a limit of zero gets another try.
    waitUntilFinished(hook, [&](std::chrono::milliseconds slice) {
        if (tryLock()) {
            locked = true;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        // Never sleeps past the deadline: with 20 ms left, a slice of 50 ms is cut to 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            slice, std::max<std::chrono::steady_clock::duration>(deadline - now, {})));
        return false;
    });
    if (!locked) {
        ::close(fd);
        return Status::failed(Failure::folderLocked,
                              "another update check is running in this folder; it did not end "
                              "within the request time-out");
    }
    fd_ = fd;
    return Status::ok();
}
