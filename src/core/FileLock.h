#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/Status.h"
#include "core/UniqueFd.h"

// An exclusive flock on a file or folder, on a descriptor of its own: the
// kernel drops it when the process ends, however it ends, or when released.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path` with `openFlags` (O_CLOEXEC is added; a new file gets mode
    // 0600) and takes the lock without waiting: folderLocked with `busy` as
    // the reason while another holds it. While busy, the file stays open for
    // tryAgain. Reasons call it `named`, or by its path.
    Status tryAcquire(const std::filesystem::path& path, int openFlags, std::string_view busy,
                      std::string_view named = {});
    // After a busy tryAcquire: takes the lock if it is free now.
    Status tryAgain();
    void release();
    bool held() const { return held_; }

private:
    Status tryLock();

    UniqueFd fd_;
    bool held_ = false;
    std::string name_;
    std::string busy_;
};
