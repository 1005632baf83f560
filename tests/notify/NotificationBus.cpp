/*
 * Gives tests two kinds of session bus partner: a child process that logs the notifications it
 * gets, and a socket that accepts connections but never answers. The child receives the log's path
 * as its first argument, and the test side parses that log afresh at each call, so results can be
 * read while the child still runs. Both constructors throw std::runtime_error when the setup
 * fails, so no test goes on with half a partner.
 */
#include "notify/NotificationBus.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string parentPath() {
    const char* path = std::getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return path != nullptr ? path : "/usr/bin:/bin";
}

} // namespace

RecordingNotificationService::RecordingNotificationService(
    const std::string& busAddress, std::filesystem::path log,
    const std::vector<std::string>& capabilities)
    : log_(std::move(log)) {
    ChildProcess::Options options;
    options.arguments = {log_.string()};
    options.arguments.insert(options.arguments.end(), capabilities.begin(), capabilities.end());
    options.environment = Environment{"PATH=" + parentPath(), "LC_ALL=C.UTF-8",
                                      "DBUS_SESSION_BUS_ADDRESS=" + busAddress};
    options.holdInputOpen = true;
    options.stopGrace = std::chrono::seconds(5);
    service_ = std::make_unique<ChildProcess>(NUVEX_NOTIFICATION_SERVICE, options);
    // Nothing may be sent before the child has said READY. An empty optional differs from "READY"
    // too, so a missing line ends in the same exception as a wrong one.
    const std::optional<std::string> ready = service_->readLine(std::chrono::seconds(30));
    if (ready != "READY")
        throw std::runtime_error("the recording notification service did not start: " +
                                 service_->standardError());
}

std::vector<RecordedNotification> RecordingNotificationService::notifications() const {
    std::vector<RecordedNotification> recorded;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
        RecordedNotification notification;
        std::string* fields[] = {&notification.application, &notification.icon,
                                 &notification.summary, &notification.body};
        std::size_t start = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // The first three fields end at a tab and the fourth takes the rest of the line,
            // further tabs included. A line with too few tabs leaves the remaining fields empty:
            // "a\tb" fills application and icon.
            const std::size_t end = i < 3 ? line.find('\t', start) : line.size();
            *fields[i] = line.substr(start, end - start);
            start = end == std::string::npos ? line.size() : end + 1;
        }
        recorded.push_back(notification);
    }
    return recorded;
}

SilentBus::SilentBus(const std::filesystem::path& socket)
    : socket_(socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path of exactly its size is already too
    // long for the copy below.
    if (socket.string().size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long: " + socket.string());
    std::strcpy(address.sun_path, socket.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connections wait in the backlog, unanswered, for as long as it lives.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 16) != 0)
        throw std::runtime_error("cannot listen on " + socket.string() + ": " +
                                 std::strerror(errno));
}

SilentBus::~SilentBus() {
    if (fd_ >= 0)
        ::close(fd_);
    // Closing a listening Unix socket leaves its file behind. The overload with an error code is
    // used because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}
