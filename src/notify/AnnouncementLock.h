#pragma once

#include <filesystem>

#include "core/Status.h"

// Taken around an announcement, so that of the checks of one bot folder that
// have the same news at once, one announces it and the others find it
// announced. A flock on "<record>.lock" beside the record (the record itself
// is replaced whole, so it cannot carry a lock); the kernel drops it when the
// process ends, however it ends. It is the record's own lock, not the bot
// folder's: an announcement may wait for the desktop and the [Notify]
// command, and no check in the folder waits for that.
class AnnouncementLock {
public:
    AnnouncementLock() = default;
    ~AnnouncementLock();
    AnnouncementLock(const AnnouncementLock&) = delete;
    AnnouncementLock& operator=(const AnnouncementLock&) = delete;

    // Takes it without waiting: folderLocked while another check holds it.
    Status tryAcquire(const std::filesystem::path& recordFile);
    void release();

private:
    int fd_ = -1;
};
