#pragma once

#include <span>
#include <string>
#include <string_view>

enum class ProgramMode {
    window,         // no option of ours: the window, whatever else a launcher passes
    check,          // the update check in the terminal
    storePassword,  // keep the account's password in the secret store
    forgetPassword, // and remove it again
    help,
    version,
    usageError,
};

struct CommandLine {
    ProgramMode mode = ProgramMode::window;
    bool notify = false; // --check --notify: also announce a new release once
    std::string error;   // for usageError: one line for standard error
};

// The arguments after the program name.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

inline constexpr int usageErrorStatus = 2;
// --check's status when the check ended with "Newer Version!".
inline constexpr int newerVersionStatus = 100;

std::string helpText();
std::string versionText();
