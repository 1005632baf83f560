// The helper the other tests start their programs and daemons with: what a
// child gets is what the test gave it, no more.
#include "support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

using namespace std::chrono_literals;

// Sorted because the order in which env prints its entries is not what the tests check.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// given replaces the whole environment, set and unset then change it, and seen is the expected
// result in any order.
struct EnvironmentRow {
    const char* name;
    Environment given;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    Environment seen;
};

class ReplacedEnvironment : public ::testing::TestWithParam<EnvironmentRow> {};

// Nothing of this process's environment reaches a child given one of its own.
TEST_P(ReplacedEnvironment, isAllTheChildSees) {
    const EnvironmentRow& row = GetParam();
    ChildProcess::Options options;
    options.environment = row.given;
    options.setEnvironment = row.set;
    options.unsetEnvironment = row.unset;
    // env itself is looked up on the PATH in row.given, so each row needs a PATH that leads to it.
    const FinishedProcess env = runToEnd("env", options);
    ASSERT_EQ(env.status, 0) << env.errors;
    Environment seen = row.seen;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(sortedLines(env.output), seen);
}

// In thenChanged, DROPPED=1 and CHANGED=old are left out of the base, then ADDED=yes and
// CHANGED=new are appended, which leaves three entries.
INSTANTIATE_TEST_SUITE_P(ChildProcess, ReplacedEnvironment,
                         ::testing::Values(EnvironmentRow{"asGiven",
                                                          {"PATH=/usr/bin:/bin", "ONLY=this"},
                                                          {},
                                                          {},
                                                          {"PATH=/usr/bin:/bin", "ONLY=this"}},
                                           EnvironmentRow{
                                               "thenChanged",
                                               {"PATH=/usr/bin:/bin", "DROPPED=1", "CHANGED=old"},
                                               {{"CHANGED", "new"}, {"ADDED", "yes"}},
                                               {"DROPPED"},
                                               {"PATH=/usr/bin:/bin", "CHANGED=new", "ADDED=yes"}}),
                         RowName());

TEST(ChildProcess, inheritsThisEnvironmentWithTheChanges) {
    FinishedProcess env;
    {
        ScopedEnvironment environment;
        environment.set("NUVEX_CHILD_KEPT", "kept");
        environment.set("NUVEX_CHILD_DROPPED", "dropped");
        ChildProcess::Options options;
        options.setEnvironment = {{"NUVEX_CHILD_ADDED", "added"}};
        options.unsetEnvironment = {"NUVEX_CHILD_DROPPED"};
        env = runToEnd("env", options);
    }
    ASSERT_EQ(env.status, 0) << env.errors;
    // The output also holds the rest of this process's environment, so single entries are searched
    // for. The line end in the text makes the value match to its last character.
    EXPECT_NE(env.output.find("NUVEX_CHILD_KEPT=kept\n"), std::string::npos) << env.output;
    EXPECT_NE(env.output.find("NUVEX_CHILD_ADDED=added\n"), std::string::npos) << env.output;
    // Searched without "=" or a value, so any trace of the name fails the test.
    EXPECT_EQ(env.output.find("NUVEX_CHILD_DROPPED"), std::string::npos) << env.output;
}

// A bare name is found on the child's PATH, even where this process's has
// no such program, and not on this process's PATH.
TEST(ChildProcess, looksUpABareNameOnTheChildsPath) {
    TemporaryDirectory folder;
    const std::filesystem::path probe = folder.path() / "nuvex-child-probe";
    writeFile(probe, "#!/bin/sh\necho found\n");
    // The lookup accepts only a file it may execute, so the script needs the owner's execute
    // permission.
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);

    ChildProcess::Options options;
    // /nowhere does not hold the probe, so the search has to go on to the second folder.
    options.environment = Environment{"PATH=/nowhere:" + folder.path().string()};
    const FinishedProcess found = runToEnd("nuvex-child-probe", options);
    EXPECT_EQ(found.status, 0) << found.errors;
    EXPECT_EQ(found.output, "found\n");

    // The folder "empty" is never made, so the lookup finds nothing and throws before a child is
    // started.
    options.environment = Environment{"PATH=" + (folder.path() / "empty").string()};
    EXPECT_THROW(runToEnd("env", options), std::runtime_error);
}

TEST(ChildProcess, readsItsInputTextThenTheEnd) {
    ChildProcess::Options options;
    // There is no line end after "lines", which shows that nothing is added to the text.
    options.standardInput = "two\nlines";
    EXPECT_EQ(runToEnd("cat", options).output, "two\nlines");
    // Without a text the child reads /dev/null, so cat ends at once instead of waiting for input.
    options.standardInput.reset();
    const FinishedProcess nothing = runToEnd("cat", options);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.output, "");
}

TEST(ChildProcess, givesLinesWhileTheChildRuns) {
    ChildProcess::Options options;
    // exec puts sleep in the shell's place, so the kill on destruction hits sleep itself and no
    // grandchild lives on for the minute.
    options.arguments = {"-c", "echo first; echo second; exec sleep 60"};
    ChildProcess child("sh", options);
    EXPECT_EQ(child.readLine(30s), "first");
    EXPECT_EQ(child.readLine(30s), "second");
    EXPECT_FALSE(child.waitForExit(0ms)) << "the lines came from a running child";
}

TEST(ChildProcess, givesNoLineWhenTheChildEndsWithoutOne) {
    ChildProcess::Options options;
    // printf writes no line end. readLine gives up when the child ends, well before the 60 s, and
    // the partial text is still there in standardOutput.
    options.arguments = {"-c", "printf part"};
    ChildProcess child("sh", options);
    EXPECT_EQ(child.readLine(60s), std::nullopt);
    EXPECT_EQ(child.standardOutput(), "part");
}

TEST(ChildProcess, isKilledAtTheLimit) {
    ChildProcess::Options options;
    options.arguments = {"60"};
    // After 200 ms runToEnd returns without a status; killing the child is left to the destructor.
    EXPECT_EQ(runToEnd("sleep", options, 200ms).status, std::nullopt);
}

// A test that ignores SIGPIPE for its own writes, as the keyring tests do:
// the child still ends on a broken pipe like any program.
TEST(ChildProcess, startsWithTheDefaultSigpipe) {
    // Tells from the text of /proc/self/status whether SIGPIPE is ignored. SigIgn is a hexadecimal
    // mask in which signal n has bit n - 1: SIGPIPE is 13 on Linux, so a mask of 1000 shifted
    // right by 12 gives 1. stoull skips the tab after the label.
    const auto ignored = [](const std::string& status) {
        const std::size_t at = status.find("SigIgn:");
        if (at == std::string::npos)
            throw std::runtime_error("no SigIgn in " + status);
        return (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
    };
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // Proves that the signal really is ignored here; otherwise the last check would pass without
    // testing anything.
    const bool ignoredHere = ignored(readFile("/proc/self/status"));
    ChildProcess::Options options;
    options.arguments = {"/proc/self/status"};
    const FinishedProcess child = runToEnd("cat", options);
    ::sigaction(SIGPIPE, &previous, nullptr);

    // Checked only after the previous handling is restored, because a failing ASSERT leaves the
    // test at once.
    ASSERT_TRUE(ignoredHere);
    ASSERT_EQ(child.status, 0) << child.errors;
    EXPECT_FALSE(ignored(child.output));
}

// endsOnItsOwnTerms says whether the shell gets to run its trap, seen by the file the trap writes.
struct StopRow {
    const char* name;
    std::chrono::milliseconds grace;
    bool endsOnItsOwnTerms;
};

class StopOnDestruction : public ::testing::TestWithParam<StopRow> {};

// A daemon given a grace period is asked to end and can clean up; any other
// child is killed outright.
TEST_P(StopOnDestruction, asksFirstOnlyWithAGracePeriod) {
    TemporaryDirectory folder;
    const std::filesystem::path mark = folder.path() / "ended";
    ChildProcess::Options options;
    // The argument after the -c script becomes $0, here the path of the mark. The shell runs a
    // trap between commands, so the short sleeps keep its answer to SIGTERM quick.
    options.arguments = {"-c",
                         "trap 'echo ended > \"$0\"; exit 0' TERM; echo ready;"
                         " while :; do sleep 0.05; done",
                         mark.string()};
    options.stopGrace = GetParam().grace;
    {
        ChildProcess daemon("sh", options);
        // "ready" is printed after the trap is set. A SIGTERM sent earlier would end the shell by
        // default and leave no mark.
        ASSERT_EQ(daemon.readLine(30s), "ready");
    }
    // The inner block has ended, so the destructor has already stopped the shell and the mark can
    // no longer appear.
    EXPECT_EQ(std::filesystem::exists(mark), GetParam().endsOnItsOwnTerms);
}

// The 10 s are an upper limit, as the destructor goes on once the shell has ended. With 0 ms it
// sends only SIGKILL, which no trap can catch.
INSTANTIATE_TEST_SUITE_P(ChildProcess, StopOnDestruction,
                         ::testing::Values(StopRow{"withGrace", 10s, true},
                                           StopRow{"withoutGrace", 0ms, false}),
                         RowName());

// Run only by the test below, in a process of its own: it fails after a
// child said why it ended, and a child that said nothing.
TEST(ChildProcess, DISABLED_failsAfterChildren) {
    ChildProcess::Options options;
    options.arguments = {"-c", "echo the reason of the first >&2; exit 3"};
    EXPECT_EQ(runToEnd("sh", options).status, 3);
    // This child writes nothing to standard error, so its destructor adds no report.
    options.arguments = {"-c", "exit 0"};
    EXPECT_EQ(runToEnd("sh", options).status, 0);
    ADD_FAILURE() << "failed on purpose";
}

TEST(ChildProcess, failedTestShowsWhatItsChildrenSaidOnStandardError) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing" : "passing");
        ChildProcess::Options options;
        // The filter keeps the new process to the named test; without it the run would come back
        // to this test and start itself again.
        options.arguments = {fails ? "--gtest_filter=ChildProcess.DISABLED_failsAfterChildren"
                                   : "--gtest_filter=ReplacedEnvironment*asGiven*",
                             "--gtest_also_run_disabled_tests"};
        // In the child, /proc/self/exe still names the running test binary when it is executed, so
        // this starts the same binary again.
        const FinishedProcess run = runToEnd("/proc/self/exe", options);
        const std::string both = run.output + run.errors;
        EXPECT_EQ(run.status, fails ? 1 : 0) << both;
        // The text follows the report the destructor builds: the status 3, then the child's line,
        // which already has its line end and gets no second one.
        const bool shown = both.find("ended with 3):\nthe reason of the first\n--- end of it") !=
                           std::string::npos;
        EXPECT_EQ(shown, fails) << both;
        EXPECT_EQ(both.find("ended with 0)"), std::string::npos) << both;
    }
}

} // namespace
