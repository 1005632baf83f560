// The session helper keeps the limits it is given: a bus, a secret store or a
// notification service that never answers gets the helper's own answer at
// its limit, naming what kept it waiting, and the helper ends by itself.
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keyring/FakeSessionBus.h"
#include "keyring/SecretService.h"
#include "session/SessionProtocol.h"
#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using test_rows::PrintTo;

// What keeps the helper waiting: a bus stuck as FakeSessionBus's mode, or a
// service on a bus that answers, holding its name without ever answering.
struct Silence {
    // When set, it decides the row and silentService is not looked at.
    std::optional<FakeSessionBus::Mode> stuckBus;
    // Must be set when stuckBus is not, because the test makes a string of it.
    const char* silentService = nullptr;
};

struct LimitRow {
    const char* name;
    Silence silence;
    std::vector<std::string> arguments; // the operation and the two limits, in ms
    std::string input;
    std::string answer;
};

class SessionHelperLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(SessionHelperLimits, AnswersItselfAtItsLimit) {
    const LimitRow& row = GetParam();
    TemporaryDirectory root;
    // Only the objects the row needs are made. They go in reverse order, so the silent service
    // ends before its bus, and both before the folder that holds the socket.
    std::optional<FakeSessionBus> stuckBus;
    std::optional<SessionBus> bus;
    std::optional<ChildProcess> silentService;
    std::string address;
    if (row.silence.stuckBus) {
        stuckBus.emplace(root.path() / "bus", *row.silence.stuckBus);
        address = stuckBus->address();
    } else {
        bus.emplace(root.path() / "bus");
        address = bus->address();
        ChildProcess::Options hold;
        // The command takes the name and then stops itself, so the bus keeps the name as owned and
        // calls to it stay unanswered.
        hold.arguments = {"hold-name", row.silence.silentService};
        hold.environment = sessionEnvironment(root.path(), address);
        hold.stopGrace = 10s;
        silentService.emplace(NUVEX_KEYRING_COMMAND, hold);
        // "ready" is printed only once the name is taken. A helper started sooner could find no
        // service there and give a different answer.
        ASSERT_EQ(silentService->readLine(30s), "ready") << silentService->standardError();
    }
    ChildProcess::Options options;
    // The process id goes between the operation and the limits. It must be that of the process
    // starting the helper, which ends without an answer if its parent is another.
    options.arguments = {row.arguments[0], std::to_string(::getpid()), row.arguments[1],
                         row.arguments[2]};
    options.environment = sessionEnvironment(root.path(), address);
    options.standardInput = row.input;
    // Half of the 60000 ms that the store rows on a stuck bus allow in all, so a helper that
    // waited for the whole limit there would not be done in time.
    const FinishedProcess result = runToEnd(NUVEX_SESSION_HELPER, options, 30s);
    EXPECT_EQ(result.status, 0) << result.errors; // it ended itself, with its answer
    // Compared whole, so neither a second answer nor a trailing line end would pass.
    EXPECT_EQ(result.output, row.answer);
}

const std::string entry = session::joinFields({"nuvex@127.0.0.1:21"});
const std::string storeInput = session::joinFields({"nuvex@127.0.0.1:21", "a password"});
const std::string notifyInput = session::joinFields({"nuvex-updater", "Newer Version!", "6.8"});

// The same silence is told in two ways: a store operation fails as passwordStore, a notification
// as timedOut, each with wording of its own.
const std::string busSilentForStore =
    "fail passwordStore\nthe session bus does not answer within 1 s";
const std::string busSilentForNotify = "fail timedOut\nthe session bus did not answer within 1 s";

// The limit named in the answer tells which one ran out. On a stuck bus it is the first: 1000 of
// 1000 and 60000 gives "1 s". With a silent service the bus answers, so it is the second:
// lookUpInSilentStore has 5000 and 1000 and says "1 s", and forgetInSilentStore has 1000 and 1500
// and says "1500 ms", as that is no whole number of seconds.
INSTANTIATE_TEST_SUITE_P(
    Rows, SessionHelperLimits,
    ::testing::Values(
        LimitRow{"lookUpOnSilentBus",
                 {FakeSessionBus::Mode::silent},
                 {"lookup", "1000", "60000"},
                 entry,
                 busSilentForStore},
        LimitRow{"storeOnFullBacklog",
                 {FakeSessionBus::Mode::fullBacklog},
                 {"store", "1000", "60000"},
                 storeInput,
                 busSilentForStore},
        LimitRow{"availableWithoutHello",
                 {FakeSessionBus::Mode::authenticatesOnly},
                 {"available", "1000", "60000"},
                 entry,
                 busSilentForStore},
        LimitRow{"notifyOnSilentBus",
                 {FakeSessionBus::Mode::silent},
                 {"notify", "1000", "1000"},
                 notifyInput,
                 busSilentForNotify},
        LimitRow{"notifyWithoutHello",
                 {FakeSessionBus::Mode::authenticatesOnly},
                 {"notify", "1000", "1000"},
                 notifyInput,
                 busSilentForNotify},
        LimitRow{"lookUpInSilentStore",
                 {std::nullopt, "org.freedesktop.secrets"},
                 {"lookup", "5000", "1000"},
                 entry,
                 "fail passwordStore\nthe secret store did not answer within 1 s"},
        LimitRow{"forgetInSilentStore",
                 {std::nullopt, "org.freedesktop.secrets"},
                 {"forget", "1000", "1500"},
                 entry,
                 "fail passwordStore\nthe secret store did not answer within 1500 ms"},
        LimitRow{"notifySilentService",
                 {std::nullopt, "org.freedesktop.Notifications"},
                 {"notify", "1000", "1000"},
                 notifyInput,
                 "fail timedOut\nthe notification service did not answer within 1 s"}),
    RowName());

} // namespace
