#pragma once

#include <chrono>
#include <functional>
#include <ostream>

#include "core/RequestTimeout.h"
#include "version/VersionText.h"

class PasswordStore;

// Told the installed and the server version after a check that ended with
// "Newer Version!".
using NewerVersionHook =
    std::function<void(const VersionText& installed, const VersionText& available)>;

// The update check with no window: the same steps as a click on the Check
// picture, each box printed as it comes. Returns the exit status. `passwords`
// is asked when the settings file holds no password.
int runTerminalCheck(std::ostream& out, PasswordStore* passwords,
                     const NewerVersionHook& onNewerVersion = {});

// How long a line may wait for the reader of standard output: as long as a
// request to the server may take.
inline constexpr std::chrono::seconds terminalOutputLimit = requestTimeout;

// The same on standard output; a reader that takes nothing for
// `terminalOutputLimit`, or an output that fails, ends the check with 1.
int runTerminalCheckOnStandardOutput(PasswordStore* passwords,
                                     const NewerVersionHook& onNewerVersion = {});
