// The session helper itself, started as the program starts it: what it does
// with input it does not take, and that its memory, which holds the password,
// is closed to the user's other processes and to core files.
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using test_rows::PrintTo;

struct RefusedRow {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string output;
};

class SessionHelperRefuses : public ::testing::TestWithParam<RefusedRow> {};

// None of these gets as far as the bus: the environment names none.
TEST_P(SessionHelperRefuses, WithoutTouchingTheBus) {
    const RefusedRow& row = GetParam();
    ChildProcess::Options options;
    options.arguments = row.arguments;
    options.environment = Environment{"LC_ALL=C.UTF-8"};
    options.standardInput = row.input;
    const FinishedProcess result = runToEnd(NUVEX_SESSION_HELPER, options, 30s);
    EXPECT_EQ(result.status, row.status) << result.errors;
    EXPECT_EQ(result.output, row.output);
}

// The program's process id, as the helper's second argument: here, the test's.
const std::string parent = std::to_string(::getpid());

const std::string notUnderstood =
    "fail other\nthe session helper was given input it does not understand";

// The limits it is given: the bus's, then the whole operation's.
const std::string bus = "5000";
const std::string whole = "60000";

INSTANTIATE_TEST_SUITE_P(
    Rows, SessionHelperRefuses,
    ::testing::Values(
        RefusedRow{"noOperation", {}, "", 2, ""},
        RefusedRow{"noProcessId", {"lookup"}, std::string("key\0", 4), 2, ""},
        RefusedRow{"noLimits", {"lookup", parent}, std::string("key\0", 4), 2, ""},
        RefusedRow{"noWholeLimit", {"lookup", parent, bus}, std::string("key\0", 4), 2, ""},
        RefusedRow{"zeroBusLimit", {"lookup", parent, "0", whole}, std::string("key\0", 4), 2, ""},
        RefusedRow{
            "limitNotANumber", {"lookup", parent, bus, "60 s"}, std::string("key\0", 4), 2, ""},
        RefusedRow{
            "negativeLimit", {"lookup", parent, "-5", whole}, std::string("key\0", 4), 2, ""},
        RefusedRow{
            "limitOfAYear", {"lookup", parent, bus, "31536000000"}, std::string("key\0", 4), 2, ""},
        RefusedRow{
            "unknownOperation", {"erase-all", parent, bus, whole}, std::string("key\0", 4), 2, ""},
        RefusedRow{"twoOperations",
                   {"lookup", "store", parent, bus, whole},
                   std::string("key\0", 4),
                   2,
                   ""},
        RefusedRow{"missingField",
                   {"store", parent, bus, whole},
                   std::string("key\0", 4),
                   0,
                   notUnderstood},
        RefusedRow{"extraField",
                   {"lookup", parent, bus, whole},
                   std::string("key\0more\0", 9),
                   0,
                   notUnderstood},
        RefusedRow{"unendedField", {"lookup", parent, bus, whole}, "key", 0, notUnderstood},
        RefusedRow{"tooMuchInput",
                   {"lookup", parent, bus, whole},
                   std::string(70000, 'k') + '\0',
                   0,
                   notUnderstood},
        RefusedRow{"emptyPassword",
                   {"store", parent, bus, whole},
                   std::string("key\0\0", 5),
                   0,
                   "fail passwordStore\nan empty password is not stored"},
        RefusedRow{"passwordNotUtf8",
                   {"store", parent, bus, whole},
                   std::string("key\0bad\xFF\0", 9),
                   0,
                   "fail passwordStore\nthe password is not valid UTF-8 text"}),
    RowName());

// The kernel hands /proc/PID/mem of a process that is not dumpable to root: the
// user's other processes cannot read its memory, and it leaves no core file.
// Run as root, the helper runs as nobody to tell the two apart.
TEST(SessionHelper, IsNotDumpable) {
    const bool root = ::getuid() == 0;
    std::string program = NUVEX_SESSION_HELPER;
    ChildProcess::Options options;
    options.arguments = {"store", parent, bus, whole};
    if (root) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "as root this needs setpriv to run the helper as another user";
        options.arguments = {"--reuid=65534",
                             "--regid=65534",
                             "--clear-groups",
                             program,
                             "store",
                             parent,
                             bus,
                             whole};
        program = "/usr/bin/setpriv";
    }
    options.environment = Environment{"LC_ALL=C.UTF-8"};
    options.holdInputOpen = true; // it waits for its input
    ChildProcess helper(program, options);
    const std::filesystem::path proc = "/proc/" + std::to_string(helper.pid());
    // comm is the helper's once setpriv has given way to it.
    const auto isTheHelper = [&] { return readFile(proc / "comm") == "nuvex-updater-s\n"; };
    // Reaped at once when it ends: a zombie's files would still carry its uid.
    const auto ended = [&] { return helper.waitForExit(0ms).has_value(); };
    struct stat info {};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::filesystem::path memory = proc / "mem";
    while (!ended() && !(::stat(memory.c_str(), &info) == 0 && isTheHelper() && info.st_uid == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const bool helperRan = isTheHelper();
    // Judged only if it still runs, waiting for its input, after it was read.
    if (ended() && root)
        GTEST_SKIP() << "the helper does not run as nobody here (is its folder closed to "
                        "other users?): "
                     << helper.standardError();
    ASSERT_FALSE(ended()) << "the helper ended before its input: " << helper.standardError();
    ASSERT_TRUE(helperRan) << readFile(proc / "comm");
    EXPECT_EQ(info.st_uid, 0U) << "its memory is open to its user";
}

// A program that died before its helper asked to be ended with it sends no
// signal: the helper finds another parent than the process it was told of and
// ends at once, without reading its input or touching the bus.
TEST(SessionHelper, EndsAtOnceWhenItsProgramIsGone) {
    ChildProcess::Options options;
    options.environment = Environment{"LC_ALL=C.UTF-8"};
    options.standardInput = std::string("key\0", 4);
    for (const bool toldItsParent : {true, false}) {
        SCOPED_TRACE(toldItsParent ? "its parent" : "another process");
        // Another process: the test's own parent, alive but not the helper's.
        options.arguments = {"forget", toldItsParent ? parent : std::to_string(::getppid()), bus,
                             whole};
        const FinishedProcess result = runToEnd(NUVEX_SESSION_HELPER, options, 30s);
        if (toldItsParent) {
            EXPECT_EQ(result.status, 0) << result.errors;
            EXPECT_TRUE(result.output.starts_with("fail ")) << result.output;
        } else {
            EXPECT_EQ(result.status, 128 + SIGKILL) << result.errors;
            EXPECT_EQ(result.output, "");
        }
    }
}

} // namespace
