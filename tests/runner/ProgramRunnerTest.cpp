// The one runner: every way a program can end comes back as its own kind and
// reason, within its bound, with nothing of it left running.
#include "runner/ProgramRunner.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using test_rows::PrintTo;

class ProgramRunner : public ::testing::Test {
protected:
    std::string script(const std::string& body) {
        const std::filesystem::path file = directory_.path() / "program";
        writeShellScript(file, body);
        return file.string();
    }

    TemporaryDirectory directory_;
};

// Whether any process is left in the group that `leader` led.
bool groupIsGone(pid_t leader) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::kill(-leader, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return ::kill(-leader, 0) != 0 && errno == ESRCH;
}

struct EndRow {
    const char* name;
    std::string body; // the script; it prints its pid first where it can
    std::string input;
    ProgramEnd end;
    Failure kind;
    std::string reasonHolds; // after the program's name
};

class ProgramRunnerEnd : public ProgramRunner, public ::testing::WithParamInterface<EndRow> {};

TEST_P(ProgramRunnerEnd, EndsWithinItsBoundWithItsReason) {
    const EndRow& row = GetParam();
    ProgramRun run;
    run.program = script(row.body);
    run.input = row.input;
    run.limit = 1s;
    run.outputLimit = 1024;
    const ProgramResult result = runProgram(run);
    // Which bound ended it, if any, the end and the reason say.
    EXPECT_EQ(result.end, row.end) << result.status.reason();
    EXPECT_EQ(result.status.kind(), row.kind) << result.status.reason();
    EXPECT_NE(result.status.reason().find(run.program + row.reasonHolds), std::string::npos)
        << result.status.reason();
    const std::string firstLine = result.output.substr(0, result.output.find('\n'));
    if (!firstLine.empty() && firstLine.find_first_not_of("0123456789") == std::string::npos) {
        EXPECT_TRUE(groupIsGone(std::stoi(firstLine))) << "its group is still running";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramRunnerEnd,
    ::testing::Values(EndRow{"hangs", "echo $$\nsleep 600 & wait\n", "", ProgramEnd::timedOut,
                             Failure::timedOut, " did not end within 1 s and was stopped"},
                      EndRow{"ignoresTerm",
                             "trap '' TERM\necho $$\nsleep 600 & while :; do wait; done\n", "",
                             ProgramEnd::timedOut, Failure::timedOut, " did not end within 1 s"},
                      EndRow{"floodsItsOutput", "echo $$\nwhile :; do echo flood; done\n", "",
                             ProgramEnd::outputTooLarge, Failure::tooLarge,
                             " wrote more than 1 KiB and was stopped"},
                      EndRow{"closesItsOutputAndStays", "echo $$\nexec >&- 2>&-\nsleep 600\n", "",
                             ProgramEnd::timedOut, Failure::timedOut, " did not end within 1 s"},
                      EndRow{"exitsOne", "echo $$\nexit 1\n", "", ProgramEnd::exited,
                             Failure::programFailed, " ended with status 1"},
                      EndRow{"crashes", "echo $$\nkill -SEGV $$\n", "", ProgramEnd::signalled,
                             Failure::programFailed,
                             " was ended by signal 11 (Segmentation fault)"},
                      EndRow{"leavesItsInput", "echo $$\nexit 0\n", std::string(1 << 20, 'x'),
                             ProgramEnd::endedEarly, Failure::programFailed,
                             " ended before it read all of its input"}),
    RowName());

TEST_F(ProgramRunner, PassesInputAndArgumentsAndKeepsItsOutput) {
    ProgramRun run;
    run.program = script("printf '%s|%s|' \"$#\" \"$1\"\ncat\necho oops >&2\n");
    run.arguments = {"6.8 $(id) ; x"};
    run.input = std::string("line\nwith\0nul", 13);
    const ProgramResult result = runProgram(run);
    EXPECT_TRUE(result.status) << result.status.reason();
    EXPECT_EQ(result.output, "1|6.8 $(id) ; x|" + run.input);
    EXPECT_EQ(result.errors, "oops\n");
}

// With SIGCHLD ignored the kernel reaps the program itself: how it ended is
// unknown, which is no success.
TEST_F(ProgramRunner, AProgramReapedElsewhereIsNoSuccess) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGCHLD, &ignore, &previous);
    ProgramRun run;
    run.program = script("exit 3\n");
    const ProgramResult result = runProgram(run);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(result.end, ProgramEnd::unaccounted);
    EXPECT_EQ(result.status.kind(), Failure::programFailed);
    EXPECT_NE(result.status.reason().find("SIGCHLD is ignored"), std::string::npos)
        << result.status.reason();
}

TEST_F(ProgramRunner, KeepsOnlyTheStartOfItsErrors) {
    ProgramRun run;
    run.program = script("head -c 100000 /dev/zero | tr '\\0' e >&2\n");
    run.errorLimit = 10;
    const ProgramResult result = runProgram(run);
    EXPECT_TRUE(result.status) << result.status.reason();
    EXPECT_EQ(result.errors, std::string(10, 'e'));
}

TEST_F(ProgramRunner, GetsNoDescriptorButItsThree) {
    const int leaked = ::open("/dev/null", O_RDONLY); // without close-on-exec
    ASSERT_GE(leaked, 0);
    ProgramRun run;
    run.program = script("ls -l /proc/$$/fd/\n");
    const ProgramResult result = runProgram(run);
    ::close(leaked);
    EXPECT_TRUE(result.status) << result.status.reason();
    EXPECT_NE(result.output.find("pipe:"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("/dev/null"), std::string::npos) << result.output;
}

// What it left in the background after a clean exit is not waited for: it
// still runs, holding the output, when the run is over.
TEST_F(ProgramRunner, DoesNotWaitForWhatHoldsItsOutputAfterItsExit) {
    const std::filesystem::path child = directory_.path() / "child.pid";
    struct StopChild {
        std::filesystem::path pidFile;
        ~StopChild() {
            const pid_t pid = std::atoi(readFile(pidFile).c_str());
            if (pid > 1)
                ::kill(pid, SIGKILL);
        }
    } stopChild{child};
    ProgramRun run;
    run.program = script("setsid sleep 600 &\necho $! > '" + child.string() + "'\nexit 0\n");
    run.limit = 20s;
    const ProgramResult result = runProgram(run);
    const pid_t sleeper = std::atoi(readFile(child).c_str());
    EXPECT_TRUE(result.status) << result.status.reason();
    // Out of the group, so no stop ends it: it is there for as long as it
    // holds the output.
    EXPECT_TRUE(sleeper > 1 && ::kill(sleeper, 0) == 0)
        << "its child " << sleeper << " was waited for";
}

TEST_F(ProgramRunner, MissingProgramIsReported) {
    ProgramRun run;
    run.program = (directory_.path() / "nowhere").string();
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.end, ProgramEnd::notStarted);
    EXPECT_EQ(result.status.kind(), Failure::programFailed);
    EXPECT_NE(result.status.reason().find("cannot run " + run.program + ": No such file"),
              std::string::npos)
        << result.status.reason();
}

// The window keeps painting: the wait comes back to its caller again and again.
TEST_F(ProgramRunner, TheCallersWaitKeepsControl) {
    ProgramRun run;
    run.program = script("sleep 0.3\n");
    int returns = 0;
    run.wait = [&](const FinishedWithin& finishedWithin) {
        while (!finishedWithin(10ms))
            ++returns;
    };
    const ProgramResult result = runProgram(run);
    EXPECT_TRUE(result.status) << result.status.reason();
    EXPECT_GE(returns, 5);
}

// Whether signal `signal` is set in a /proc/PID/status mask such as SigBlk.
bool inStatusMask(const std::string& status, const std::string& field, int signal) {
    const std::size_t at = status.find(field + ":");
    if (at == std::string::npos)
        throw std::runtime_error("no " + field + " in " + status);
    const unsigned long long mask = std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
    return ((mask >> (signal - 1)) & 1U) != 0;
}

// The program starts with the caller's mask, not with the signals the run
// blocks for itself (SIGPIPE while it writes, the terminating ones while it
// starts the program), and the caller gets its own mask back.
TEST_F(ProgramRunner, TheProgramAndTheCallerKeepTheCallersSignalMask) {
    sigset_t callers;
    sigemptyset(&callers);
    sigaddset(&callers, SIGUSR1);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &callers, &before), 0);
    sigset_t blocked;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    // Not a shell: a shell clears its mask when it starts.
    ProgramRun run;
    run.program = "/bin/cat";
    run.arguments = {"/proc/self/status"};
    const ProgramResult result = runProgram(run);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &before, &after);
    ASSERT_TRUE(result.status) << result.status.reason();
    EXPECT_TRUE(inStatusMask(result.output, "SigBlk", SIGUSR1)) << result.output;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
        EXPECT_FALSE(inStatusMask(result.output, "SigBlk", signal)) << sigabbrev_np(signal);
        EXPECT_EQ(sigismember(&after, signal), sigismember(&blocked, signal))
            << sigabbrev_np(signal);
    }
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

// A reader gone before its input was written must not end this process.
TEST_F(ProgramRunner, SurvivesAProgramThatClosesItsInput) {
    ProgramRun run;
    run.program = script("exec <&-\nsleep 0.2\nexit 0\n");
    run.input = std::string(1 << 20, 'x');
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.end, ProgramEnd::endedEarly) << result.status.reason();
}

} // namespace
