#include "core/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/TerminalText.h"

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
    fd_.reset(); // closing the last descriptor drops the lock
    held_ = false;
}

Status FileLock::tryAcquire(const std::filesystem::path& path, int openFlags, std::string_view busy,
                            std::string_view named) {
    release();
    name_ = named.empty() ? terminalLine(path.string()) : std::string(named);
    busy_ = std::string(busy);
    fd_.reset(::open(path.c_str(), openFlags | O_CLOEXEC, 0600));
    if (!fd_.isOpen())
        return Status::failed(Failure::localFile,
                              "cannot open " + name_ + ": " + std::strerror(errno));
    return tryLock();
}

Status FileLock::tryAgain() {
    if (held_)
        return Status::ok();
    if (!fd_.isOpen())
        return Status::failed(Failure::localFile, "nothing to lock");
    return tryLock();
}

Status FileLock::tryLock() {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return Status::ok();
    }
    const int error = errno;
    if (error == EWOULDBLOCK)
        return Status::failed(Failure::folderLocked, busy_);
    release();
    return Status::failed(Failure::localFile, "cannot lock " + name_ + ": " + std::strerror(error));
}
