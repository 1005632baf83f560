#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A session bus socket that never gets as far as answering a call, in the
// ways real buses get stuck: it accepts and stays silent, its backlog is full
// so no connection is taken, or it completes the authentication and then never
// answers Hello.
class FakeSessionBus {
public:
    enum class Mode { silent, fullBacklog, authenticatesOnly };

    FakeSessionBus(const std::filesystem::path& socket, Mode mode);
    ~FakeSessionBus();
    FakeSessionBus(const FakeSessionBus&) = delete;
    FakeSessionBus& operator=(const FakeSessionBus&) = delete;

    std::string address() const { return "unix:path=" + socket_.string(); }
    // Clients that sent BEGIN after their authentication was accepted.
    int authenticated() const { return authenticated_; }

private:
    void serve();

    std::filesystem::path socket_;
    Mode mode_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<int> queued_; // connections of its own that fill the backlog
    std::atomic<int> authenticated_{0};
    std::thread server_;
};

const char* modeName(FakeSessionBus::Mode mode);
