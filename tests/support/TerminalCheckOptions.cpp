/*
 * Builds the process options for running a check as a child, once cut off from the desktop session
 * and once with a notification bus chosen by the test. Both run in the bot's folder and settle the
 * session variables explicitly, so the result does not depend on where the tests run.
 */
#include "support/TerminalCheckOptions.h"

#include <utility>

ChildProcess::Options terminalCheckOptions(const std::filesystem::path& bot,
                                           const std::optional<std::filesystem::path>& runtime,
                                           std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.workingDirectory = bot;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                "DBUS_SESSION_BUS_ADDRESS"};
    // Without a runtime directory the variable is removed, so the one of the test's own session
    // does not slip in.
    if (runtime)
        options.setEnvironment = {{"XDG_RUNTIME_DIR", runtime->string()}};
    else
        options.unsetEnvironment.push_back("XDG_RUNTIME_DIR");
    return options;
}

ChildProcess::Options notifyingCheckOptions(const std::filesystem::path& bot,
                                            const std::filesystem::path& home,
                                            const std::filesystem::path& state,
                                            const std::string& busAddress) {
    ChildProcess::Options options;
    options.arguments = {"--check", "--notify"};
    options.workingDirectory = bot;
    Environment environment{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=" + home.string(),
                            "XDG_STATE_HOME=" + state.string()};
    // An empty address leaves the variable out altogether instead of setting it to an empty value.
    if (!busAddress.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    options.environment = environment;
    options.holdInputOpen = true;
    return options;
}
