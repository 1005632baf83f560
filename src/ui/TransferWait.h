#pragma once

#include "core/Wait.h"

// Waits for a transfer while the window goes on painting. No click, key or
// wheel event reaches any window meanwhile, and none is kept for later: a
// click made while waiting must not start anything once the wait is over.
void waitKeepingWindowsPainted(const FinishedWithin& finishedWithin);
