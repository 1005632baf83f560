#pragma once

#include <cstddef>
#include <filesystem>

#include "core/Status.h"
#include "version/VersionText.h"

// The server version last announced for a bot folder, kept outside the bot
// folder in $XDG_STATE_HOME/nuvex-updater/ (default ~/.local/state), one file
// per folder named after a hash of its path. The file holds two lines,
// "Folder=<path>" and "Version=<version>", with control bytes and '%' written
// as %XX, so any path and version fit on a line.

// Where the announced version of `folder` (an absolute path) is kept.
Status announcedVersionFile(const std::filesystem::path& folder, std::filesystem::path& file);

// Room for the longest path and version, each with every byte escaped.
inline constexpr std::size_t announcedVersionSizeLimit = std::size_t{256} * 1024;

// Reads the version announced for `folder` from `file`: empty when the file is
// missing or belongs to another folder. Only a regular file of at most
// announcedVersionSizeLimit bytes is read.
Status readAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                            VersionText& version);

// Replaces `file` at once, never leaving a half-written one, making its
// folder (readable by the user alone) when missing.
Status writeAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const VersionText& version);

// Taken around an announcement, so that of the checks of one bot folder that
// saw a release at once, one announces it and the others find it announced.
// A flock on "<record>.lock" beside the record (the record itself is
// replaced whole, so it cannot carry a lock); the kernel drops it when the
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
