#pragma once

// The window is a program of its own, nuvex-updater-window beside the
// program's other private pieces. Only the window mode starts it, in place
// of this process: the terminal modes never load Qt, and the window's
// process holds the only copy of the core.
inline constexpr const char* windowProgramName = "nuvex-updater-window";

// Replaces this process with the window program, given the same arguments.
// Returns only when it cannot: the reason is on standard error, and the
// result is the exit status.
int runWindowProgram(char** argv);
