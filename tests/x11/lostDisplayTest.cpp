// The X server going away, or a signal, in the middle of a transfer: the
// program ends and leaves nothing in the bot folder. The window runs from a
// library with a copy of its own of the core, so these show that its partial
// copy is registered where the handlers look.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

constexpr int windowLeft = 226;
constexpr int windowTop = 233;

bool waitForEntry(const std::filesystem::path& folder, const std::string& part,
                  std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (listDirectory(folder).find(part) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Ending {
    const char* name;
    int signal; // 0: the X server goes away
};

class MidTransfer : public ::testing::TestWithParam<Ending> {};

TEST_P(MidTransfer, endsTheProgramAndLeavesNoCopy) {
    FtpServer::Options serverOptions;
    serverOptions.versionFiles = {{"slow20", "6.8\r\n"}};
    FtpServer server(serverOptions);
    TemporaryDirectory bot;
    writeBotFolder(bot.path(),
                   {.port = server.port(), .userName = "slow20", .password = server.password()});

    // Kept up between clients: the window list is read by short-lived ones.
    auto xvfb = std::make_unique<XvfbServer>(1024, 768, false);
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    ChildProcess program(NUVEX_PROGRAM, options);
    ASSERT_TRUE(waitForWindow("Nuvex Battle Bot Update Checker", std::chrono::seconds(20)))
        << program.standardError();
    // The GET returns at once; the transfer runs while the first box is open.
    clickAt(windowLeft + 24 + 100, windowTop + 176 + 20);
    ASSERT_TRUE(waitForEntry(bot.path(), ".newestversion.ver.part", std::chrono::seconds(20)))
        << listDirectory(bot.path());

    if (GetParam().signal == 0)
        xvfb.reset();
    else
        program.sendSignal(GetParam().signal);
    const std::optional<int> status = program.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the program outlived its ending";
    if (GetParam().signal == 0)
        EXPECT_NE(*status, 0) << "a lost display is no normal end";
    else
        EXPECT_EQ(*status, 128 + GetParam().signal);
    EXPECT_EQ(listDirectory(bot.path()), "nuvex-updater.ini version.ver");
}

INSTANTIATE_TEST_SUITE_P(Window, MidTransfer,
                         ::testing::Values(Ending{"lostDisplay", 0}, Ending{"terminated", SIGTERM},
                                           Ending{"hungUp", SIGHUP}, Ending{"interrupted", SIGINT}),
                         RowName());

} // namespace
