#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/Status.h"

// When the helper must have answered by, and what it answers once that has
// passed.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline(Clock::time_point end, Status late)
        : end_(end)
        , late_(std::move(late)) {}

    Clock::time_point end() const { return end_; }
    const Status& late() const { return late_; }
    // What is left, at least 1 ms: QtDBus takes 0 for "no time-out of ours".
    std::chrono::milliseconds remaining() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
        return std::max(left, std::chrono::milliseconds(1));
    }

private:
    Clock::time_point end_;
    Status late_;
};
