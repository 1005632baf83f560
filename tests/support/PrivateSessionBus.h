#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

// A D-Bus session bus of its own, on a socket in `directory`, that starts no
// service on demand: only what a test starts is on it. Throws when the
// daemon does not come up; the daemon ends with this.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& directory);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};
