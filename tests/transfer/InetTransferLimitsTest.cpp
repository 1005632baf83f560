// What bounds one check against a real FTP server on 127.0.0.1: the size of
// the server's file, and the goodbye to a server that is slow to answer QUIT.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/CopyCleanup.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

// The documented limit for the server's version file.
constexpr std::size_t sizeCap = 64 * 1024;

std::string versionFileOf(std::size_t size) {
    std::string bytes = "6.8\r\n";
    while (bytes.size() < size)
        bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes.substr(0, size);
}

class TransferLimits : public FtpServerSuite {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles = {
            {"small", versionFileOf(5)},
            {"cap", versionFileOf(sizeCap)},
            {"overcap", versionFileOf(sizeCap + 1)},
            {"endless", versionFileOf(5)},
            // answer QUIT 3 s after it came, each account its own session
            {"quitlate3copy", versionFileOf(5)},
            {"quitlate3destroy", versionFileOf(5)},
            {"quitlate3nextget", versionFileOf(5)},
            {"quitlate3hook", versionFileOf(5)},
            {"noremoval", versionFileOf(5)},
        };
        options.accountsWithoutFile = {"quitlate3nofile"};
        start(server, options);
    }
    // Ending a session differs under TLS: the goodbye is encrypted too.
    static FtpServer& withTls() {
        if (!tlsServer) {
            FtpServer::Options options;
            options.versionFiles = {{"quitlate3tls", versionFileOf(5)}};
            options.tls = true;
            options.tlsOnly = true;
            start(tlsServer, options);
        }
        return *tlsServer;
    }

    static void point(InetTransfer& component, const std::string& user,
                      const FtpServer* on = nullptr) {
        if (!on)
            on = server;
        ASSERT_TRUE(component.setRemotePort(on->port()));
        ASSERT_TRUE(component.setURL("127.0.0.1"));
        ASSERT_TRUE(component.setUserName(user));
        ASSERT_TRUE(component.setPassword(on->password()));
    }

    static inline FtpServer* server = nullptr;
    static inline FtpServer* tlsServer = nullptr;
};

struct SizeCase {
    const char* name;
    const char* user;
    std::size_t served; // bytes of the server's file; endless sends more forever
    bool fits;
};

class SizeCap : public TransferLimits, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeCap, aFileBeyondTheCapFailsAndLeavesNothing) {
    const SizeCase& row = GetParam();
    InetTransfer Inet1;
    // Far longer than the transfers take: a failure has to come from the cap.
    ASSERT_TRUE(Inet1.setRequestTimeout(5));
    point(Inet1, row.user);
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    if (row.fits) {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), versionFileOf(row.served));
        return;
    }
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.reason().find("too large: public_html/version.ver at 127.0.0.1"),
              std::string::npos)
        << closed.reason();
    EXPECT_NE(closed.reason().find("65536 bytes"), std::string::npos) << closed.reason();
    EXPECT_EQ(listDirectory("."), "");
}

INSTANTIATE_TEST_SUITE_P(TransferLimits, SizeCap,
                         ::testing::Values(SizeCase{"wellBelowTheCap", "small", 5, true},
                                           SizeCase{"exactlyTheCap", "cap", sizeCap, true},
                                           SizeCase{"oneByteOverTheCap", "overcap", sizeCap + 1,
                                                    false},
                                           SizeCase{"endlessData", "endless", 5, false}),
                         RowName());

// A copy that a signal could leave behind is never made: with every removal
// slot taken, the GET fails before it creates a file or reaches the server.
TEST_F(TransferLimits, noCopyIsMadeThatCouldNotBeRemovedOnASignal) {
    std::vector<std::unique_ptr<CopyRemovalOnExit>> held;
    for (int i = 0; i < 64; ++i) {
        auto removal = std::make_unique<CopyRemovalOnExit>("held-" + std::to_string(i));
        if (!removal->registered())
            break;
        held.push_back(std::move(removal));
    }
    ASSERT_LT(held.size(), 64U) << "the removal slots never ran out";

    InetTransfer Inet1;
    point(Inet1, "noremoval");
    const Status status = Inet1.Execute(serverVersionGet);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::localFile) << status.reason();
    EXPECT_EQ(listDirectory("."), "");
    EXPECT_TRUE(server->commandsOf("noremoval").empty());

    held.pop_back();
    point(Inet1, "noremoval");
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    EXPECT_TRUE(closeTransfer(Inet1));
}

void waitUntilTheTransferEnded(const InetTransfer& component) {
    for (int attempt = 0; attempt < 1000 && component.isBusy(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(component.isBusy());
}

struct GoodbyeCase {
    const char* name;
    const char* user;
    enum class Then { close, destroy, nextGet } then;
    const char* failure; // nullptr: the copy arrives
    bool tls = false;
};

class Goodbye : public TransferLimits, public ::testing::WithParamInterface<GoodbyeCase> {};

// The outcome is known at the server's reply to RETR; waiting for the reply to
// QUIT could only delay it. So the client says goodbye but does not stay for
// an answer that is 3 s late, well inside the 10 s request time-out.
TEST_P(Goodbye, theCheckNeverWaitsForTheReplyToQuit) {
    const GoodbyeCase& row = GetParam();
    const FtpServer& on = row.tls ? withTls() : *server;
    auto Inet1 = std::make_unique<InetTransfer>();
    ASSERT_TRUE(Inet1->setRequestTimeout(10));
    point(*Inet1, row.user, &on);
    if (row.tls) {
        ASSERT_TRUE(Inet1->setTls(TlsMode::required));
        ASSERT_TRUE(Inet1->setCaFile(on.certificate().string()));
    }
    ASSERT_TRUE(Inet1->Execute(serverVersionGet));
    switch (row.then) {
    case GoodbyeCase::Then::close: {
        const Status closed = closeTransfer(*Inet1);
        if (row.failure) {
            ASSERT_FALSE(closed);
            EXPECT_NE(closed.reason().find(row.failure), std::string::npos) << closed.reason();
        } else {
            ASSERT_TRUE(closed) << closed.reason();
            EXPECT_EQ(readFile("newestversion.ver"), versionFileOf(5));
        }
        break;
    }
    case GoodbyeCase::Then::destroy:
        waitUntilTheTransferEnded(*Inet1);
        Inet1.reset();
        break;
    case GoodbyeCase::Then::nextGet: {
        waitUntilTheTransferEnded(*Inet1);
        // Every GET is given the account anew: the component lets the
        // password go once a GET has it.
        ASSERT_TRUE(Inet1->setUserName("small"));
        ASSERT_TRUE(Inet1->setPassword(on.password()));
        ASSERT_TRUE(Inet1->Execute(serverVersionGet));
        const Status closed = closeTransfer(*Inet1);
        ASSERT_TRUE(closed) << closed.reason();
        break;
    }
    }
    EXPECT_EQ(sessionEnding(on, row.user), "CLOSED-BEFORE-QUIT-REPLY");
    const std::vector<std::string> commands = on.commandsOf(row.user);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "QUIT"), commands.end())
        << "the client left without QUIT: " << testing::PrintToString(commands);
}

INSTANTIATE_TEST_SUITE_P(
    TransferLimits, Goodbye,
    ::testing::Values(
        GoodbyeCase{"closeAfterTheCopy", "quitlate3copy", GoodbyeCase::Then::close, nullptr},
        GoodbyeCase{"closeAfterTheCopyTls", "quitlate3tls", GoodbyeCase::Then::close, nullptr,
                    true},
        GoodbyeCase{"closeAfterAMissingFile", "quitlate3nofile", GoodbyeCase::Then::close,
                    "remote file missing: public_html/version.ver at 127.0.0.1"},
        GoodbyeCase{"destroyAfterTheCopy", "quitlate3destroy", GoodbyeCase::Then::destroy, nullptr},
        GoodbyeCase{"nextGetAfterTheCopy", "quitlate3nextget", GoodbyeCase::Then::nextGet,
                    nullptr}),
    RowName());

// Close waits through the wait hook, so the window goes on painting, and only
// for the outcome: it returns with the copy in place while the server has yet
// to answer QUIT; the goodbye then ends by itself without that answer.
TEST_F(TransferLimits, closeWaitsThroughTheHookForTheOutcomeOnly) {
    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    point(Inet1, "quitlate3hook");
    bool waitedThroughTheHook = false;
    Inet1.setWaitHook([&](const FinishedWithin& finishedWithin) {
        waitedThroughTheHook = true;
        while (!finishedWithin(std::chrono::milliseconds(10))) {
        }
    });
    // A line of its own in the server's log once Close returns, so the log
    // alone orders it against the session's end, however late this test looks.
    const int log = ::open(server->commandLogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    const std::string returned = "CLOSE-RETURNED quitlate3hook\n";
    const bool marked =
        ::write(log, returned.data(), returned.size()) == static_cast<ssize_t>(returned.size());
    ::close(log);
    ASSERT_TRUE(marked);
    ASSERT_TRUE(closed) << closed.reason();
    EXPECT_TRUE(waitedThroughTheHook);
    EXPECT_TRUE(std::filesystem::exists("newestversion.ver"));
    EXPECT_EQ(sessionEnding(*server, "quitlate3hook"), "CLOSED-BEFORE-QUIT-REPLY");
    const std::vector<std::string> lines = server->commandLog();
    const auto user = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with(" USER quitlate3hook");
    });
    ASSERT_NE(user, lines.end()) << testing::PrintToString(lines);
    const auto ended = std::find(lines.begin(), lines.end(),
                                 user->substr(0, user->find(' ')) + " CLOSED-BEFORE-QUIT-REPLY");
    EXPECT_NE(std::find(lines.begin(), ended, "CLOSE-RETURNED quitlate3hook"), ended)
        << "Close returned only after the goodbye: " << testing::PrintToString(lines);
}

} // namespace
