// `nuvex-updater --check --notify` when its checks keep failing: the built
// program against the real FTP server on 127.0.0.1, a recording notification
// service on a session bus of the test's own, and a [Notify] command that
// records its arguments. The record's own time stands in for the clock: a
// streak that began a day ago is a record that says so.
#include <algorithm>
#include <ctime>
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/PercentEscapes.h"
#include "notify/FailureStreak.h"
#include "notify/NotificationBus.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

constexpr std::time_t hour = 60 * 60;

// A check that works finds 6.8, as installed; one that fails finds no file.
enum class Check { fails, works };

struct StreakCase {
    const char* name;
    std::optional<std::time_t> age{}; // of the streak recorded before; none: no record
    bool told = false;                // whether that streak was announced
    std::vector<Check> checks;
    bool tellFailures = true;             // [Notify] TellFailures = yes beside the Command
    std::vector<std::string> summaries{}; // of the notifications, in order
    // The start of each run's "$#|arguments|..." line, in order.
    std::vector<std::string> commandRuns{};
    std::optional<bool> toldAtTheEnd{}; // the record's Told at the end; none: no record
    bool withBus = true;                // else no session bus, as on a server
    std::string errorsHold{};           // on standard error, all checks together
};

FtpServer::Options streakServer() {
    FtpServer::Options options;
    options.password = "Sw0rdfish-streak";
    options.versionFiles = {{"six8", "6.8\r\n"}};
    options.accountsWithoutFile = {"nofile"};
    return options;
}

class FailingChecks : public SharedFtpServer<streakServer>,
                      public ::testing::WithParamInterface<StreakCase> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bot());
        writeFile(bot() / "version.ver", "6.8\r\n");
        // The test finds the record where the program keeps it.
        environment_.set("XDG_STATE_HOME", state().string());
        const Result<std::filesystem::path> record = failureStreakFile(bot());
        ASSERT_TRUE(record);
        record_ = *record;
        writeShellScript(command(), "printf '%s' \"$#\" >> '" + runs().string() +
                                        "'\nprintf '|%s' \"$@\" >> '" + runs().string() +
                                        "'\necho >> '" + runs().string() + "'\n");
    }

    std::filesystem::path bot() const { return root_.path() / "bot"; }
    std::filesystem::path state() const { return root_.path() / "state"; }
    std::filesystem::path runs() const { return root_.path() / "runs"; }
    std::filesystem::path command() const { return root_.path() / "tell"; }

    void setCheck(Check check, bool tellFailures, std::optional<int> port = std::nullopt) {
        writeSettingsFile(
            bot() / "nuvex-updater.ini",
            settingsText({.port = port.value_or(server->port()),
                          .userName = check == Check::works ? "six8" : "nofile",
                          .password = server->password(),
                          .moreSections = "[Notify]\nCommand=" + command().string() + "\n" +
                                          (tellFailures ? "TellFailures=yes\n" : "")}));
    }

    // A user's session with no display; the bus only when given.
    ChildProcess::Options checkOptions(const std::string& busAddress) const {
        return notifyingCheckOptions(bot(), root_.path() / "home", state(), busAddress);
    }

    std::optional<FailureStreak> recorded() const {
        const Result<std::optional<FailureStreak>> streak = readFailureStreak(record_, bot());
        EXPECT_TRUE(streak) << streak.status().reason();
        return streak ? *streak : std::nullopt;
    }

    TemporaryDirectory root_;
    ScopedEnvironment environment_;
    std::filesystem::path record_;
};

TEST_P(FailingChecks, areAnnouncedOnceADayLongStreak) {
    const StreakCase& row = GetParam();
    if (row.age) {
        ASSERT_TRUE(writeFailureStreak(record_, bot(), {std::time(nullptr) - *row.age, row.told}));
    }
    PrivateSessionBus bus(root_.path() / "bus");
    RecordingNotificationService service(bus.address(), root_.path() / "notifications");
    const ChildProcess::Options options = checkOptions(row.withBus ? bus.address() : "");

    std::string errors;
    for (const Check check : row.checks) {
        setCheck(check, row.tellFailures);
        const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options);
        ASSERT_TRUE(finished.status) << "did not end";
        // The outcome and the output are the check's, whatever is announced.
        EXPECT_EQ(*finished.status, check == Check::works ? 0 : 1) << finished.errors;
        EXPECT_EQ(finished.errors.find(server->password()), std::string::npos);
        errors += finished.errors;
    }
    EXPECT_NE(errors.find(row.errorsHold), std::string::npos) << errors;

    std::vector<std::string> summaries;
    const std::string reason = "update check failed: ";
    for (const RecordedNotification& shown : service.notifications()) {
        summaries.push_back(shown.summary);
        EXPECT_NE(shown.body.find("The update checks of the bot in " + bot().string()),
                  std::string::npos)
            << shown.body;
        if (shown.summary == "Update Checks Failing") {
            EXPECT_NE(shown.body.find(". The latest: " + reason), std::string::npos) << shown.body;
        }
    }
    EXPECT_EQ(summaries, row.summaries);
    const std::vector<std::string> ran = linesOf(runs());
    ASSERT_EQ(ran.size(), row.commandRuns.size()) << ::testing::PrintToString(ran);
    for (std::size_t i = 0; i < ran.size(); ++i)
        EXPECT_TRUE(ran[i].starts_with(row.commandRuns[i])) << ran[i];

    const std::optional<FailureStreak> left = recorded();
    EXPECT_EQ(left.has_value(), row.toldAtTheEnd.has_value());
    if (left && row.toldAtTheEnd) {
        EXPECT_EQ(left->told, *row.toldAtTheEnd);
    }
    // Nothing of it goes into the bot folder.
    EXPECT_EQ(listDirectory(bot()), "nuvex-updater.ini version.ver");
}

constexpr Check fails = Check::fails;
constexpr Check works = Check::works;
const std::string failingRun = "2|--failing|update check failed: ";

INSTANTIATE_TEST_SUITE_P(
    Streaks, FailingChecks,
    ::testing::Values(
        StreakCase{.name = "firstFailuresSayNothing",
                   .checks = {fails, fails, fails},
                   .toldAtTheEnd = false},
        StreakCase{.name = "streakShorterThanADaySaysNothing",
                   .age = 23 * hour,
                   .checks = {fails, fails},
                   .toldAtTheEnd = false},
        StreakCase{.name = "dayLongStreakIsAnnouncedOnce",
                   .age = 25 * hour,
                   .checks = {fails, fails, fails},
                   .summaries = {"Update Checks Failing"},
                   .commandRuns = {failingRun},
                   .toldAtTheEnd = true},
        StreakCase{.name = "workingAfterAnnouncedStreakIsAnnouncedOnce",
                   .age = 25 * hour,
                   .told = true,
                   .checks = {works, works},
                   .summaries = {"Update Checks Working Again"},
                   .commandRuns = {"1|--working"}},
        StreakCase{.name = "workingAfterUnannouncedStreakSaysNothing",
                   .age = 25 * hour,
                   .checks = {works, works}},
        StreakCase{.name = "streakAnnouncedThenEndedThenStartedAgain",
                   .age = 25 * hour,
                   .checks = {fails, works, fails},
                   .summaries = {"Update Checks Failing", "Update Checks Working Again"},
                   .commandRuns = {failingRun, "1|--working"},
                   .toldAtTheEnd = false},
        // A command written for new versions never gets a failure to post:
        // the desktop is told all the same.
        StreakCase{.name = "commandNotAskingGetsNoFailure",
                   .age = 25 * hour,
                   .checks = {fails, fails, works},
                   .tellFailures = false,
                   .summaries = {"Update Checks Failing", "Update Checks Working Again"}},
        // Told neither way, the streak is not taken for announced: the next
        // failed check tries again, and says how to be told on a server.
        StreakCase{.name = "toldNeitherWayTriesAgain",
                   .age = 25 * hour,
                   .checks = {fails, fails},
                   .tellFailures = false,
                   .toldAtTheEnd = false,
                   .withBus = false,
                   .errorsHold = "nuvex-updater: the failing update checks were not announced; "
                                 "the next failed check tries again; to be told without a "
                                 "desktop, set [Notify] TellFailures = yes beside a Command\n"}),
    RowName());

// Fifty failed checks of one folder at once, a day into their streak: one
// announces, the others find the record's lock taken or the streak told.
TEST_F(FailingChecks, fiftyAtOnceAnnounceOnce) {
    ASSERT_TRUE(writeFailureStreak(record_, bot(), {std::time(nullptr) - 25 * hour, false}));
    // A slow command keeps the announcement going while others end.
    writeShellScript(command(),
                     "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + runs().string() + "'\nsleep 1\n");
    // Refused at once: nothing listens there.
    setCheck(fails, true, unusedLoopbackPort());
    PrivateSessionBus bus(root_.path() / "bus");
    RecordingNotificationService service(bus.address(), root_.path() / "notifications");
    std::vector<std::unique_ptr<ChildProcess>> checks;
    for (int i = 0; i < 50; ++i)
        checks.push_back(
            std::make_unique<ChildProcess>(NUVEX_PROGRAM, checkOptions(bus.address())));
    for (const auto& check : checks)
        EXPECT_EQ(check->waitForExit(std::chrono::seconds(120)), 1) << check->standardError();
    EXPECT_EQ(linesOf(runs()), std::vector<std::string>{"2|--failing"});
    EXPECT_EQ(service.notifications().size(), 1U);
    const std::optional<FailureStreak> left = recorded();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->told);
}

// The README's block whose line starts with `marker`, as the owner copies it.
std::string readmeScript(const std::string& marker) {
    const std::string readme = readFile(NUVEX_README);
    std::size_t start = 0;
    while ((start = readme.find("```sh\n", start)) != std::string::npos) {
        start += 6;
        const std::size_t end = readme.find("```\n", start);
        const std::string block = readme.substr(start, end - start);
        if (block.find("\n" + marker) != std::string::npos)
            return block;
        start = end;
    }
    return {};
}

// The README's webhook command, headless, with TellFailures = yes: the chat
// is told that the checks fail, then that they work, then of a new version.
TEST_F(FailingChecks, theReadmesWebhookPostsThemWithoutADesktop) {
    if (::access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "the README's webhook command needs curl (/usr/bin/curl)";
    std::string script = readmeScript("# ~/bin/nuvex-webhook:");
    const std::string address = "https://chat.example.org/hooks/nuvex";
    const std::size_t at = script.find(address);
    ASSERT_NE(at, std::string::npos) << "the README has no webhook command posting to " << address;
    const std::filesystem::path posts = root_.path() / "posts";
    std::filesystem::create_directory(posts);
    ChildProcess::Options sinkOptions;
    sinkOptions.arguments = {NUVEX_LOOPBACK_SINKS, posts.string()};
    sinkOptions.holdInputOpen = true;
    ChildProcess sinks(NUVEX_PYTHON, sinkOptions);
    const std::optional<std::string> http = sinks.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(http && http->starts_with("HTTP ")) << sinks.standardError();
    script.replace(at, address.size(), "http://127.0.0.1:" + http->substr(5) + "/hooks/nuvex");
    writeFile(command(), script);
    std::filesystem::permissions(command(), std::filesystem::perms::owner_all);

    ASSERT_TRUE(writeFailureStreak(record_, bot(), {std::time(nullptr) - 25 * hour, false}));
    const ChildProcess::Options headless = checkOptions(""); // no session bus
    const struct {
        Check check;
        std::string installed;
        int status;
    } checks[] = {{fails, "6.8\r\n", 1},
                  {fails, "6.8\r\n", 1},
                  {works, "6.8\r\n", 0},
                  {works, "6.7\r\n", 100}};
    for (const auto& check : checks) {
        writeFile(bot() / "version.ver", check.installed);
        setCheck(check.check, true);
        const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, headless);
        EXPECT_EQ(finished.status, check.status) << finished.errors;
        EXPECT_EQ(finished.errors.find("notify command failed"), std::string::npos)
            << finished.errors;
    }
    std::vector<std::string> texts;
    for (int i = 1; std::filesystem::exists(posts / ("webhook-" + std::to_string(i))); ++i) {
        const std::string body = readFile(posts / ("webhook-" + std::to_string(i)));
        ASSERT_TRUE(body.starts_with("text=")) << body;
        // A form: '+' is a blank, a '+' itself is %2B.
        std::string text = body.substr(5);
        std::replace(text.begin(), text.end(), '+', ' ');
        texts.push_back(percentDecoded(text).value_or(body));
    }
    ASSERT_EQ(texts.size(), 3U) << ::testing::PrintToString(texts);
    const std::string ofTheBot = "The update checks of the bot in " + bot().string();
    EXPECT_TRUE(texts[0].starts_with(ofTheBot + " have failed for a day: update check failed: "))
        << texts[0];
    EXPECT_EQ(texts[1], ofTheBot + " work again");
    EXPECT_EQ(texts[2], "Nuvex 6.8 is on the update server of the bot in " + bot().string());
}

} // namespace
