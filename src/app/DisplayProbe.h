#pragma once

#include "core/Status.h"

// Whether the window has a display to open on. Qt ends the process with an
// abort when no platform plugin starts, so main asks this before it creates
// the application: a cheap connect to the X or Wayland socket, nothing more.
Status probeDisplay();
