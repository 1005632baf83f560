#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Status.h"
#include "core/Wait.h"

// What the helper may take: `bus` for the session bus to answer, `whole` for
// the operation.
struct SessionLimits {
    std::chrono::milliseconds bus;
    std::chrono::milliseconds whole;
};

struct SessionReply {
    // The helper's own answer, its own words when its time ran out; when the
    // helper itself failed (missing, crashed, spoke nonsense) programFailed,
    // or timedOut when it said nothing in time, with a reason for the user.
    Status status = Status::ok();
    std::string payload; // what followed "ok\n"; the caller wipes it
};

// Runs the session helper at `helper` for `operation` with `input` (the
// protocol's fields, which this wipes) and `limits`, which the helper keeps
// itself; it is stopped with its process group should it overstay them by
// session::helperGrace. Never starts a shell, never puts `input` in argv or
// the environment.
SessionReply askSessionHelper(const std::filesystem::path& helper, std::string_view operation,
                              std::string& input, SessionLimits limits, const WaitHook& wait);
