// The program as `cmake --install` lays it out: it finds its session helper
// in libexec/nuvex-updater/ beside its own folder, and the helper is not
// among the commands on PATH.
#include <gtest/gtest.h>

#include "keyring/SecretService.h"
#include "support/BotFolder.h"
#include "support/BuildTreeInstall.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

namespace {

TEST(InstalledProgram, FindsItsSessionHelper) {
    TemporaryDirectory prefix;
    const FinishedProcess installed = installBuildTree(prefix.path());
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
    EXPECT_TRUE(
        std::filesystem::exists(prefix.path() / "libexec/nuvex-updater/nuvex-updater-session"));
    EXPECT_FALSE(std::filesystem::exists(prefix.path() / "bin/nuvex-updater-session"));

    // A bus with no secret service: only the helper can tell.
    TemporaryDirectory root;
    SessionBus bus(root.path() / "bus");
    TemporaryDirectory bot;
    writeSettingsFile(bot.path() / "nuvex-updater.ini",
                      "[UpdateSource]\nHost=127.0.0.1\nPort=21\nUserName=installed\n");
    ChildProcess::Options forget;
    forget.arguments = {"--forget-password"};
    forget.environment = sessionEnvironment(root.path(), bus.address());
    forget.workingDirectory = bot.path();
    const FinishedProcess result = runToEnd((prefix.path() / "bin/nuvex-updater").string(), forget);
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_NE(result.errors.find("nothing provides org.freedesktop.secrets"), std::string::npos)
        << result.errors;
}

} // namespace
