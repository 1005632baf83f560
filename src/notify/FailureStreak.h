#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/Result.h"

// The checks of a bot folder under --check --notify that have failed without
// a break, a record of StateRecord.h beside the announced version, named
// "failing-<hash>", with its own AnnouncementLock ("failing-<hash>.lock")
// taken as that one's is. It holds three lines:
//   Folder=<path, written as in the announced-version record>
//   Since=<the streak's first failure, in seconds since 1970 (UTC)>
//   Told=yes|no   (whether the day-long streak was announced)
// A check that works removes it.
struct FailureStreak {
    std::time_t since = 0;
    bool told = false;
};

// How long the checks fail without a break before that is announced.
inline constexpr std::time_t failureStreakToTell = std::time_t{24} * 60 * 60;

// A record is three short lines and a path.
inline constexpr std::size_t failureStreakSizeLimit = std::size_t{64} * 1024;

// Where the failing checks of `folder` (an absolute path) are kept.
Result<std::filesystem::path> failureStreakFile(const std::filesystem::path& folder);

// The streak of `folder`, as `file` holds it: none when the file is missing
// or belongs to another folder.
Result<std::optional<FailureStreak>> readFailureStreak(const std::filesystem::path& file,
                                                       const std::filesystem::path& folder);

// Replaces `file` at once with `streak`, making its folder when missing.
Status writeFailureStreak(const std::filesystem::path& file, const std::filesystem::path& folder,
                          const FailureStreak& streak);

// Ends the streak: `file` goes, and a missing one is no failure.
Status removeFailureStreak(const std::filesystem::path& file);
