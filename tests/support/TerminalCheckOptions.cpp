/*
 * Builds the options for a child process that starts in `bot` without the desktop's environment
 * variables.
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
    // XDG_RUNTIME_DIR goes into just one of the two lists, so the caller's own value never reaches
    // the child.
    if (runtime)
        options.setEnvironment = {{"XDG_RUNTIME_DIR", runtime->string()}};
    else
        options.unsetEnvironment.push_back("XDG_RUNTIME_DIR");
    return options;
}
