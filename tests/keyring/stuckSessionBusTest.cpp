// Session buses that never answer: every store operation, in the terminal and
// in the check, gives up at its limit with a reason (the session helper gives
// up on the bus itself, and says so), and the folder is free again for the
// next check.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "core/Watchdog.h"
#include "keyring/FakeSessionBus.h"
#include "keyring/SecretService.h"
#include "keyring/SessionPasswordStore.h"
#include "session/SessionProtocol.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using Mode = FakeSessionBus::Mode;

// An unbounded call would wait for good, or fail after libdbus's own 25 s;
// this is long enough to see either.
constexpr auto stuckCommandLimit = 45s;

struct StuckBusRow {
    const char* name;
    Mode mode;
    const char* command; // a keyring_command mode, or "check" for the program
};

using test_rows::PrintTo;

class StuckSessionBus : public ::testing::TestWithParam<StuckBusRow> {
protected:
    void SetUp() override { bus_.emplace(root_.path() / "bus", GetParam().mode); }

    Environment environment() { return sessionEnvironment(root_.path(), bus_->address()); }

    ChildProcess::Options checkOptions(const std::filesystem::path& bot) {
        ChildProcess::Options options;
        options.arguments = {"--check"};
        options.environment = environment();
        options.workingDirectory = bot;
        return options;
    }

    TemporaryDirectory root_;
    std::optional<FakeSessionBus> bus_;
};

void expectGaveUp(const std::optional<int>& status, const std::string& errors,
                  const std::string& limit) {
    ASSERT_TRUE(status) << "still running after the test's limit: " << errors;
    EXPECT_EQ(*status, 1) << errors; // not 134, libdbus's abort
    EXPECT_NE(errors.find("the session bus does not answer within " + limit), std::string::npos)
        << errors;
}

TEST_P(StuckSessionBus, GivesUpAtTheLimitWithAReason) {
    const StuckBusRow& row = GetParam();
    if (std::string(row.command) != "check") {
        ChildProcess::Options options;
        options.arguments = {row.command, "nuvex", "ftp.example.org", "21", "1000"};
        options.environment = environment();
        options.standardInput = "never-sent-anywhere\n";
        const FinishedProcess result = runToEnd(NUVEX_KEYRING_COMMAND, options, stuckCommandLimit);
        expectGaveUp(result.status, result.errors, "1 s");
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.find("never-sent-anywhere"), std::string::npos) << result.errors;
        return;
    }

    // Two checks in one folder: the one that waits for the folder must get it
    // once the stuck one gave up, and then give up the same way.
    TemporaryDirectory bot;
    writeFile(bot.path() / "version.ver", "6.7\r\n");
    writeSettingsFile(bot.path() / "nuvex-updater.ini",
                      "[UpdateSource]\nHost=127.0.0.1\nPort=21\nUserName=nuvex\n");
    ChildProcess first(NUVEX_PROGRAM, checkOptions(bot.path()));
    ChildProcess second(NUVEX_PROGRAM, checkOptions(bot.path()));
    for (ChildProcess* check : {&first, &second}) {
        const std::optional<int> status = check->waitForExit(stuckCommandLimit);
        const std::string errors = check->standardError();
        expectGaveUp(status, errors,
                     std::to_string(session::sessionBusAnswerLimit.count() / 1000) + " s");
        EXPECT_EQ(errors.find("another update check is running"), std::string::npos) << errors;
        EXPECT_NE(check->standardOutput().find("Unknown"), std::string::npos)
            << check->standardOutput();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StuckSessionBus,
    ::testing::Values(StuckBusRow{"storeOnSilentBus", Mode::silent, "store"},
                      StuckBusRow{"forgetOnSilentBus", Mode::silent, "forget"},
                      StuckBusRow{"checkOnSilentBus", Mode::silent, "check"},
                      StuckBusRow{"storeOnFullBacklog", Mode::fullBacklog, "store"},
                      StuckBusRow{"forgetOnFullBacklog", Mode::fullBacklog, "forget"},
                      StuckBusRow{"checkOnFullBacklog", Mode::fullBacklog, "check"},
                      StuckBusRow{"storeWithoutHello", Mode::authenticatesOnly, "store"},
                      StuckBusRow{"forgetWithoutHello", Mode::authenticatesOnly, "forget"},
                      StuckBusRow{"checkWithoutHello", Mode::authenticatesOnly, "check"}),
    RowName());

class StuckSessionBusInProcess : public ::testing::TestWithParam<Mode> {};

// The window waits through its own wait: it must get control back again and
// again while the helper waits on the silent bus, or it stops painting.
TEST_P(StuckSessionBusInProcess, TheCallersWaitKeepsControl) {
    TemporaryDirectory root;
    FakeSessionBus bus(root.path() / "bus", GetParam());
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    int returnsToTheCaller = 0;
    SessionPasswordStore store(
        [&](const FinishedWithin& finishedWithin) {
            while (!finishedWithin(10ms))
                ++returnsToTheCaller;
        },
        1s);
    Status result = Status::ok();
    {
        // Ends the test program if the call never returns, rather than hang the suite.
        const Watchdog watchdog(std::chrono::steady_clock::now() + stuckCommandLimit, [] {
            std::fputs("the store call never returned\n", stderr);
            std::_Exit(1);
        });
        result = store.lookUp({"nuvex", "ftp.example.org", 21}).status();
    }
    EXPECT_EQ(result.kind(), Failure::passwordStore) << result.reason();
    EXPECT_NE(result.reason().find("the session bus does not answer within 1 s"), std::string::npos)
        << result.reason();
    EXPECT_GE(returnsToTheCaller, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, StuckSessionBusInProcess,
                         ::testing::Values(Mode::silent, Mode::fullBacklog,
                                           Mode::authenticatesOnly),
                         [](const auto& info) { return std::string(modeName(info.param)); });

} // namespace
