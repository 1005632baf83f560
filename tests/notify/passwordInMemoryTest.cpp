// What `nuvex-updater --check --notify` keeps of the password once its check
// is done: it lives on while its [Notify] command runs, and by then no copy
// may be left in its memory. Read as root, since the program is not dumpable.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/MappedFiles.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

TEST(PasswordInMemory, noCopyIsLeftWhileTheNotifyCommandRuns) {
    // Long enough that no other bytes of the process hold it by chance.
    const std::string password = "Tr4ce-" + std::to_string(::getpid()) + "-of-the-password";
    ASSERT_GT(countInWritableMemory(::getpid(), password).value_or(0), 0U)
        << "the scan finds no copy even in the test's own memory";

    FtpServer::Options serverOptions;
    serverOptions.password = password;
    serverOptions.versionFiles = {{"six8", "6.8\r\n"}};
    const FtpServer server(serverOptions);
    const TemporaryDirectory root;
    const std::filesystem::path bot = root.path() / "bot";
    std::filesystem::create_directories(bot);
    const std::filesystem::path started = root.path() / "started";
    const std::filesystem::path go = root.path() / "go";
    // It waits, within a bound, until the test has looked.
    const std::filesystem::path command = root.path() / "announce";
    writeShellScript(command, "touch '" + started.string() + "'\ni=0\nwhile [ ! -e '" +
                                  go.string() +
                                  "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
    writeBotFolder(bot, {.port = server.port(),
                         .userName = "six8",
                         .password = password,
                         .moreSections = "[Notify]\nCommand=" + command.string() + "\n"});

    ChildProcess check(NUVEX_PROGRAM,
                       notifyingCheckOptions(bot, root.path() / "home", root.path() / "state", ""));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(started); }, 30s))
        << check.standardError();
    const std::optional<std::size_t> copies = countInWritableMemory(check.pid(), password);
    writeFile(go, "");
    EXPECT_EQ(check.waitForExit(30s), 100) << check.standardError();
    if (!copies)
        GTEST_SKIP() << "the check's memory cannot be read here: it is not dumpable, so only "
                        "root with CAP_SYS_PTRACE may read it";
    EXPECT_EQ(*copies, 0U) << "copies of the password in the check's memory";
}

} // namespace
