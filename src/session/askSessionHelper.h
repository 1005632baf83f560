#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Status.h"
#include "core/Wait.h"

// When a deadline ended the helper: before the session bus answered it, or
// after, while the service behind the bus kept it waiting.
enum class SessionLate { no, bus, answer };

struct SessionReply {
    // The helper's own answer; when the helper itself failed (missing,
    // crashed, spoke nonsense) programFailed with a reason for the user.
    // Unset when late.
    Status status = Status::ok();
    SessionLate late = SessionLate::no;
    std::string payload; // what followed "ok\n"; the caller wipes it
};

// Runs the session helper at `helper` for `operation` with `input` (the
// protocol's fields, which this wipes), giving the bus `busLimit` to answer
// and the whole run `limit`. Never starts a shell, never puts `input` in
// argv or the environment.
SessionReply askSessionHelper(const std::filesystem::path& helper, std::string_view operation,
                              std::string& input, std::chrono::milliseconds busLimit,
                              std::chrono::milliseconds limit, const WaitHook& wait);
