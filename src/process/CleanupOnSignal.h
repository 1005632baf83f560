#pragma once

// On a terminating signal (core/TerminatingSignals.h) the running program's
// group is ended and the registered copies are removed, then the process
// ends by the same signal; on a plain exit() as well (a lost X server ends
// the window that way). Installed once.
void cleanUpOnSignalAndExit();
