#include "notify/AnnouncementLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/TerminalText.h"
#include "notify/StateRecord.h"

AnnouncementLock::~AnnouncementLock() {
    release();
}

void AnnouncementLock::release() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor drops the lock
    fd_ = -1;
}

Status AnnouncementLock::tryAcquire(const std::filesystem::path& recordFile) {
    release();
    if (Status made = makeStateRecordFolder(recordFile.parent_path()); !made)
        return made;
    const std::string name = recordFile.string() + ".lock";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::failed(Failure::localFile,
                              "cannot open " + terminalLine(name) + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Status::failed(Failure::folderLocked,
                                  "another check of this bot folder is announcing");
        return Status::failed(Failure::localFile,
                              "cannot lock " + terminalLine(name) + ": " + std::strerror(error));
    }
    fd_ = fd;
    return Status::ok();
}
