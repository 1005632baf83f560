// `nuvex-updater --check` against a server that sends every reply late and
// never answers QUIT: the verdict and the exit status come from the file, the
// goodbye holds up neither.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long repliesIn(const std::vector<std::string>& commands) {
    return std::count_if(commands.begin(), commands.end(),
                         [](const std::string& line) { return line.starts_with("REPLY "); });
}

TEST(TerminalGoodbye, aQuitNeverAnsweredDelaysNeitherTheVerdictNorTheExitStatus) {
    FtpServer::Options options;
    // Answers QUIT after ten minutes: never, for the check.
    options.versionFiles = {{"quitlate600", "6.8\r\n"}};
    // Later than the goodbye's grace: a reply comes before the verdict only
    // when the check waits for it.
    options.replyDelaySeconds = 0.3;
    const FtpServer server(options);
    TemporaryDirectory bot;
    writeBotFolder(
        bot.path(),
        {.port = server.port(), .userName = "quitlate600", .password = server.password()});

    ChildProcess check(NUVEX_PROGRAM, terminalCheckOptions(bot.path(), std::nullopt));
    const std::string verdict =
        "[Newer Version!] There is currently a new version of Nuvex that can be downloaded.";
    std::optional<std::vector<std::string>> atTheVerdict;
    while (const std::optional<std::string> line = check.readLine(std::chrono::seconds(30))) {
        if (*line == verdict) {
            atTheVerdict = server.commandsOf("quitlate600");
            break;
        }
    }
    ASSERT_TRUE(atTheVerdict) << check.standardOutput() << check.standardError();
    // The greeting, USER, PASS, PWD, EPSV, TYPE I, RETR's 150 and its 226;
    // the session still open, its QUIT unanswered.
    EXPECT_EQ(repliesIn(*atTheVerdict), 8) << testing::PrintToString(*atTheVerdict);
    EXPECT_FALSE(holds(*atTheVerdict, "CLOSED-BEFORE-QUIT-REPLY"))
        << "the verdict came only after the goodbye: " << testing::PrintToString(*atTheVerdict);

    const std::optional<int> status = check.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running after its verdict";
    EXPECT_EQ(*status, 100) << check.standardError();
    std::vector<std::string> commands = server.commandsOf("quitlate600");
    for (int attempt = 0; attempt < 250 && !holds(commands, "CLOSED-BEFORE-QUIT-REPLY");
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        commands = server.commandsOf("quitlate600");
    }
    EXPECT_TRUE(holds(commands, "QUIT")) << testing::PrintToString(commands);
    EXPECT_TRUE(holds(commands, "CLOSED-BEFORE-QUIT-REPLY")) << testing::PrintToString(commands);
    EXPECT_EQ(repliesIn(commands), 8) << testing::PrintToString(commands);
}

} // namespace
