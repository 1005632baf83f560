#include "core/Watchdog.h"

Watchdog::Watchdog(std::chrono::steady_clock::time_point deadline, std::function<void()> atDeadline)
    : thread_([this, deadline, atDeadline = std::move(atDeadline)] {
        std::unique_lock lock(mutex_);
        if (disarmed_.wait_until(lock, deadline, [this] { return done_; }))
            return;
        // Held while it runs: whoever ends the watchdog waits for the process to end.
        atDeadline();
    }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_one();
    thread_.join();
}
