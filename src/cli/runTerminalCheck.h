#pragma once

#include <functional>
#include <ostream>

#include "version/VersionText.h"

class PasswordStore;

// Told the installed and the server version after a check that ended with
// "Newer Version!".
using NewerVersionHook =
    std::function<void(const VersionText& installed, const VersionText& available)>;

// The update check with no window: the same steps as a click on the Check
// picture, each box printed once it is true. It keeps the server's file in
// memory and makes no file: it takes no lock on the bot folder, so neither a
// window left with a box open nor a reader that takes nothing holds up a
// check. Returns the exit status, 1 when a line could not be written or the
// system's limits stopped it. `passwords` is asked when the settings file
// holds no password.
int runTerminalCheck(std::ostream& out, PasswordStore* passwords,
                     const NewerVersionHook& onNewerVersion = {});

// The same on standard output. A reader that takes nothing blocks this
// check alone (under the systemd timer, up to the unit's TimeoutStartSec).
int runTerminalCheckOnStandardOutput(PasswordStore* passwords,
                                     const NewerVersionHook& onNewerVersion = {});
