#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Watchdog.h"

// Qt ends the process with a fatal message when its platform plugin cannot
// start (no display, one that refuses the connection, no plugin), by an abort;
// and an X server that takes the connection but never answers would hold the
// start for ever. While a guard lives, both end the process at once with one
// line on standard error, exit status 1: `silentReason` at `limit`, told by a
// watchdog thread (whatever signals the process inherited blocked or
// ignored), and `refusedReason()` on Qt's fatal message. What Qt and its
// libraries say meanwhile is held back, and passed on when the guard ends
// with the platform started; when it did not start, only the line is said.
class PlatformStartGuard {
public:
    // Throws std::runtime_error, with the reason, when the watchdog cannot start.
    PlatformStartGuard(std::string_view silentReason, std::chrono::seconds limit,
                       std::function<std::string()> refusedReason);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

private:
    std::unique_ptr<Watchdog> watchdog_;
};
