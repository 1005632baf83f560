/*
 * Brings up a private desktop for AT-SPI tests and runs the client that talks to it. SetUp looks
 * for missing pieces, points the environment at a temporary folder, then starts Xvfb, the session
 * bus and the accessibility bus launcher, and finally asks the client whether the bus is ready. A
 * missing piece, a failed session bus or a bus that is not ready leaves its text in skipReason_.
 * askAtspi serves both SetUp and the tests.
 */
#include "AccessibilityBus.h"

#include <sstream>
#include <unistd.h>

#include "x11/X11Session.h"

namespace {

constexpr std::chrono::seconds daemonStopGrace(10);

// The permissions are replaced, not added to, so the folder ends up as 0700 whatever the umask;
// the XDG rules require that of a runtime folder.
void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

} // namespace

// Defined here because the header only declares XvfbServer, and a unique_ptr needs the complete
// type to delete it.
AccessibilityBus::AccessibilityBus() = default;
AccessibilityBus::~AccessibilityBus() = default;

std::string AccessibilityBus::missingPiece() const {
    if (::access(NUVEX_ATSPI_BUS_LAUNCHER, X_OK) != 0)
        return std::string("no accessibility bus: ") + NUVEX_ATSPI_BUS_LAUNCHER +
               " is missing (Debian package at-spi2-core)";
    // "command -v" prints nothing for a program it cannot find.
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
    // Returning here leaves all the pointers null, which TearDown's resets accept.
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

    try {
        sessionBus_ = std::make_unique<PrivateSessionBus>(root_->path() / "session-bus");
    } catch (const std::exception& error) {
        // Xvfb, the environment and the folder are already in place at this point; TearDown
        // releases them.
        skipReason_ = std::string("no session bus: ") + error.what();
        return;
    }
    // Set before the launcher starts, which finds its session bus through this variable.
    environment_->set("DBUS_SESSION_BUS_ADDRESS", sessionBus_->address());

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
    // The launcher goes before the bus it is connected to, and the environment is restored before
    // the folder its variables name is removed.
    launcher_.reset();
    sessionBus_.reset();
    xvfb_.reset();
    environment_.reset();
    root_.reset();
}

// Each command is a client process of its own, so nothing carries over in the client from one call
// to the next.
AtspiAnswer askAtspi(const std::vector<std::string>& command) {
    ChildProcess::Options options;
    options.arguments = {NUVEX_ATSPI_CLIENT};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
    const FinishedProcess finished = runToEnd(NUVEX_PYTHON, options, std::chrono::seconds(60));
    AtspiAnswer answer;
    // Output lines are collected even when the client failed, so callers must look at succeeded
    // first.
    answer.succeeded = finished.status == 0;
    answer.errors = finished.errors;
    std::istringstream lines(finished.output);
    // Empty output gives no lines at all, so callers must check before they take the first.
    for (std::string line; std::getline(lines, line);)
        answer.lines.push_back(line);
    return answer;
}
