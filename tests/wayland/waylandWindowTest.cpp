// The window on a Wayland compositor (Weston, headless): what it tells the
// compositor about itself, read from the client's own protocol log.
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <QLibraryInfo>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitFor.h"

namespace {

// Given to the compositor as the socket to create and to the program as the display to join, so
// both must use this one name.
const std::string socketName = "nuvex-test";

bool onPath(const std::string& program) {
    ChildProcess::Options options;
    // The program name is passed as $0 and not pasted into the script, so the shell never parses
    // it. For weston the shell runs command -v "weston", which exits with 0 only if it is found.
    options.arguments = {"-c", "command -v \"$0\"", program};
    return runToEnd("/bin/sh", options, std::chrono::seconds(10)).status == 0;
}

TEST(WaylandWindow, namesItselfAndKeepsItsSize) {
    const std::filesystem::path plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
        "/platforms/libqwayland-generic.so";
    if (!std::filesystem::exists(plugin))
        GTEST_SKIP() << "Qt has no Wayland platform plugin here (qt6-wayland)";
    if (!onPath("weston"))
        GTEST_SKIP() << "no Weston here to be the compositor";

    TemporaryDirectory runtime; // the compositor's socket; owner-only, as Wayland wants
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    ChildProcess::Options compositorOptions;
    compositorOptions.arguments = {"--backend=headless-backend.so", "--socket=" + socketName,
                                   "--width=1024", "--height=768"};
    compositorOptions.setEnvironment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    // Inherited values would point to the desktop session the test was started from.
    compositorOptions.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    compositorOptions.stopGrace = std::chrono::seconds(5);
    ChildProcess compositor("weston", compositorOptions);
    // The socket file shows that the compositor has come up; a program started earlier would find
    // no display. A compositor that cannot run on this machine skips the test and does not fail
    // it.
    if (!waitFor([&] { return std::filesystem::exists(runtime.path() / socketName); },
                 std::chrono::seconds(20)))
        GTEST_SKIP() << "Weston did not start here: " << compositor.standardError();

    TemporaryDirectory bot;
    writeFile(bot.path() / "version.ver", "6.7\r\n");
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    options.unsetEnvironment = {"DISPLAY"};
    // The socket name is looked up below XDG_RUNTIME_DIR, so the directory must be the
    // compositor's. WAYLAND_DEBUG makes the client library write its requests to standard error,
    // which is what the checks below search.
    options.setEnvironment = {{"XDG_RUNTIME_DIR", runtime.path().string()},
                              {"WAYLAND_DISPLAY", socketName},
                              {"QT_QPA_PLATFORM", "wayland"},
                              {"WAYLAND_DEBUG", "client"}};
    ChildProcess program(NUVEX_PROGRAM, options);
    // Waits for the request with whatever id it carries, so a wrong id fails in the comparison
    // below and not as a timeout.
    const bool named =
        waitFor([&] { return program.standardError().find(".set_app_id(") != std::string::npos; },
                std::chrono::seconds(20));
    program.sendSignal(SIGTERM);
    program.waitForExit(std::chrono::seconds(10));
    // Read after the wait for the exit, so that lines written after the app id are in it too.
    const std::string log = program.standardError();

    // Stops here without the request, since the searches below would only repeat the same failure.
    ASSERT_TRUE(named) << log;
    EXPECT_NE(log.find(".set_app_id(\"nuvex-updater\")"), std::string::npos);
    EXPECT_NE(log.find(".set_title(\"Nuvex Battle Bot Update Checker\")"), std::string::npos);
    // One size only: the compositor offers no resizing and no maximising.
    EXPECT_NE(log.find(".set_min_size(520, 245)"), std::string::npos);
    EXPECT_NE(log.find(".set_max_size(520, 245)"), std::string::npos);
}

} // namespace
