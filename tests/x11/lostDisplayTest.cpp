// The X server going away in the middle of a transfer: the program ends and
// leaves nothing in the bot folder.
#include <thread>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"

namespace {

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

TEST(LostDisplay, midTransferEndsTheProgramAndLeavesNoCopy) {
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

    xvfb.reset();
    const std::optional<int> status = program.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the program outlived its display";
    EXPECT_NE(*status, 0) << "a lost display is no normal end";
    EXPECT_EQ(listDirectory(bot.path()), "nuvex-updater.ini version.ver");
}

} // namespace
