/*
 * Polls every 20 ms and tests the condition before the deadline, so even a zero limit tests it
 * once.
 */
#include "support/WaitFor.h"

#include <thread>

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
