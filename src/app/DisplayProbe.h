#pragma once

#include <filesystem>

#include "core/Status.h"

// Whether the window has a display to open on. Qt ends the process with an
// abort when no platform plugin starts, so main asks this before it creates
// the application: a cheap connect to the X or Wayland socket, nothing more.
// `platformPlugins` is Qt's folder of them: a Wayland display counts only
// where Qt has its Wayland plugin.
Status probeDisplay(const std::filesystem::path& platformPlugins);
