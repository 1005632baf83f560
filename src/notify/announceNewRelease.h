#pragma once

#include <chrono>
#include <ostream>

#include "core/RequestTimeout.h"
#include "notify/DesktopNotifier.h"
#include "version/VersionText.h"

// How long the command may run: the request time-out, as for the transfer.
inline constexpr std::chrono::seconds announcementTimeLimit = requestTimeout;

// After a check that ended with "Newer Version!" in the working directory:
// announces `available` once for this bot folder, through `desktop` (may be
// null) and the settings file's [Notify] Command. A version counts as
// announced once one of them succeeded; until then every check tries again.
// Checks of one folder that see the release at once announce it once: the
// others leave it to the one announcing, without waiting for it. What could
// not be done is told on `err`, one line each, once the announcement is over;
// nothing here changes the check's outcome.
void announceNewRelease(const VersionText& installed, const VersionText& available,
                        DesktopNotifier* desktop, std::ostream& err,
                        std::chrono::milliseconds commandLimit = announcementTimeLimit);
