// The window's copy, newestversion.ver, written where the system refuses the
// bytes: the reason names the file, its folder and the system's words, and
// no partial copy is left. Run by fetch_version_once, one GET and Close as
// the window does them, in a folder whose limits the row sets.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

struct WriteFailureCase {
    const char* name;
    bool needsMountNamespace;
    // Run by sh -c with the folder as $0 and the fetch as "$@"; it prints
    // what the fetch left in the folder on its last line.
    const char* script;
    const char* systemWords;
};

FtpServer::Options oneFile() {
    FtpServer::Options options;
    options.versionFiles = {{"six8", "6.8\r\n"}};
    return options;
}

class LocalWriteFailure : public SharedFtpServer<oneFile>,
                          public ::testing::WithParamInterface<WriteFailureCase> {
protected:
    TemporaryDirectory folder_;
};

TEST_P(LocalWriteFailure, namesTheFileItsFolderAndTheSystemsReason) {
    const WriteFailureCase& row = GetParam();
    if (row.needsMountNamespace) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a full file system needs root";
        ChildProcess::Options probe;
        probe.arguments = {"-m", "--propagation", "private", "true"};
        const FinishedProcess made = runToEnd("/usr/bin/unshare", probe);
        if (made.status != 0)
            GTEST_SKIP() << "no mount namespace here: " << made.errors;
    }
    const std::string folder = std::filesystem::canonical(folder_.path()).string();
    ChildProcess::Options options;
    options.workingDirectory = folder;
    options.arguments = {"-c",        row.script,
                         folder,      NUVEX_FETCH_ONCE,
                         "127.0.0.1", std::to_string(server->port()),
                         "six8",      server->password(),
                         "10"};
    const std::string shell = "/bin/sh";
    const FinishedProcess finished =
        row.needsMountNamespace
            ? [&] {
                  options.arguments.insert(options.arguments.begin(),
                                           {"-m", "--propagation", "private", shell});
                  return runToEnd("/usr/bin/unshare", options);
              }()
            : runToEnd(shell, options);

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.output << finished.errors;
    const std::string reason =
        "cannot write newestversion.ver in " + folder + ": " + row.systemWords + "\n";
    EXPECT_NE(finished.output.find(reason), std::string::npos) << finished.output;
    EXPECT_TRUE(finished.output.ends_with("\nleft:\n") ||
                finished.output.ends_with("\nleft: filler\n"))
        << "a partial copy stayed: " << finished.output;
    EXPECT_EQ(listDirectory(folder_.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, LocalWriteFailure,
    ::testing::Values(
        // A tmpfs of one page, filled, in a mount namespace that ends with it.
        WriteFailureCase{"fullFileSystem", true,
                         "mount -t tmpfs -o size=4k tmpfs \"$0\" && cd \"$0\" && "
                         "head -c 4096 /dev/zero > filler && \"$@\"; status=$?; "
                         "echo left: $(ls -A); exit $status",
                         "No space left on device"},
        // Any user may set this one; with SIGXFSZ ignored the write fails
        // instead. The fetch's own output goes through a pipe, as no file
        // may grow under it.
        WriteFailureCase{"fileSizeLimit", false,
                         "trap '' XFSZ; said=$(ulimit -f 0 && exec \"$@\"); status=$?; "
                         "echo \"$said\"; echo left: $(ls -A); exit $status",
                         "File too large"}),
    RowName());

} // namespace
