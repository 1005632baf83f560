#pragma once

#include <optional>
#include <utility>

#include "core/Status.h"

// What an operation that can fail makes: its value, or the Status of its
// failure.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : value_(std::move(value))
        , status_(Status::ok()) {}
    // A failure; an ok Status without a value is taken as one of no kind.
    Result(Status failure)
        : status_(failure ? Status::failed(Failure::other, {}) : std::move(failure)) {}

    bool isOk() const { return value_.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return status_; }

    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status status_;
};
