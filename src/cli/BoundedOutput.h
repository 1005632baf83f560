#pragma once

#include <chrono>
#include <streambuf>
#include <string>

#include "core/Status.h"

// An output stream buffer on a descriptor whose every flush waits at most
// `limit` for the reader: a pipe into a reader that stopped reading cannot
// keep the program forever. After a failed write the rest is dropped, and
// status() says why.
class BoundedOutput final : public std::streambuf {
public:
    BoundedOutput(int fd, std::chrono::milliseconds limit)
        : fd_(fd)
        , limit_(limit) {}
    ~BoundedOutput() override;
    BoundedOutput(const BoundedOutput&) = delete;
    BoundedOutput& operator=(const BoundedOutput&) = delete;

    const Status& status() const { return status_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    int fd_;
    std::chrono::milliseconds limit_;
    std::string pending_;
    Status status_ = Status::ok();
};
