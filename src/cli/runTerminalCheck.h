#pragma once

#include <ostream>

// The update check with no window: the same steps as a click on the Check
// picture, each box printed as it comes. Returns the exit status.
int runTerminalCheck(std::ostream& out);
