#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "session-helper/Deadline.h"

// For a wait no library call bounds: unless it is gone first, at the
// deadline it gives the helper's answer, the deadline's late(), and ends the
// process. Not abandoned: the process ends with it.
class Watchdog {
public:
    explicit Watchdog(Deadline deadline);
    // Once the watchdog has answered, this waits for the process to end.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};
