#pragma once

// The window, from the application object to its end; the exit status.
int runWindow(int argc, char** argv);
