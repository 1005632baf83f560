// The user units the package installs, as systemd itself reads them.
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BuildTreeInstall.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

namespace {

// The service is made from its .in at configure time, naming the installed
// program; the timer is installed as it is.
const std::filesystem::path service =
    std::filesystem::path(NUVEX_SYSTEMD_BUILT_UNITS) / "nuvex-updater-check@.service";
const std::filesystem::path timer =
    std::filesystem::path(NUVEX_SYSTEMD_UNITS) / "nuvex-updater-check@.timer";
const std::string installedExecStart =
    std::string("\nExecStart=") + NUVEX_INSTALL_BINDIR + "/nuvex-updater --check --notify\n";

// Above this the unit counts as exposed: each sandbox setting given up costs
// a few tenths, so this leaves room for an override or two of a user's, not
// for dropping the sandbox.
constexpr double exposureLimit = 4.0;

const char* const systemdAnalyze = "/usr/bin/systemd-analyze";

TEST(SystemdUnits, installIntoTheUserUnitFolder) {
    TemporaryDirectory prefix;
    const FinishedProcess installed = installBuildTree(prefix.path());
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
    const std::filesystem::path units = prefix.path() / "lib/systemd/user";
    EXPECT_EQ(readFile(units / service.filename()), readFile(service));
    EXPECT_EQ(readFile(units / timer.filename()), readFile(timer));
}

// A bare name would run whichever nuvex-updater comes first on the user
// manager's PATH, such as an old one in /usr/local/bin.
TEST(SystemdUnits, serviceRunsTheInstalledProgram) {
    ASSERT_EQ(NUVEX_INSTALL_BINDIR[0], '/');
    const std::string text = readFile(service);
    EXPECT_NE(text.find(installedExecStart), std::string::npos) << text;
    EXPECT_EQ(text.find('@' + std::string("NUVEX")), std::string::npos) << text;
}

class SystemdAnalyze : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(systemdAnalyze, X_OK) != 0)
            GTEST_SKIP() << "needs systemd-analyze (package systemd)";
        // The user manager's view wants a runtime folder, which a test run
        // over ssh or as root may not have.
        std::filesystem::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        writeCopies();
    }

    std::filesystem::path runtime() const { return folder_.path() / "runtime"; }
    std::filesystem::path copy(const std::filesystem::path& unit) const {
        return folder_.path() / "units" / unit.filename();
    }

    // systemd-analyze wants the program where ExecStart names it, so the
    // copies it reads name the built one; the rest is the units as installed.
    void writeCopies() const {
        std::filesystem::create_directories(folder_.path() / "units");
        std::string text = readFile(service);
        const std::size_t at = text.find(installedExecStart);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, installedExecStart.size(),
                     std::string("\nExecStart=") + NUVEX_PROGRAM + " --check --notify\n");
        writeFile(copy(service), text);
        writeFile(copy(timer), readFile(timer));
    }

    FinishedProcess analyze(std::vector<std::string> arguments) const {
        ChildProcess::Options options;
        options.arguments = std::move(arguments);
        options.setEnvironment = {{"XDG_RUNTIME_DIR", runtime().string()}};
        return runToEnd(systemdAnalyze, options);
    }

    TemporaryDirectory folder_;
};

TEST_F(SystemdAnalyze, unitsPassVerify) {
    const FinishedProcess verified =
        analyze({"verify", "--user", "--man=no", copy(service).string(), copy(timer).string()});
    EXPECT_EQ(verified.status, 0) << verified.errors;
    // Warnings (an unknown key, a bad value) leave the status at 0.
    EXPECT_EQ(verified.errors.find("nuvex-updater-check"), std::string::npos) << verified.errors;
}

// The check needs the network, its bot folder and its record, the session
// bus and the user's command; the rest of the machine is closed to it.
TEST_F(SystemdAnalyze, serviceIsSandboxed) {
    const FinishedProcess rated =
        analyze({"security", "--offline=true", "--user", "--no-pager", copy(service).string()});
    if (rated.status != 0 && rated.errors.find("--offline") != std::string::npos)
        GTEST_SKIP() << "this systemd-analyze cannot rate a unit file offline: " << rated.errors;
    ASSERT_EQ(rated.status, 0) << rated.errors;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(rated.output, level,
                                  std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        << rated.output << rated.errors;
    EXPECT_LE(std::stod(level[1].str()), exposureLimit) << rated.output;
}

} // namespace
