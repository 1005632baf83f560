// The user units the package installs, as systemd itself reads them.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

namespace {

const char* const unitNames[] = {"nuvex-updater-check@.service", "nuvex-updater-check@.timer"};

TEST(SystemdUnits, installIntoTheUserUnitFolder) {
    TemporaryDirectory prefix;
    ChildProcess::Options install;
    install.arguments = {"--install", NUVEX_BUILD_DIR, "--prefix", prefix.path().string()};
    const FinishedProcess installed = runToEnd(NUVEX_CMAKE, install);
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
    for (const char* unit : unitNames)
        EXPECT_EQ(readFile(prefix.path() / "lib/systemd/user" / unit),
                  readFile(std::filesystem::path(NUVEX_SYSTEMD_UNITS) / unit));
}

// systemd-analyze wants the program where ExecStart names it, so the copies
// it checks name the built one; the rest is the units as shipped.
TEST(SystemdUnits, passSystemdAnalyzeVerify) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "needs systemd-analyze (package systemd)";
    TemporaryDirectory copies;
    std::vector<std::string> arguments{"verify", "--man=no"};
    for (const char* unit : unitNames) {
        std::string text = readFile(std::filesystem::path(NUVEX_SYSTEMD_UNITS) / unit);
        const std::string bare = "\nExecStart=nuvex-updater ";
        if (const std::size_t at = text.find(bare); at != std::string::npos)
            text.replace(at, bare.size(), std::string("\nExecStart=") + NUVEX_PROGRAM + " ");
        else
            EXPECT_EQ(std::string(unit).find(".service"), std::string::npos)
                << "no ExecStart=nuvex-updater in " << unit;
        writeFile(copies.path() / unit, text);
        arguments.push_back((copies.path() / unit).string());
    }
    ChildProcess::Options verify;
    verify.arguments = arguments;
    const FinishedProcess verified = runToEnd("/usr/bin/systemd-analyze", verify);
    EXPECT_EQ(verified.status, 0) << verified.errors;
    // Warnings (an unknown key, a bad value) leave the status at 0.
    EXPECT_EQ(verified.errors.find("nuvex-updater-check"), std::string::npos) << verified.errors;
}

} // namespace
