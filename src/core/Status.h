#pragma once

#include <string>
#include <utility>

#include "core/Failure.h"

// Outcome of an operation that can fail: success, or a failure of a kind with
// a reason meant for a person (one line, never a secret).
class [[nodiscard]] Status {
public:
    static Status ok() { return Status{}; }
    static Status failed(Failure kind, std::string reason) {
        return Status{kind, std::move(reason)};
    }

    bool isOk() const { return kind_ == Failure::none; }
    explicit operator bool() const { return isOk(); }
    Failure kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

private:
    Status() = default;
    Status(Failure kind, std::string reason)
        : kind_(kind == Failure::none ? Failure::other : kind)
        , reason_(std::move(reason)) {
        if (reason_.empty())
            reason_ = std::string(describe(kind_));
    }

    Failure kind_ = Failure::none;
    std::string reason_;
};
