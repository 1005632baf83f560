#include "session-helper/Watchdog.h"

#include <unistd.h>

#include "session-helper/Answer.h"

Watchdog::Watchdog(Deadline deadline)
    : thread_([this, deadline = std::move(deadline)] {
        std::unique_lock lock(mutex_);
        if (disarmed_.wait_until(lock, deadline.end(), [this] { return done_; }))
            return;
        // Held to the end, so the main thread cannot answer too.
        tellProgram(deadline.late());
        ::_exit(0);
    }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_one();
    thread_.join();
}
