#pragma once

// The runner is in runner/ProgramRunner.h; this name is kept for the
// includes that still use it (transfer/CopyCleanup.cpp).
#include "runner/ProgramRunner.h"
