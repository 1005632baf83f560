#pragma once

#include <chrono>
#include <functional>

// Returns true once the awaited thing is done, waiting at most `slice` first.
using FinishedWithin = std::function<bool(std::chrono::milliseconds slice)>;

// Drives a wait to its end; the window passes one that keeps painting. It
// must return once `finishedWithin` has returned true.
using WaitHook = std::function<void(const FinishedWithin& finishedWithin)>;

// Runs the wait through `hook`, or plainly when there is none.
inline void waitUntilFinished(const WaitHook& hook, const FinishedWithin& finishedWithin) {
    if (hook)
        hook(finishedWithin);
    while (!finishedWithin(std::chrono::milliseconds(100))) {
    }
}
