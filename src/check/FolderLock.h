#pragma once

#include <chrono>
#include <filesystem>

#include "core/FileLock.h"
#include "core/Status.h"
#include "core/Wait.h"

// An exclusive lock on a folder, held by a window's update check while its
// downloaded copy is in the bot folder, so that two windows there never share
// it (a terminal check keeps its copy in memory and needs none). It is a
// flock on the folder itself: no file is created for it.
class FolderLock {
public:
    // Waits through `hook` for at most `limit` while another holder keeps it.
    Status acquire(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                   const WaitHook& hook);
    void release() { lock_.release(); }
    bool held() const { return lock_.held(); }

private:
    FileLock lock_;
};
