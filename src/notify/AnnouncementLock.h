#pragma once

#include <filesystem>

#include "core/FileLock.h"
#include "core/Status.h"

// Taken around an announcement, so that of the checks of one bot folder that
// have the same news at once, one announces it and the others find it
// announced. A flock on "<record>.lock" beside the record (the record itself
// is replaced whole, so it cannot carry a lock). It is the record's own lock,
// not the bot folder's: an announcement may wait for the desktop and the
// [Notify] command, and no check in the folder waits for that.
class AnnouncementLock {
public:
    // Takes it without waiting: folderLocked while another check holds it.
    Status tryAcquire(const std::filesystem::path& recordFile);
    void release() { lock_.release(); }

private:
    FileLock lock_;
};
