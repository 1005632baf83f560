/*
 * Runs a dbus-daemon of its own for a test. The constructor writes a configuration into the
 * directory, starts the daemon with it and takes the bus address from the daemon's first output
 * line, so a constructed object has an address clients can connect to.
 */
#include "support/PrivateSessionBus.h"

#include <cstdlib>
#include <stdexcept>

#include "support/TemporaryDirectory.h"

namespace {

// Asked to end before it is killed, so that it removes its socket.
constexpr std::chrono::seconds daemonStopGrace(10);

// The daemon gets an explicit environment, so PATH is passed on by hand, with a fallback where it
// is unset.
std::string parentPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

// No <servicedir>: nothing of the machine's desktop, not even its own keyring
// daemon, is started on demand.
std::string sessionBusConfig(const std::filesystem::path& socket) {
    // The policy lets each client own names, send to others and eavesdrop, so a test can play a
    // service or watch the traffic.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    // Replaces the mode whatever the umask or an earlier directory left, so only the owner can
    // reach the socket inside.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::filesystem::path config = directory / "session.conf";
    writeFile(config, sessionBusConfig(directory / "socket"));
    ChildProcess::Options options;
    // Without forking, the daemon stays the very child that is started and stopped here; the 1
    // sends the address to standard output.
    options.arguments = {"--nofork", "--nopidfile", "--config-file=" + config.string(),
                         "--print-address=1"};
    options.environment = Environment{"PATH=" + parentPath(), "LC_ALL=C.UTF-8"};
    options.stopGrace = daemonStopGrace;
    daemon_ = std::make_unique<ChildProcess>("dbus-daemon", options);
    // A timeout becomes an empty string, which fails the prefix test below like any wrong output.
    address_ = daemon_->readLine(std::chrono::seconds(30)).value_or("");
    if (address_.rfind("unix:", 0) != 0)
        throw std::runtime_error("dbus-daemon printed no address: " + address_ + " " +
                                 daemon_->standardError());
}

PrivateSessionBus::~PrivateSessionBus() = default;
