#pragma once

#include <ostream>

class PasswordStore;

// The update check with no window: the same steps as a click on the Check
// picture, each box printed as it comes. Returns the exit status. `passwords`
// is asked when the settings file holds no password.
int runTerminalCheck(std::ostream& out, PasswordStore* passwords);
