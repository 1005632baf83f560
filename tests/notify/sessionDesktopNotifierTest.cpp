// The desktop notification as the session helper sends it, to the recording
// notification service on a bus of the test's own: the body is escaped only
// for a server that reads markup, so both show the folder's name as it is.
#include "notify/SessionDesktopNotifier.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "notify/NotificationBus.h"
#include "notify/NotificationTexts.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

// The first string comes out as the version the bot has, the second as the one that can be
// downloaded. The second and third hold <, >, & and double quotes, which the markup row expects as
// entities.
const NewRelease release{"6.7", "6.8 <beta>", "/srv/bots/R&D \"one\""};

struct MarkupRow {
    const char* name;
    std::vector<std::string> capabilities;
    // The whole text the service must have recorded, so a missed or doubled escape fails the
    // comparison.
    std::string body;
};

class NotificationBody : public ::testing::TestWithParam<MarkupRow> {};

TEST_P(NotificationBody, ShowsTheTextAsItIs) {
    const MarkupRow& row = GetParam();
    TemporaryDirectory root;
    PrivateSessionBus bus(root.path() / "bus");
    RecordingNotificationService service(bus.address(), root.path() / "log", row.capabilities);
    // The notifier finds the bus through this variable, so bus, service and variable must all be
    // in place before notify is called. Destruction runs backwards, so the bus outlives the
    // service that sits on it.
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

    SessionDesktopNotifier notifier;
    const Status shown = notifier.notify(newReleaseMessage(release));
    ASSERT_TRUE(shown) << shown.reason();
    const std::vector<RecordedNotification> recorded = service.notifications();
    // The indexing below needs an entry to be there, and a second one would mean the message was
    // sent twice.
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].application, "nuvex-updater");
    EXPECT_EQ(recorded[0].icon, "nuvex-updater");
    EXPECT_EQ(recorded[0].summary, "Newer Version!");
    EXPECT_EQ(recorded[0].body, row.body);
}

// The capability body-markup decides: a server that lists only body and one that lists nothing
// both expect the raw text. With it, <beta> becomes &lt;beta&gt; and R&D becomes R&amp;D.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotificationBody,
    ::testing::Values(
        MarkupRow{"plainTextServer",
                  {"body"},
                  "Nuvex 6.8 <beta> can be downloaded. The bot in /srv/bots/R&D \"one\" has 6.7."},
        MarkupRow{"markupServer",
                  {"actions", "body", "body-markup"},
                  "Nuvex 6.8 &lt;beta&gt; can be downloaded. The bot in /srv/bots/R&amp;D "
                  "&quot;one&quot; has 6.7."},
        MarkupRow{"serverListingNothing",
                  {},
                  "Nuvex 6.8 <beta> can be downloaded. The bot in /srv/bots/R&D \"one\" has 6.7."}),
    RowName());

struct UnshownRow {
    const char* name;
    bool withBus;
    Failure kind;
    std::string reasonPart;
};

class NotificationNotShown : public ::testing::TestWithParam<UnshownRow> {};

TEST_P(NotificationNotShown, SaysWhy) {
    const UnshownRow& row = GetParam();
    TemporaryDirectory root;
    // Stays null in the row without a bus. Otherwise it is held out here so that the bus lives
    // beyond the if block, until the test ends.
    std::unique_ptr<PrivateSessionBus> bus;
    ScopedEnvironment environment;
    // A test run inside a desktop session inherits that session's address, and the first row could
    // then reach a real notification service.
    environment.unset("DBUS_SESSION_BUS_ADDRESS");
    if (row.withBus) {
        bus = std::make_unique<PrivateSessionBus>(root.path() / "bus");
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    const Status shown = SessionDesktopNotifier().notify(newReleaseMessage(release));
    EXPECT_EQ(shown.kind(), row.kind) << shown.reason();
    // Both rows expect the same kind of failure, so this text is what tells them apart.
    EXPECT_NE(shown.reason().find(row.reasonPart), std::string::npos) << shown.reason();
}

INSTANTIATE_TEST_SUITE_P(Rows, NotificationNotShown,
                         ::testing::Values(UnshownRow{"noSessionBus", false, Failure::noConnection,
                                                      "DBUS_SESSION_BUS_ADDRESS is not set"},
                                           UnshownRow{
                                               "noNotificationService", true, Failure::noConnection,
                                               "no notification service on the session bus"}),
                         RowName());

// A stand-in helper: the notifier gives it its limit for the bus and for the
// whole, and stops it, with a reason, should it stay silent past them.
class StandInHelper : public ::testing::Test {
protected:
    // Some address has to be set, since notify fails without one. Nothing needs to listen on it,
    // as the scripts below do not connect.
    void SetUp() override { environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"); }

    Status notifyThrough(const std::string& script) {
        const std::filesystem::path helper = folder_.path() / "helper";
        writeShellScript(helper, script);
        return SessionDesktopNotifier(std::chrono::seconds(1), helper)
            .notify(newReleaseMessage(release));
    }
    std::filesystem::path record() const { return folder_.path() / "record"; }

    ScopedEnvironment environment_;
    TemporaryDirectory folder_;
};

// printf reuses its format for each argument, so four arguments leave four fields, each closed by
// a bar. The limit of one second arrives twice, as 1000 milliseconds, and the line ok is the
// answer that makes the status a success.
TEST_F(StandInHelper, GetsTheLimitForTheBusAndTheWhole) {
    const Status shown =
        notifyThrough("printf '%s|' \"$@\" > '" + record().string() + "'\nprintf 'ok\\n'\n");
    ASSERT_TRUE(shown) << shown.reason();
    EXPECT_EQ(readFile(record()), "notify|" + std::to_string(::getpid()) + "|1000|1000|");
}

TEST_F(StandInHelper, SilentIsStoppedWithAReason) {
    // exec puts sleep in the shell's place, so the helper itself is what has to be stopped. The
    // reason names 3 s although the limit passed was 1 s: the notifier waits longer than the
    // limits it hands on.
    const Status shown = notifyThrough("exec sleep 600\n");
    EXPECT_EQ(shown.kind(), Failure::timedOut) << shown.reason();
    EXPECT_NE(shown.reason().find("/helper did not answer within 3 s and was stopped"),
              std::string::npos)
        << shown.reason();
}

} // namespace
