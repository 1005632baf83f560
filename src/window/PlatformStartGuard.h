#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// Qt ends the process with a fatal message when its platform plugin cannot
// start (no display, one that refuses the connection, no plugin), by an abort;
// and an X server that takes the connection but never answers would hold the
// start for ever. While a guard lives, both end the process at once with one
// line on standard error, exit status 1: `silentReason` at `limit`, made
// beforehand for the signal handler, and `refusedReason()` on Qt's fatal
// message. Qt's other messages meanwhile are held back, and passed on when
// the guard ends with the platform started.
class PlatformStartGuard {
public:
    PlatformStartGuard(std::string_view silentReason, std::chrono::seconds limit,
                       std::function<std::string()> refusedReason);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};
