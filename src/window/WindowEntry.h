#pragma once

// The window lives in a library of its own, nuvex-updater-window.so beside
// the program's other private pieces, which the program loads only when the
// window is asked for: the terminal modes then never load Qt's widgets.
// Its one exported function runs the window to its end and returns the
// program's exit status.

#define NUVEX_WINDOW_LIBRARY "nuvex-updater-window.so"
#define NUVEX_WINDOW_ENTRY "nuvexRunWindow"

extern "C" {
using WindowEntry = int (*)(int argc, char** argv);
}
