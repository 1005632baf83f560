#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "settings/SettingsSections.h"

// What `--check --notify` runs besides the desktop notification, from
// section [Notify] of the settings file.
struct NotifySettings {
    std::string command; // absolute path of a program; empty: none
    // TellFailures = yes: the command is also run, with "--failing REASON",
    // once the checks have failed for a day, and with "--working" once they
    // work again. A command written for new versions alone never gets these.
    bool tellFailures = false;
};

// Reads [Notify] of the settings file under the same ownership, mode and
// size rules as [UpdateSource]: whoever may write the file may choose the
// program, so nobody else may. `notices`, when given, gets a line for each
// key of the section the program does not know.
Result<NotifySettings> loadNotifySettings(const std::filesystem::path& fileName,
                                          std::vector<std::string>* notices = nullptr);

// The same for the file's text; `name` only appears in failure reasons.
Result<NotifySettings> parseNotifySettings(std::string_view text, const std::string& name,
                                           std::vector<std::string>* notices = nullptr);
