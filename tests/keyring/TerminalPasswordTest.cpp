/*
 * Checks readPassword on a pipe and on a terminal. The pipe cases run in this process and then
 * drain the pipe to see what was left unread. The terminal cases need a second process: the test
 * types into one end of a pseudo-terminal while a forked child reads the password from the other
 * and reports through a pipe. Meanwhile the test watches the screen and the echo flag, and it
 * types the password only after the prompt has appeared.
 */
#include "keyring/TerminalPassword.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

// Rows print as their names in test listings and failures.
using test_rows::PrintTo;

struct PipeRow {
    const char* name;
    std::string input;
    bool accepted;
    std::string passwordOrReason; // the password read, or a part of the reason
    std::string leftInPipe;       // what a later reader of the same input still gets
};

class PasswordFromPipe : public ::testing::TestWithParam<PipeRow> {};

// Reads until end of input or an error. On a pipe that means it blocks until all write ends are
// closed, so callers close their own first.
std::string drain(int fd) {
    std::string rest;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        rest.append(buffer, static_cast<std::size_t>(n));
    return rest;
}

TEST_P(PasswordFromPipe, TakesTheFirstLineOnly) {
    const PipeRow& row = GetParam();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole input goes in before anyone reads, which works only while it fits the pipe's
    // buffer; a much larger row would block here for good.
    ASSERT_EQ(::write(fds[1], row.input.data(), row.input.size()),
              static_cast<ssize_t>(row.input.size()));
    ::close(fds[1]);

    const Result<Secret> password = readPassword(fds[0], "Password: ");
    const Status& status = password.status();
    // Read after readPassword returns, so this holds just the bytes it did not take.
    const std::string rest = drain(fds[0]);
    ::close(fds[0]);

    if (row.accepted) {
        // Must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(status) << status.reason();
        EXPECT_EQ(*password, row.passwordOrReason);
    } else {
        ASSERT_FALSE(status);
        EXPECT_NE(status.reason().find(row.passwordOrReason), std::string::npos) << status.reason();
    }
    EXPECT_EQ(rest, row.leftInPipe);
}

// Exactly at the limit, so that one more character tips the tooLong row over it.
const std::string longest(maximumPasswordLength, 'x');

// In laterLinesStay, "second\n" must still be in the pipe, so reading ahead past the first line
// feed would fail. In tooLong the extra "y" is consumed but the line feed is not: reading stops at
// the first character over the limit. A carriage return before the line feed is dropped, which
// makes "\r\n" an empty line.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordFromPipe,
    ::testing::Values(PipeRow{"lineFeed", "s3cret\n", true, "s3cret", ""},
                      PipeRow{"carriageReturnLineFeed", "s3cret\r\n", true, "s3cret", ""},
                      PipeRow{"noLineEnd", "s3cret", true, "s3cret", ""},
                      PipeRow{"spacesKept", "  pass word \n", true, "  pass word ", ""},
                      PipeRow{"laterLinesStay", "first\nsecond\n", true, "first", "second\n"},
                      PipeRow{"longestAccepted", longest + "\n", true, longest, ""},
                      PipeRow{"tooLong", longest + "y\n", false, "longer than 1024", "\n"},
                      PipeRow{"nothing", "", false, "input ended", ""},
                      PipeRow{"emptyLine", "\nlater\n", false, "empty line", "later\n"},
                      PipeRow{"onlyLineEnd", "\r\n", false, "empty line", ""}),
    RowName());

// A pseudo-terminal whose far end the test types into and reads from.
class PseudoTerminal {
public:
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, because the
    // child claims it later. The far end can be opened only after grantpt and unlockpt.
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("cannot make a pseudo-terminal");
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0)
            throw std::runtime_error("cannot open the pseudo-terminal");
    }
    ~PseudoTerminal() {
        ::close(slave_);
        ::close(master_);
    }

    // Still owned by this object, which closes it; the terminal must outlive a child that reads
    // from it.
    int slave() const { return slave_; }
    // A failed ASSERT leaves only this function, not the test that called it.
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads the screen until it shows `text`, or fails after a generous limit.
    void waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (screen_.find(text) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the terminal never showed \"" << text << "\", only \"" << screen_ << "\"";
            // Waits in short steps so that the deadline is checked again even when nothing
            // arrives.
            readScreen(100);
        }
    }
    const std::string& screen() {
        // A zero timeout collects what has already arrived without waiting for more.
        readScreen(0);
        return screen_;
    }
    // The settings belong to the terminal and not to a descriptor, so a change made by the child
    // is visible here.
    bool echoes() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

private:
    void readScreen(int timeoutMs) {
        pollfd fd{master_, POLLIN, 0};
        while (::poll(&fd, 1, timeoutMs) > 0) {
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // After a hang-up poll can keep reporting the descriptor as ready, so without this
            // return the loop would spin.
            if (n <= 0)
                return;
            screen_.append(buffer, static_cast<std::size_t>(n));
            // Only the first poll waits; the following ones just empty what is already there.
            timeoutMs = 0;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    // Everything shown since the start, so text seen by an earlier wait can still be searched.
    std::string screen_;
};

// readPassword in a child process whose controlling terminal is `terminal`,
// as a user's shell gives it one; the outcome comes back through a pipe.
class ReadInChild {
public:
    ReadInChild(int terminal, const std::string& prompt) {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("cannot make a pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            // Only a session leader without a controlling terminal can claim one, so setsid comes
            // first. On failure the child exits without an answer, and result reports the empty
            // text it got.
            if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
                ::_exit(3);
            const Result<Secret> password = readPassword(terminal, prompt);
            // The first line says how it went and the rest is the password or the reason, as in
            // "ok\ntyped-s3cret". The child then leaves through _exit, so it does not run the test
            // program's exit handlers.
            const std::string answer = (password ? "ok\n" + std::string(password->view())
                                                 : "fail\n" + password.status().reason());
            (void)!::write(ends[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        // The parent's copy of the write end is closed by now; if it stayed open, drain in result
        // would never see the end of the answer.
        answer_ = ends[0];
    }
    // Ends a child that still waits for input when a test stops early, and reaps it so that no
    // zombie remains.
    ~ReadInChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(answer_);
    }
    // A copy would kill the same child and close the same descriptor a second time.
    ReadInChild(const ReadInChild&) = delete;
    ReadInChild& operator=(const ReadInChild&) = delete;

    // Reads the pipe to its end, so it can be called once. A missing or malformed answer becomes
    // Failure::other, a refusal by readPassword becomes Failure::passwordStore.
    Status result(std::string& password) {
        pollfd fd{answer_, POLLIN, 0};
        if (::poll(&fd, 1, 30000) <= 0)
            return Status::failed(Failure::other, "the child never answered");
        const std::string answer = drain(answer_);
        // Splits at the first line feed only, so a reason that spans several lines stays whole.
        const std::size_t lineEnd = answer.find('\n');
        if (lineEnd == std::string::npos)
            return Status::failed(Failure::other, "the child said: " + answer);
        if (answer.substr(0, lineEnd) != "ok")
            return Status::failed(Failure::passwordStore, answer.substr(lineEnd + 1));
        password = answer.substr(lineEnd + 1);
        return Status::ok();
    }

private:
    pid_t pid_ = -1;
    int answer_ = -1;
};

struct TerminalRow {
    const char* name;
    std::string typedAhead; // a line typed before the prompt, while the terminal still echoes
    std::string typed;      // typed at the prompt
    bool accepted;
    std::string password;
};

class PasswordFromTerminal : public ::testing::TestWithParam<TerminalRow> {};

TEST_P(PasswordFromTerminal, IsNotEchoedAndEchoReturns) {
    const TerminalRow& row = GetParam();
    PseudoTerminal terminal;
    // Establishes that echo is on beforehand; otherwise finding it on at the end would prove
    // nothing about restoring it.
    ASSERT_TRUE(terminal.echoes());
    if (!row.typedAhead.empty()) {
        terminal.type(row.typedAhead + "\n");
        // Echoed, since nobody turned echo off yet.
        ASSERT_NO_FATAL_FAILURE(terminal.waitFor(row.typedAhead));
    }

    ReadInChild reading(terminal.slave(), "Password for nuvex@ftp.example.org:21: ");
    // Typing earlier would risk being dropped along with the typed-ahead line. The prompt also
    // marks the moment from which echo must be off, so readPassword has to switch it off before
    // printing.
    ASSERT_NO_FATAL_FAILURE(terminal.waitFor("Password for nuvex@ftp.example.org:21: "));
    EXPECT_FALSE(terminal.echoes());
    terminal.type(row.typed);
    std::string password;
    // The child answers only after readPassword has returned, so the echo check below cannot run
    // too early.
    const Status status = reading.result(password);

    if (row.accepted) {
        ASSERT_TRUE(status) << status.reason();
        EXPECT_EQ(password, row.password);
    } else {
        EXPECT_FALSE(status);
    }
    EXPECT_TRUE(terminal.echoes());
    const std::string screen = terminal.screen();
    // Cuts off a typed-ahead line, which was echoed rightly before the prompt. The terminal turns
    // the line feed into "\r\n", hence the line end expected below.
    const std::string shownAfterPrompt = screen.substr(screen.find("Password for"));
    EXPECT_EQ(shownAfterPrompt, "Password for nuvex@ftp.example.org:21: \r\n")
        << "only the prompt and the line end may show";
}

// In typedAheadDropped the earlier line must be discarded, or it would be taken as the password.
// The tooLong row types 1025 characters, one over the limit, and echo must come back after that
// refusal too.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordFromTerminal,
    ::testing::Values(TerminalRow{"typed", "", "typed-s3cret\n", true, "typed-s3cret"},
                      TerminalRow{"typedAheadDropped", "ahead-of-the-prompt", "at-the-prompt\n",
                                  true, "at-the-prompt"},
                      TerminalRow{"emptyLine", "", "\n", false, ""},
                      TerminalRow{"tooLong", "", std::string(1025, 'y') + "\n", false, ""}),
    RowName());

} // namespace
