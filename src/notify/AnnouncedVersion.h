#pragma once

#include <cstddef>
#include <filesystem>

#include "core/Result.h"
#include "notify/AnnouncementLock.h"
#include "version/VersionText.h"

// The server version last announced for a bot folder, a record of
// StateRecord.h named "announced-<hash>", its lock (AnnouncementLock) beside
// it. The file holds two lines, "Folder=<path>" and "Version=<version>", with
// control bytes and '%' written as %XX, so any path and version fit on a line.

// Where the announced version of `folder` (an absolute path) is kept.
Result<std::filesystem::path> announcedVersionFile(const std::filesystem::path& folder);

// Room for the longest path and version, each with every byte escaped.
inline constexpr std::size_t announcedVersionSizeLimit = std::size_t{256} * 1024;

// The version announced for `folder`, as `file` holds it: empty when the
// file is missing or belongs to another folder. Only a regular file of at
// most announcedVersionSizeLimit bytes is read.
Result<VersionText> readAnnouncedVersion(const std::filesystem::path& file,
                                         const std::filesystem::path& folder);

// Replaces `file` at once, never leaving a half-written one, making its
// folder (readable by the user alone) when missing.
Status writeAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const VersionText& version);
