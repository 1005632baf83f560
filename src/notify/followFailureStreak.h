#pragma once

#include <ostream>
#include <string>

#include "notify/DesktopNotifier.h"
#include "notify/announceNewRelease.h"

// How one check under --check --notify ended.
struct CheckEnd {
    bool failed = false; // it could not tell (exit status 1)
    std::string reason;  // of a failure, as the check told it
};

// The form of the [Notify] Command's arguments for these announcements, when
// TellFailures = yes asks for them: "--failing REASON" and "--working". A new
// version is always one argument, the version itself.
inline constexpr const char* failingArgument = "--failing";
inline constexpr const char* workingArgument = "--working";

// After each check under --check --notify in the working directory: keeps the
// record of the checks that failed without a break (FailureStreak.h). Once
// they have failed for a day, counted from the first failure as recorded, a
// failed check announces it once, with its reason; a check that works after
// that announces it once. Either goes through `desktop` (may be null) and the
// [Notify] Command when TellFailures = yes, and counts as told once one of
// them worked; until then the next such check tries again. A check that works
// after a streak that was not announced ends it silently. Checks of one folder
// at once announce once: like the announced version's, the record has a lock
// that one takes and the others leave to it, without waiting. What could not
// be done is told on `err` once the lock is let go; nothing here changes the
// check's outcome.
void followFailureStreak(const CheckEnd& end, DesktopNotifier* desktop, std::ostream& err,
                         const AnnouncementLimits& limits = {});
