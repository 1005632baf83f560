#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// For a wait that no library call bounds: unless the watchdog is gone first,
// at `deadline` its thread runs `atDeadline`, which is to end the process.
// Not abandoned: the process ends with it.
class Watchdog {
public:
    // Throws std::system_error when the system refuses the thread.
    Watchdog(std::chrono::steady_clock::time_point deadline, std::function<void()> atDeadline);
    // Once `atDeadline` runs, this waits for the process to end.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};
