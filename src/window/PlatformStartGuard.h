#pragma once

#include <chrono>
#include <string_view>

// Qt ends the process with a fatal message when its platform plugin cannot
// start (no display, or one that refuses the connection), by an abort; and an
// X server that takes the connection but never answers would hold the start
// for ever. While a guard lives, both end the process at once: `reason` as one
// line on standard error, exit status 1. Qt's other messages meanwhile are
// held back, and passed on when the guard ends with the platform started.
class PlatformStartGuard {
public:
    PlatformStartGuard(std::string_view reason, std::chrono::seconds limit);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};
