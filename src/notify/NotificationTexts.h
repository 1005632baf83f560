#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "notify/DesktopNotifier.h"
#include "notify/NewRelease.h"

// What the desktop notifications of --check --notify say.

// "Newer Version!": the new version, the installed one and the folder.
DesktopMessage newReleaseMessage(const NewRelease& release);

// The checks of `folder` have failed without a break since `since`; `reason`
// is the latest failure's, already one clean line.
DesktopMessage failingChecksMessage(const std::filesystem::path& folder, std::time_t since,
                                    const std::string& reason);

// A check of `folder` worked again after the failing ones were told.
DesktopMessage workingAgainMessage(const std::filesystem::path& folder, std::time_t since);

// A moment as the owner reads it, in local time: "2025-03-01 00:12".
std::string localTimeText(std::time_t moment);
