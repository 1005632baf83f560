#pragma once

#include <filesystem>

#include "core/Status.h"
#include "window/WindowEntry.h"

// Loads the window's library and finds its entry; a library that is missing,
// unreadable or without the entry is a failure whose reason says what to fix.
Status loadWindowEntry(const std::filesystem::path& library, WindowEntry& entry);

// The window mode: loads the library beside the program and runs the window,
// or says in one line why it cannot and returns 1.
int runWindowFromLibrary(int argc, char** argv);
