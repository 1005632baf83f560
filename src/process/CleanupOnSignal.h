#pragma once

// On a terminating signal (core/TerminatingSignals.h) the running program's
// group is ended and the registered copies are removed, then the process
// ends by the same signal; on a plain exit() as well (a lost X server ends
// the window that way), and on std::terminate, which says so in one line
// when the memory ran out. Installed once.
void cleanUpOnSignalAndExit();
