#pragma once

#include <string>
#include <utility>

// Outcome of an operation that can fail: success, or a failure with a reason
// meant for a person (one line, never a secret).
class [[nodiscard]] Status {
public:
    static Status ok() { return Status{}; }
    static Status failed(std::string reason) { return Status{std::move(reason)}; }

    bool isOk() const { return !failed_; }
    explicit operator bool() const { return isOk(); }
    const std::string& reason() const { return reason_; }

private:
    Status() = default;
    explicit Status(std::string reason)
        : failed_(true)
        , reason_(std::move(reason)) {
        if (reason_.empty())
            reason_ = "unknown failure";
    }

    bool failed_ = false;
    std::string reason_;
};
