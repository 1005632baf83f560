// `nuvex-updater --check` whose standard output goes to a reader that stops
// reading or goes away, or to nowhere at all.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

// The check, its output sent by the shell to `redirection`, its private
// copy to `runtime`.
ChildProcess::Options checkWithOutput(const std::filesystem::path& bot,
                                      const std::filesystem::path& runtime,
                                      const std::string& redirection) {
    return terminalCheckOptions(bot, runtime,
                                {"-c", "exec \"$0\" --check " + redirection, NUVEX_PROGRAM});
}

// A named pipe whose reader is this test: it reads when and what it likes.
class OutputPipe {
public:
    explicit OutputPipe(const std::filesystem::path& folder)
        : path_(folder / "output") {
        if (::mkfifo(path_.c_str(), 0600) == 0)
            fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) // a small pipe, so a long line fills it
            ::fcntl(fd_, F_SETPIPE_SZ, 8192);
    }
    ~OutputPipe() { close(); }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    std::string redirection(int fd = 1) const {
        return std::to_string(fd) + "> '" + path_.string() + "'";
    }

    // Fills the pipe but for `room` bytes, so that the writer's next line
    // beyond them waits for this reader. Small writes share the pipe's last
    // page, so the room is exact.
    bool fillLeaving(std::size_t room) {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            return false;
        const int capacity = ::fcntl(writer, F_GETPIPE_SZ);
        const std::string filling(static_cast<std::size_t>(capacity) - room, '#');
        const bool filled =
            ::write(writer, filling.data(), filling.size()) == static_cast<ssize_t>(filling.size());
        ::close(writer);
        return filled;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // What arrives until a line end, or until `limit` passes.
    std::string readLine(std::chrono::milliseconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            const ssize_t n = ::read(fd_, &c, 1);
            if (n == 1 && c == '\n')
                return line;
            if (n == 1)
                line += c;
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        return line;
    }

    // Everything until the writer closes, or until `limit` passes.
    std::string readToEnd(std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        return text;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

FtpServer::Options readerServer() {
    FtpServer::Options options;
    options.versionFiles = {{"slow3", "6.8\r\n"}, {"six8", "6.8\r\n"}};
    return options;
}

class OutputReader : public SharedFtpServer<readerServer> {
protected:
    bool downloadAsked(const std::string& account) const {
        const std::vector<std::string> commands = server->commandsOf(account);
        return std::any_of(commands.begin(), commands.end(),
                           [](const std::string& command) { return command.starts_with("RETR"); });
    }

    TemporaryDirectory bot_;
    TemporaryDirectory runtime_;
    TemporaryDirectory pipeFolder_;
};

class ReaderThatGoesAway : public OutputReader, public ::testing::WithParamInterface<int> {};

// `--check | head -n1`: the reader goes while the download runs.
TEST_P(ReaderThatGoesAway, leavesNothingInTheFolder) {
    writeBotFolder(bot_.path(), {.port = server->port(), .userName = "slow3"});
    OutputPipe output(pipeFolder_.path());
    ASSERT_TRUE(output.isOpen());
    ChildProcess check("/bin/sh",
                       checkWithOutput(bot_.path(), runtime_.path(), output.redirection()));
    for (int line = 0; line < GetParam(); ++line)
        EXPECT_NE(output.readLine(std::chrono::seconds(20)), "");
    output.close();

    const std::optional<int> status = check.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "did not end";
    // Ended by SIGPIPE, unless all was out before the reader left.
    EXPECT_TRUE(*status == 128 + SIGPIPE || *status == 100) << *status << check.standardError();
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime_.path()), "");
}

// Two lines come before the GET, the third once the download is over.
INSTANTIATE_TEST_SUITE_P(Output, ReaderThatGoesAway, ::testing::Values(2, 3), [](const auto& info) {
    return "after" + std::to_string(info.param) + "Lines";
});

// `--check | sleep 25`: while the first check's reader takes nothing after
// the download, a second check in the same folder gets its verdict.
TEST_F(OutputReader, aReaderThatStopsReadingHoldsUpNoOtherCheck) {
    writeBotFolder(bot_.path(), {.port = server->port(), .userName = "six8"});
    OutputPipe output(pipeFolder_.path());
    ASSERT_TRUE(output.isOpen());
    // Room for the two lines before the GET; the one after Close waits.
    const std::string before = "You are currently using Nuvex version.... 6.7\n"
                               "The most current version of Nuvex is..... Unknown\n";
    ASSERT_TRUE(output.fillLeaving(before.size()));
    ChildProcess first("/bin/sh",
                       checkWithOutput(bot_.path(), runtime_.path(), output.redirection()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!downloadAsked("six8")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first check never asked";
        ASSERT_FALSE(first.waitForExit(std::chrono::milliseconds(100))) << first.standardError();
    }

    const FinishedProcess second = runToEnd(
        "/bin/sh", checkWithOutput(bot_.path(), runtime_.path(), ""), std::chrono::seconds(120));
    EXPECT_EQ(second.status, 100) << second.errors;
    EXPECT_NE(second.output.find("[Newer Version!]"), std::string::npos) << second.output;
    EXPECT_FALSE(first.waitForExit(std::chrono::milliseconds(0)))
        << "the first check did not wait for its reader";

    const std::string printed = output.readToEnd(std::chrono::seconds(30));
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(30)), 100) << first.standardError();
    EXPECT_NE(printed.find(before + "[nuvex-updater] Version File has been downloaded.\n"),
              std::string::npos);
    EXPECT_NE(printed.find("[Newer Version!]"), std::string::npos);
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime_.path()), "");
}

// `--check 2> fifo` whose reader takes nothing, and a server that refuses
// the login: the failure's reason waits for that reader, and meanwhile the
// next check in the folder gets its verdict and the stuck one holds no copy.
TEST_F(OutputReader, aStuckStandardErrorHoldsUpNoOtherCheck) {
    writeBotFolder(bot_.path(), {.port = server->port(), .userName = "refused"});
    OutputPipe errors(pipeFolder_.path());
    ASSERT_TRUE(errors.isOpen());
    ASSERT_TRUE(errors.fillLeaving(0));
    ChildProcess stuck("/bin/sh",
                       checkWithOutput(bot_.path(), runtime_.path(), errors.redirection(2)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto refused = [&] {
        const std::vector<std::string> commands = server->commandsOf("refused");
        return std::any_of(commands.begin(), commands.end(),
                           [](const std::string& command) { return command.starts_with("PASS"); });
    };
    while (!refused()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first check never logged in";
        ASSERT_FALSE(stuck.waitForExit(std::chrono::milliseconds(100))) << stuck.standardOutput();
    }
    // The first check has read the settings: the next one gets the good account.
    writeBotFolder(bot_.path(), {.port = server->port(), .userName = "six8"});
    const FinishedProcess next = runToEnd(
        "/bin/sh", checkWithOutput(bot_.path(), runtime_.path(), ""), std::chrono::seconds(120));
    EXPECT_EQ(next.status, 100) << next.errors;
    EXPECT_FALSE(stuck.waitForExit(std::chrono::milliseconds(0)))
        << "the first check did not wait for its standard error";
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime_.path()), "");

    const std::string told = errors.readToEnd(std::chrono::seconds(30));
    EXPECT_EQ(stuck.waitForExit(std::chrono::seconds(30)), 1);
    EXPECT_NE(told.find("update check failed: login refused"), std::string::npos)
        << told.substr(told.find_first_not_of('#'));
}

struct RedirectionCase {
    const char* name;
    const char* redirection;
    int status;
    const char* reasonHolds;
};

class OutputNowhere : public OutputReader, public ::testing::WithParamInterface<RedirectionCase> {};

TEST_P(OutputNowhere, endsWithTheRightStatus) {
    const RedirectionCase& row = GetParam();
    writeBotFolder(bot_.path(), {.port = server->port(), .userName = "six8"});
    const FinishedProcess finished =
        runToEnd("/bin/sh", checkWithOutput(bot_.path(), runtime_.path(), row.redirection));
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.errors;
    EXPECT_NE(finished.errors.find(row.reasonHolds), std::string::npos) << finished.errors;
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
}

INSTANTIATE_TEST_SUITE_P(
    Output, OutputNowhere,
    ::testing::Values(RedirectionCase{"fullDevice", "> /dev/full", 1,
                                      "cannot write to standard output: No space left on device"},
                      // A closed descriptor is opened on /dev/null, so that no file the
                      // check opens takes its place.
                      RedirectionCase{"closedOutput", ">&-", 100, ""},
                      RedirectionCase{"closedInputAndOutput", "<&- >&-", 100, ""}),
    RowName());

TEST(OutputErrors, helpIntoAFullDeviceFails) {
    ChildProcess::Options options;
    options.arguments = {"-c", "exec \"$0\" --help > /dev/full", NUVEX_PROGRAM};
    const FinishedProcess finished = runToEnd("/bin/sh", options, std::chrono::seconds(30));
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.errors, "nuvex-updater: cannot write to standard output: No space left on "
                               "device\n");
}

} // namespace
