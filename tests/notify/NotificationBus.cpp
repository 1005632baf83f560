#include "notify/NotificationBus.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TemporaryDirectory.h"

namespace {

std::string parentPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    const std::filesystem::path config = directory / "session.conf";
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                      "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                      "busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>session</type>\n"
                      "  <listen>unix:path=" +
                          (directory / "socket").string() +
                          "</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "  </policy>\n"
                          "</busconfig>\n");
    ChildProcess::Options options;
    options.arguments = {"--nofork", "--nopidfile", "--config-file=" + config.string(),
                         "--print-address=1"};
    options.environment = Environment{"PATH=" + parentPath(), "LC_ALL=C.UTF-8"};
    options.stopGrace = std::chrono::seconds(5);
    daemon_ = std::make_unique<ChildProcess>("dbus-daemon", options);
    address_ = daemon_->readLine(std::chrono::seconds(30)).value_or("");
    if (address_.rfind("unix:", 0) != 0)
        throw std::runtime_error("dbus-daemon printed no address: " + address_ + " " +
                                 daemon_->standardError());
}

RecordingNotificationService::RecordingNotificationService(const std::string& busAddress,
                                                           std::filesystem::path log)
    : log_(std::move(log)) {
    ChildProcess::Options options;
    options.arguments = {log_.string()};
    options.environment = Environment{"PATH=" + parentPath(), "LC_ALL=C.UTF-8",
                                      "DBUS_SESSION_BUS_ADDRESS=" + busAddress};
    options.holdInputOpen = true;
    options.stopGrace = std::chrono::seconds(5);
    service_ = std::make_unique<ChildProcess>(NUVEX_NOTIFICATION_SERVICE, options);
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
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}
