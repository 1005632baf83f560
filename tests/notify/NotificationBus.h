#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"

// One Notify call as the recording service logged it.
struct RecordedNotification {
    std::string application, icon, summary, body;
};

// The recording notification service on `busAddress`, logging to `log`, with
// the capabilities it lists; a desktop's server reads markup in bodies.
class RecordingNotificationService {
public:
    RecordingNotificationService(const std::string& busAddress, std::filesystem::path log,
                                 const std::vector<std::string>& capabilities = {"body",
                                                                                 "body-markup"});

    std::vector<RecordedNotification> notifications() const;

private:
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> service_;
};

// A socket where a bus should be that takes connections and never says a
// word, as a hung bus daemon would.
class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& socket);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    int fd_ = -1;
};
