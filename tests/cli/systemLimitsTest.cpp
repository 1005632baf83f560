// `nuvex-updater --check` under limits of the system that refuse it threads
// or memory, as prlimit(1) sets them: it ends with its verdict, or with a
// reason line that names the limit and status 1, never by std::terminate, and
// leaves the bot folder as it was.
#include <sys/types.h>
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// A user no process on the machine runs as: under a limit of N processes its
// check may start N - 1 threads. Root is held to no such limit.
constexpr uid_t loneUser = 1999999999;

FtpServer::Options limitServer() {
    FtpServer::Options options;
    options.versionFiles = {{"six8", "6.8\r\n"}};
    return options;
}

const std::string untouchedBot = "nuvex-updater.ini version.ver";

class SystemLimits : public SharedFtpServer<limitServer> {
protected:
    void SetUp() override {
        writeBotFolder(
            bot_.path(),
            {.port = server->port(), .userName = "six8", .password = server->password()});
    }

    // The check under prlimit's `limit`, as `user` when one is given.
    FinishedProcess checkUnder(const std::string& limit, std::optional<uid_t> user = {}) const {
        ChildProcess::Options options = terminalCheckOptions(bot_.path(), runtime_.path(), {});
        // LeakSanitizer's search at exit runs on a thread of its own, which a
        // limit on processes refuses as well.
        if (addressSanitizer)
            options.setEnvironment["ASAN_OPTIONS"] = "detect_leaks=0";
        std::string program = "/usr/bin/prlimit";
        if (user) {
            program = "/usr/bin/setpriv";
            const std::string id = std::to_string(*user);
            options.arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                 "/usr/bin/prlimit"};
        }
        options.arguments.insert(options.arguments.end(), {limit, "--", NUVEX_PROGRAM, "--check"});
        return runToEnd(program, options);
    }

    TemporaryDirectory bot_;
    TemporaryDirectory runtime_;
};

// The reason is the last line on standard error, and it names a limit to raise.
void expectReasonLine(const std::string& errors) {
    EXPECT_EQ(errors.find("terminate"), std::string::npos) << errors;
    ASSERT_TRUE(errors.ends_with("\n")) << errors;
    const std::size_t start = errors.rfind('\n', errors.size() - 2) + 1;
    const std::string last = errors.substr(start);
    EXPECT_TRUE(last.starts_with("nuvex-updater: ")) << errors;
    EXPECT_NE(last.find("ulimit -"), std::string::npos) << errors;
}

struct ProcessLimitCase {
    const char* name;
    int processes; // the user's, threads included
    int status;
    std::string printed; // on standard output
    std::string reason;  // the line on standard error; empty: none
};

class ProcessLimit : public SystemLimits, public ::testing::WithParamInterface<ProcessLimitCase> {};

TEST_P(ProcessLimit, endsInAVerdictOrAReasonLine) {
    const ProcessLimitCase& row = GetParam();
    if (::access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit(1) here";
    std::optional<uid_t> user;
    if (::geteuid() == 0) {
        // Root is held to no limit on processes: the check runs as another.
        // One of its own for each row and each test process: the limit
        // counts every process of the user, and rows, or whole suites, may
        // run at the same time.
        user = loneUser - static_cast<uid_t>(::getpid()) * 4 - static_cast<uid_t>(row.processes);
        ChildProcess::Options probe;
        const std::string id = std::to_string(*user);
        // The program itself, as that user: a build tree in a folder closed to
        // others (mktemp -d, /root) cannot be run by anyone else.
        probe.arguments = {
            "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/prlimit", "--",
            NUVEX_PROGRAM,   "--version"};
        const FinishedProcess became = runToEnd("/usr/bin/setpriv", probe);
        if (became.status != 0)
            GTEST_SKIP() << "root is held to no limit on processes, and the program cannot run "
                            "as another user here: "
                         << became.errors;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(bot_.path()))
            ASSERT_EQ(::chown(entry.path().c_str(), *user, *user), 0);
        ASSERT_EQ(::chown(bot_.path().c_str(), *user, *user), 0);
    } else if (row.processes > 1) {
        GTEST_SKIP() << "this user runs other processes, so a limit of " << row.processes
                     << " leaves its check no thread at all; run as root for this row";
    }

    const FinishedProcess finished = checkUnder("--nproc=" + std::to_string(row.processes), user);
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.errors;
    EXPECT_NE(finished.output.find(row.printed), std::string::npos) << finished.output;
    if (row.reason.empty()) {
        EXPECT_EQ(finished.errors, "");
    } else {
        EXPECT_NE(finished.errors.find(row.reason), std::string::npos) << finished.errors;
        expectReasonLine(finished.errors);
    }
    EXPECT_EQ(listDirectory(bot_.path()), untouchedBot);
    EXPECT_EQ(listDirectory(runtime_.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    SystemLimits, ProcessLimit,
    ::testing::Values(
        ProcessLimitCase{
            "noThreadForTheDownload", 1, 1,
            "[Unknown!] Unable to determine the version number of Nuvex on the server.",
            "nuvex-updater: update check failed: cannot start the download: the "
            "system refused a thread (Resource temporarily unavailable); raise the "
            "limit on processes (ulimit -u) or on memory (ulimit -v)\n"},
        // The verdict is out before the goodbye wants its thread.
        ProcessLimitCase{"noThreadForTheGoodbye", 2, 100,
                         "The most current version of Nuvex is..... 6.8\n[Newer Version!]", ""}),
    RowName());

// From ample down to too little for the program to be loaded, wherever the
// limit strikes: a thread's stack, the worker's memory, libcurl's, the check's,
// and, just above the least the program loads with, the first allocations,
// which leave not even room for an exception.
TEST_F(SystemLimits, everyAddressSpaceLimitEndsInAVerdictOrAReasonLine) {
    if (addressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves its shadow memory before main: a limit on the "
                        "address space stops the program before it starts";
    if (::access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit(1) here";
    int stoppedByTheLimit = 0;
    // False when the limit leaves too little to load the program at all.
    const auto checkWithin = [&](long kib) {
        SCOPED_TRACE(std::to_string(kib) + " KiB of address space");
        const FinishedProcess finished = checkUnder("--as=" + std::to_string(kib * 1024));
        EXPECT_TRUE(finished.status) << "did not end";
        if (!finished.status)
            return true;
        // The loader's own failure, before the program runs ("error while
        // loading shared libraries", "cannot allocate TLS data structures").
        if (*finished.status == 127 && !finished.errors.starts_with("nuvex-updater: ") &&
            finished.errors.find("\nnuvex-updater: ") == std::string::npos)
            return false;
        EXPECT_EQ(listDirectory(bot_.path()), untouchedBot);
        EXPECT_EQ(listDirectory(runtime_.path()), "");
        if (*finished.status == 100) {
            EXPECT_NE(finished.output.find("[Newer Version!]"), std::string::npos)
                << finished.output;
            return true;
        }
        EXPECT_EQ(*finished.status, 1) << finished.errors;
        ++stoppedByTheLimit;
        expectReasonLine(finished.errors);
        return true;
    };
    long least = 8 * 1024;
    for (long kib = 64 * 1024; kib >= 8 * 1024; kib -= 512) {
        if (!checkWithin(kib)) {
            least = kib;
            break;
        }
    }
    for (long kib = least + 2048; kib > least; kib -= 32)
        checkWithin(kib);
    EXPECT_GT(stoppedByTheLimit, 0) << "no limit of the sweep stopped the check";
}

} // namespace
