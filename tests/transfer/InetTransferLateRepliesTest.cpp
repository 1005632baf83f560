// How many of a server's replies the check waits for before its verdict,
// against a server that sends every reply late: the outcome is known at the
// reply to RETR, so the reply to QUIT is never one of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

// Every reply this late: the verdict has to wait for eight of them.
constexpr double replyDelaySeconds = 0.3;

struct LateRepliesCase {
    const char* name;
    const char* user;
};

class LateReplies : public FtpServerSuite, public ::testing::WithParamInterface<LateRepliesCase> {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles = {{"quitlate3", "6.8\r\n"}, {"quitlate600", "6.8\r\n"}};
        options.replyDelaySeconds = replyDelaySeconds;
        start(server, options);
    }

    static inline FtpServer* server = nullptr;
};

TEST_P(LateReplies, theVerdictWaitsForEightRepliesNotForTheGoodbye) {
    const LateRepliesCase& row = GetParam();
    {
        InetTransfer Inet1;
        ASSERT_TRUE(Inet1.setRequestTimeout(20));
        UpdateSourceSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.userName = row.user;
        settings.password = server->password();
        ASSERT_TRUE(fetchServerVersionFile(Inet1, settings));
        const Status closed = closeTransfer(Inet1);
        const std::vector<std::string> atTheVerdict = repliesIn(server->commandsOf(row.user));
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), "6.8\r\n");
        // The greeting, USER, PASS, PWD, EPSV, TYPE I, RETR's 150 and its 226.
        EXPECT_EQ(atTheVerdict, (std::vector<std::string>{"220", "331", "230", "257", "229", "200",
                                                          "150", "226"}));
    }
    // The component is gone: so is the session, QUIT said, its answer not awaited.
    const std::vector<std::string> commands =
        commandsOnceLogged(*server, row.user, "CLOSED-BEFORE-QUIT-REPLY");
    EXPECT_TRUE(holds(commands, "QUIT")) << testing::PrintToString(commands);
    EXPECT_TRUE(holds(commands, "CLOSED-BEFORE-QUIT-REPLY")) << testing::PrintToString(commands);
    EXPECT_FALSE(holds(commands, "REPLY 221")) << testing::PrintToString(commands);
}

INSTANTIATE_TEST_SUITE_P(TransferLimits, LateReplies,
                         // Answers QUIT 3 s after its late turn: seconds past the
                         // goodbye's grace, so only a check that waited for it sees it.
                         ::testing::Values(LateRepliesCase{"quitAnsweredLate", "quitlate3"},
                                           // Answers QUIT after ten minutes: never, for the check.
                                           LateRepliesCase{"quitNeverAnswered", "quitlate600"}),
                         RowName());

} // namespace
