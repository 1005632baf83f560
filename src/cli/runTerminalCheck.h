#pragma once

#include <chrono>
#include <ostream>

class PasswordStore;

// The update check with no window: the same steps as a click on the Check
// picture, each box printed as it comes. Returns the exit status. `passwords`
// is asked when the settings file holds no password.
int runTerminalCheck(std::ostream& out, PasswordStore* passwords);

// How long a line may wait for the reader of standard output: as long as a
// request to the server may take.
inline constexpr std::chrono::seconds terminalOutputLimit{60};

// The same on standard output; a reader that takes nothing for
// `terminalOutputLimit`, or an output that fails, ends the check with 1.
int runTerminalCheckOnStandardOutput(PasswordStore* passwords);
