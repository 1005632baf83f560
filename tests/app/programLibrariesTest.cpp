// The program loads Qt only for the window, which is a program of its own:
// its own dynamic section names no Qt library, and a check in the terminal
// runs with none in its memory.
#include <sstream>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/MappedFiles.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

// The libraries an ELF file's dynamic section names (NEEDED), by readelf.
std::vector<std::string> neededLibraries(const std::string& file) {
    ChildProcess::Options options;
    options.arguments = {"-d", "-W", file};
    // The C locale keeps readelf's wording in English, which the search for "Shared library: ["
    // relies on.
    options.setEnvironment = {{"LC_ALL", "C"}};
    const FinishedProcess finished = runToEnd("readelf", options, std::chrono::seconds(30));
    // A fatal assertion cannot be used in a function that returns a value, so after a failure the
    // list may come back empty and the caller has to rule that out.
    EXPECT_EQ(finished.status, 0) << finished.errors;
    std::vector<std::string> needed;
    std::istringstream lines(finished.output);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Shared library: [");
        // Other entries of the dynamic section, such as (SONAME) or (RUNPATH), are passed over.
        if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos)
            continue;
        const auto from = open + std::string_view("Shared library: [").size();
        // Takes what stands between the brackets: "Shared library: [libc.so.6]" gives "libc.so.6".
        needed.push_back(line.substr(from, line.find(']', from) - from));
    }
    return needed;
}

std::vector<std::string> qtLibrariesIn(const std::vector<std::string>& names) {
    std::vector<std::string> qt;
    for (const std::string& name : names) {
        // Matches libraries such as libQt6Core.so.6 but not platform plugins such as libqxcb.so,
        // which lack the "t".
        if (name.starts_with("libQt") || name.starts_with("libqt"))
            qt.push_back(name);
    }
    return qt;
}

// Sees only the libraries the program names itself. One brought in through another library would
// show up in the memory test below instead.
TEST(ProgramLibraries, theProgramNamesNoQtLibrary) {
    const std::vector<std::string> needed = neededLibraries(NUVEX_PROGRAM);
    // An empty list would also satisfy the next check, so it has to be excluded first.
    ASSERT_FALSE(needed.empty()) << "no dynamic section read";
    EXPECT_EQ(qtLibrariesIn(needed), std::vector<std::string>{});
}

TEST(ProgramLibraries, theWindowProgramLinksQtWidgets) {
    const std::vector<std::string> needed = neededLibraries(NUVEX_WINDOW_PROGRAM);
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libQt6Widgets.so.6"), needed.end());
}

// Qt's libraries among the files a running process has mapped.
std::vector<std::string> qtLibrariesMappedBy(pid_t pid) {
    std::vector<std::string> qt;
    for (const std::string& file : filesMappedBy(pid)) {
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
        const std::string name = file.substr(file.rfind('/') + 1);
        // A library is usually mapped in several segments; its name is listed once however often
        // it appears.
        if ((name.starts_with("libQt") || name.starts_with("libqt")) &&
            std::find(qt.begin(), qt.end(), name) == qt.end())
            qt.push_back(name);
    }
    return qt;
}

struct TerminalRun {
    const char* name;
    std::vector<std::string> arguments;
};

class TerminalMemory : public ::testing::TestWithParam<TerminalRun> {};

// Looked at in the middle of its transfer, which the server draws out.
TEST_P(TerminalMemory, holdsNoQtLibraryWhileItChecks) {
    FtpServer::Options serverOptions;
    serverOptions.versionFiles = {{"slow3", "6.8\r\n"}};
    FtpServer server(serverOptions);
    TemporaryDirectory bot;
    writeBotFolder(bot.path(),
                   {.port = server.port(), .userName = "slow3", .password = server.password()});
    TemporaryDirectory runtime;
    ChildProcess::Options options =
        terminalCheckOptions(bot.path(), runtime.path(), GetParam().arguments);
    // A bus that leads nowhere: nothing is started on the fly.
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] =
        "unix:path=" + (runtime.path() / "no-bus").string();
    ChildProcess check(NUVEX_PROGRAM, options);

    // The server draws the data out over 3 s once it has the RETR.
    ASSERT_TRUE(holds(commandsOnceLogged(server, "slow3", "RETR public_html/version.ver"),
                      "RETR public_html/version.ver"))
        << "the transfer never started: " << check.standardError();
    const std::vector<std::string> mapped = qtLibrariesMappedBy(check.pid());
    const std::optional<int> status = check.waitForExit(std::chrono::seconds(30));

    EXPECT_EQ(mapped, std::vector<std::string>{});
    ASSERT_TRUE(status) << "did not end";
    EXPECT_EQ(*status, 100) << check.standardError(); // a newer version
}

// Both command lines go through the same body, so asking for a notification must not bring Qt into
// memory either.
INSTANTIATE_TEST_SUITE_P(Check, TerminalMemory,
                         ::testing::Values(TerminalRun{"check", {"--check"}},
                                           TerminalRun{"checkNotify", {"--check", "--notify"}}),
                         RowName());

} // namespace
