#include "AccessibilityBus.h"

#include <sstream>
#include <unistd.h>

#include "x11/X11Session.h"

namespace {

constexpr std::chrono::seconds daemonStopGrace(10);

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// No <servicedir>: nothing of the machine's desktop is started on demand.
std::string sessionBusConfig(const std::filesystem::path& socket) {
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

AccessibilityBus::AccessibilityBus() = default;
AccessibilityBus::~AccessibilityBus() = default;

std::string AccessibilityBus::missingPiece() const {
    if (::access(NUVEX_ATSPI_BUS_LAUNCHER, X_OK) != 0)
        return std::string("no accessibility bus: ") + NUVEX_ATSPI_BUS_LAUNCHER +
               " is missing (Debian package at-spi2-core)";
    if (run("command -v dbus-daemon").empty())
        return "no accessibility bus: dbus-daemon is missing (Debian package dbus-daemon)";
    ChildProcess::Options options;
    options.arguments = {"-c", "import pyatspi"};
    const FinishedProcess probe = runToEnd(NUVEX_PYTHON, options, std::chrono::seconds(30));
    if (probe.status != 0)
        return "no AT-SPI client: " + std::string(NUVEX_PYTHON) +
               " cannot import pyatspi (Debian package python3-pyatspi): " + probe.errors;
    return {};
}

void AccessibilityBus::SetUp() {
    skipReason_ = missingPiece();
    if (!skipReason_.empty())
        return;
    root_ = std::make_unique<TemporaryDirectory>();
    for (const char* folder : {"home", "run", "cache", "config"})
        makePrivateFolder(root_->path() / folder);
    // The buses' sockets and caches go here rather than under the user's
    // own runtime folder, which other sessions share.
    environment_ = std::make_unique<ScopedEnvironment>();
    environment_->set("HOME", root_->path() / "home");
    environment_->set("XDG_RUNTIME_DIR", root_->path() / "run");
    environment_->set("XDG_CACHE_HOME", root_->path() / "cache");
    environment_->set("XDG_CONFIG_HOME", root_->path() / "config");

    xvfb_ = std::make_unique<XvfbServer>(1024, 768, false);

    const std::filesystem::path config = root_->path() / "session.conf";
    writeFile(config, sessionBusConfig(root_->path() / "session-bus"));
    ChildProcess::Options busOptions;
    busOptions.arguments = {"--nofork", "--nopidfile", "--config-file=" + config.string(),
                            "--print-address=1"};
    busOptions.stopGrace = daemonStopGrace;
    sessionBus_ = std::make_unique<ChildProcess>("dbus-daemon", busOptions);
    const std::string address = sessionBus_->readLine(std::chrono::seconds(30)).value_or("");
    if (address.rfind("unix:", 0) != 0) {
        skipReason_ =
            "no session bus: dbus-daemon printed no address: " + sessionBus_->standardError();
        return;
    }
    environment_->set("DBUS_SESSION_BUS_ADDRESS", address);

    ChildProcess::Options launcherOptions;
    launcherOptions.arguments = {"--launch-immediately"};
    launcherOptions.stopGrace = daemonStopGrace;
    launcher_ = std::make_unique<ChildProcess>(NUVEX_ATSPI_BUS_LAUNCHER, launcherOptions);
    const AtspiAnswer ready = askAtspi({"ready", "--wait", "20"});
    if (!ready.succeeded)
        skipReason_ =
            "the accessibility bus did not come up: " + ready.errors + launcher_->standardError();
}

// The registry daemon that the accessibility bus started ends with the buses.
void AccessibilityBus::TearDown() {
    launcher_.reset();
    sessionBus_.reset();
    xvfb_.reset();
    environment_.reset();
    root_.reset();
}

AtspiAnswer askAtspi(const std::vector<std::string>& command) {
    ChildProcess::Options options;
    options.arguments = {NUVEX_ATSPI_CLIENT};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
    const FinishedProcess finished = runToEnd(NUVEX_PYTHON, options, std::chrono::seconds(60));
    AtspiAnswer answer;
    answer.succeeded = finished.status == 0;
    answer.errors = finished.errors;
    std::istringstream lines(finished.output);
    for (std::string line; std::getline(lines, line);)
        answer.lines.push_back(line);
    return answer;
}
