#include "notify/AnnouncementCommand.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitFor.h"

namespace {

using test_rows::PrintTo;

class AnnouncementCommand : public ::testing::Test {
protected:
    // The path is the same at each call, so a test has one script at a time.
    std::filesystem::path script(const std::string& body) {
        const std::filesystem::path file = directory_.path() / "announce";
        writeShellScript(file, body);
        return file;
    }
    std::filesystem::path record() const { return directory_.path() / "record"; }

    TemporaryDirectory directory_;
    CommandOutput said_;
};

// No shell comes between: the version is one argument however it reads.
TEST_F(AnnouncementCommand, getsTheVersionAsItsOneArgument) {
    // The script writes its argument count, a bar and its first argument. A shell in between would
    // run $(id) and stop at the semicolon; the record "1|6.8 $(id) ; x" shows that the text
    // arrived in one piece.
    const std::filesystem::path program =
        script("printf '%s|%s' \"$#\" \"$1\" > '" + record().string() + "'\n");
    ASSERT_TRUE(runAnnouncementCommand(program, "6.8 $(id) ; x", std::chrono::seconds(30), said_));
    EXPECT_EQ(readFile(record()), "1|6.8 $(id) ; x");
}

TEST_F(AnnouncementCommand, hasNoInputToWaitFor) {
    // This process's own input stays open while the command reads its.
    int input[2];
    // The write end stays open in this process, so a command that inherited this pipe would find
    // neither data nor an end of file, and its cat would wait until the bound.
    ASSERT_EQ(::pipe(input), 0);
    // Kept so that standard input can be put back right after the run, as later tests in this
    // process share it.
    const int savedInput = ::dup(STDIN_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    const std::filesystem::path program = script("cat > '" + record().string() + "'\n");
    const Status ran = runAnnouncementCommand(program, "6.8", std::chrono::seconds(10), said_);
    ::dup2(savedInput, STDIN_FILENO);
    for (int fd : {savedInput, input[0], input[1]})
        ::close(fd);
    EXPECT_TRUE(ran) << ran.reason();
    // The script's shell created the record, and it is empty because cat met the end of its input
    // at once.
    EXPECT_EQ(readFile(record()), "");
}

struct EndCase {
    const char* name;
    std::string body;
    Failure kind;
    // Has to follow the program's path directly in the reason.
    std::string reasonHolds;
};

class AnnouncementCommandEnd : public AnnouncementCommand,
                               public ::testing::WithParamInterface<EndCase> {};

TEST_P(AnnouncementCommandEnd, failsWithTheReason) {
    const EndCase& row = GetParam();
    const std::filesystem::path program = script(row.body);
    const Status ran = runAnnouncementCommand(program, "6.8", std::chrono::seconds(2), said_);
    EXPECT_EQ(ran.kind(), row.kind) << ran.reason();
    EXPECT_NE(ran.reason().find(program.string() + row.reasonHolds), std::string::npos)
        << ran.reason();
}

// The last script ignores SIGTERM, and so do the sleeps it starts, because an ignored signal stays
// ignored across exec. Ending it takes SIGKILL, yet it must be told as a time-out like the plain
// hang, not as an end by signal 9.
INSTANTIATE_TEST_SUITE_P(
    rows, AnnouncementCommandEnd,
    ::testing::Values(
        EndCase{"exitStatus", "exit 3\n", Failure::programFailed, " ended with status 3"},
        EndCase{"signal", "kill -KILL $$\n", Failure::programFailed, " was ended by signal 9"},
        EndCase{"hangs", "sleep 600\n", Failure::timedOut,
                " did not end within the request time-out of 2 s"},
        EndCase{"ignoresSigterm", "trap '' TERM\nwhile :; do sleep 1; done\n", Failure::timedOut,
                " did not end"}),
    RowName());

// Its output comes back through pipes of its own, cut to a size, and a
// child that keeps that pipe open after the command's exit keeps nobody waiting.
TEST_F(AnnouncementCommand, passesOnItsOutputWithoutWaitingForItsChildren) {
    // The child holds the command's output and errors open for 3 s, then
    // leaves a mark that it lived on.
    const std::filesystem::path program =
        script("(sleep 3; echo late > '" + record().string() +
               "') &\nhead -c 10000 /dev/zero | tr '\\0' x\necho oops >&2\n");
    const Status ran = runAnnouncementCommand(program, "6.8", std::chrono::seconds(20), said_);
    EXPECT_FALSE(std::filesystem::exists(record())) << "the command's child was waited for";
    EXPECT_TRUE(ran) << ran.reason();
    EXPECT_EQ(said_.output, std::string(announcementOutputLimit, 'x'));
    EXPECT_EQ(said_.errors, "oops\n");
    EXPECT_TRUE(waitFor([&] { return readFile(record()) == "late\n"; }, std::chrono::seconds(10)))
        << "the command's child did not live on, so nothing held its output open";
}

// What it prints reaches our terminal as outside text does: a hostile reply
// that curl shows sets no title, writes no clipboard (OSC 52) and clears
// no screen. Lines stay lines; a CR before a line end goes.
TEST_F(AnnouncementCommand, itsOutputIsCleanedLineByLine) {
    const std::filesystem::path program =
        script("printf 'ok\\033]0;owned\\007\\r\\n\\033]52;c;ZWNobyBoaQ==\\033\\\\\\n\\n"
               "\\302\\233\\062J'\n"
               "printf '\\033[2J\\033[H\\n' >&2\n");
    ASSERT_TRUE(runAnnouncementCommand(program, "6.8", std::chrono::seconds(20), said_));
    std::ostringstream out;
    std::ostringstream err;
    passOnCommandOutput(said_, out, err);
    EXPECT_EQ(out.str(), "ok?]0;owned?\n?]52;c;ZWNobyBoaQ==?\\\n\n?2J\n");
    EXPECT_EQ(err.str(), "?[2J?[H\n");
}

// No shell splits the Command: one with a blank that cannot be run is told
// where its arguments go; a plain missing path is only told missing.
TEST_F(AnnouncementCommand, missingProgramIsReported) {
    const std::filesystem::path present = script("exit 0\n");
    const struct {
        std::string program;
        bool hinted;
    } rows[] = {{(directory_.path() / "nowhere").string(), false},
                {present.string() + " --channel #nuvex", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        const Status ran =
            runAnnouncementCommand(row.program, "6.8", std::chrono::seconds(2), said_);
        EXPECT_EQ(ran.kind(), Failure::programFailed);
        EXPECT_NE(ran.reason().find("cannot run " + row.program + ": No such file or directory"),
                  std::string::npos)
            << ran.reason();
        EXPECT_EQ(ran.reason().ends_with(std::string("; ") + std::string(commandWithoutArguments)),
                  row.hinted)
            << ran.reason();
    }
}

// A stuck command is stopped with everything it started, so nothing of it
// lingers after the check.
TEST_F(AnnouncementCommand, stopsWhatAStuckCommandStarted) {
    // The id is written before the wait, so the record is complete long before the bound of 2 s,
    // and the wait keeps the shell itself alive until then.
    const std::filesystem::path program =
        script("sleep 600 &\necho $! > '" + record().string() + "'\nwait\n");
    EXPECT_EQ(runAnnouncementCommand(program, "6.8", std::chrono::seconds(2), said_).kind(),
              Failure::timedOut);
    const pid_t sleeper = std::stoi(readFile(record()));
    // It may take a moment to be reaped by whoever inherited it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A killed process that nobody has collected yet still has its /proc entry, but with an empty
    // command line. Looking for "sleep" at its start therefore counts it as gone, and also an id
    // that went to another program.
    while (std::filesystem::exists("/proc/" + std::to_string(sleeper) + "/cmdline") &&
           readFile("/proc/" + std::to_string(sleeper) + "/cmdline").starts_with("sleep") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string cmdline = std::filesystem::exists("/proc/" + std::to_string(sleeper))
                                    ? readFile("/proc/" + std::to_string(sleeper) + "/cmdline")
                                    : "";
    EXPECT_FALSE(cmdline.starts_with("sleep")) << "sleep " << sleeper << " still runs";
}

} // namespace
