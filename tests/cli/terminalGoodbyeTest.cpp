// `nuvex-updater --check` against a server that sends every reply late and
// never answers QUIT: the verdict and the exit status come from the file, the
// goodbye holds up neither.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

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

    // The check's lines go to the end of the server's own log, so the log
    // says whether the verdict came before the session closed, however late
    // this test looks.
    ChildProcess check("/bin/sh",
                       terminalCheckOptions(bot.path(), std::nullopt,
                                            {"-c", "exec \"$0\" --check >>\"$1\"", NUVEX_PROGRAM,
                                             server.commandLogPath().string()}));
    const std::optional<int> status = check.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running after its verdict";
    EXPECT_EQ(*status, 100) << check.standardError();
    const std::vector<std::string> commands =
        commandsOnceLogged(server, "quitlate600", "CLOSED-BEFORE-QUIT-REPLY");
    EXPECT_TRUE(holds(commands, "QUIT")) << testing::PrintToString(commands);
    EXPECT_TRUE(holds(commands, "CLOSED-BEFORE-QUIT-REPLY")) << testing::PrintToString(commands);
    EXPECT_EQ(repliesIn(commands).size(), 8U) << testing::PrintToString(commands);

    const std::vector<std::string> log = server.commandLog();
    const std::string verdict =
        "[Newer Version!] There is currently a new version of Nuvex that can be downloaded.";
    const auto atTheVerdict = std::find(log.begin(), log.end(), verdict);
    ASSERT_NE(atTheVerdict, log.end()) << testing::PrintToString(log) << check.standardError();
    const auto session = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.ends_with(" USER quitlate600");
    });
    ASSERT_NE(session, log.end()) << testing::PrintToString(log);
    const std::string prefix = session->substr(0, session->find(' ') + 1);
    const std::vector<std::string> beforeTheVerdict(log.begin(), atTheVerdict);
    // The greeting, USER, PASS, PWD, EPSV, TYPE I, RETR's 150 and its 226;
    // the session still open, its QUIT unanswered.
    EXPECT_EQ(
        std::count_if(beforeTheVerdict.begin(), beforeTheVerdict.end(),
                      [&](const std::string& line) { return line.starts_with(prefix + "REPLY "); }),
        8)
        << testing::PrintToString(log);
    EXPECT_FALSE(holds(beforeTheVerdict, prefix + "CLOSED-BEFORE-QUIT-REPLY"))
        << "the verdict came only after the goodbye: " << testing::PrintToString(log);
}

} // namespace
