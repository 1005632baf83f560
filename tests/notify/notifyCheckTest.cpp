// `nuvex-updater --check --notify` as a timer runs it: the built program, the
// real FTP server on 127.0.0.1, and a notification service that records what
// it was asked to show, on a session bus of the test's own.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "check/UpdateCheck.h"
#include "notify/NotificationBus.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RecordingPresenter.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"
#include "transfer/InetTransfer.h"

namespace {

using test_rows::PrintTo;

// What a check finds as its session bus: one with a recording service, no address at all, a bus on
// which nobody takes notifications, or a socket that accepts and stays silent. The last two differ
// in how the failure shows: an answer that says no, or no answer until a time-out.
enum class Bus { recording, none, withoutService, silent };
// A command that hangs is stopped at the request time-out of 60 s, which
// announceNewReleaseTest shortens to a second.
enum class Command { none, succeeds, fails };

// The defaults describe a plain success: a recording service, a working command and status 100,
// which the check returns for a newer release. A row names what differs from that, and a list it
// leaves out means that nothing of the kind may happen.
struct NotifyCase {
    const char* name;
    std::string installed;
    // Each account offers one release, so the list is a schedule: "six8", "six8", "six9" means two
    // checks that see 6.8 and a third that sees 6.9.
    std::vector<std::string> accounts; // one check against each, in order
    Bus bus = Bus::recording;
    Command command = Command::succeeds;
    int status = 100;                       // of every check
    std::vector<std::string> notified{};    // the version in each notification
    std::vector<std::string> commandRuns{}; // the argument of each run
    std::string reasonHolds{};              // on standard error
};

// Records its arguments, then reads its standard input to the end: a command
// given ours, which the test keeps open, would never get there.
std::string commandScript(Command command, const std::filesystem::path& runs) {
    // For the single argument 6.8 this appends the line "1|6.8". Appending rather than overwriting
    // leaves one line per run, so the tests can count the runs.
    std::string script = "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + runs.string() +
                         "'\ncat >/dev/null\necho 'the command speaks'\n";
    // The failure comes last, so a failing command has still recorded its run and printed its
    // line.
    if (command == Command::fails)
        script += "exit 3\n";
    return script;
}

FtpServer::Options notifyServer() {
    FtpServer::Options options;
    options.password = "Sw0rdfish-notify";
    // One account per release lets the tests change the release through the user name in the
    // settings, with the same server running on. The last entry has 50000 bytes before its line
    // end, and that is the number the refusal must name.
    options.versionFiles = {{"six8", "6.8\r\n"},
                            {"six9", "6.9\r\n"},
                            {"six10", "6.10\r\n"},
                            {"absurd", std::string(50000, '\x80') + "\r\n"}};
    // Has no version file to fetch, so a check with this account can't learn of any release.
    options.accountsWithoutFile = {"nofile"};
    return options;
}

class NotifyingCheck : public SharedFtpServer<notifyServer>,
                       public ::testing::WithParamInterface<NotifyCase> {
protected:
    std::filesystem::path bot() const { return root_.path() / "bot"; }
    std::filesystem::path runs() const { return root_.path() / "runs"; }

    // Sets up a bot with its installed version, the command script and settings for the account
    // six8. The script is written even for Command::none; the settings then just don't name it, so
    // it is the settings that keep it from running.
    void prepareBot(const std::string& installed, Command command) {
        std::filesystem::create_directories(bot());
        writeFile(bot() / "version.ver", installed);
        const std::filesystem::path script = root_.path() / "announce";
        writeShellScript(script, commandScript(command, runs()));
        setAccount("six8", command == Command::none ? "" : script.string());
    }

    // Writes the whole settings file anew, so a caller that wants another account must pass the
    // command again. command_ remembers it for that purpose.
    void setAccount(const std::string& account, const std::string& command) {
        writeSettingsFile(bot() / "nuvex-updater.ini",
                          settingsText({.port = server->port(),
                                        .userName = account,
                                        .password = server->password(),
                                        .moreSections = "[Notify]\nCommand=" + command + "\n"}));
        command_ = command;
    }

    // A user's session with no display; the bus only when given.
    ChildProcess::Options checkOptions(const std::string& busAddress) const {
        return notifyingCheckOptions(bot(), root_.path() / "home", root_.path() / "state",
                                     busAddress);
    }

    FinishedProcess check(const std::string& busAddress) const {
        return runToEnd(NUVEX_PROGRAM, checkOptions(busAddress));
    }

    TemporaryDirectory root_;
    std::string command_;
};

// Runs one check after the other on the same bot, state folder and bus, and compares notifications
// and command runs with the row after the last one. An announcement repeated by a later check thus
// shows up as an extra entry.
TEST_P(NotifyingCheck, announcesEachNewReleaseOnce) {
    const NotifyCase& row = GetParam();
    prepareBot(row.installed, row.command);

    // The order of these three matters at the end: locals are destroyed in reverse, so the service
    // is stopped while its bus still exists.
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<RecordingNotificationService> service;
    std::unique_ptr<SilentBus> silent;
    // Stays empty for Bus::none, and checkOptions then leaves the bus variable out of the
    // environment altogether.
    std::string busAddress;
    if (row.bus == Bus::recording || row.bus == Bus::withoutService) {
        bus = std::make_unique<PrivateSessionBus>(root_.path() / "bus");
        busAddress = bus->address();
    }
    // The service needs the address of a bus that already runs. Its constructor waits for READY,
    // so the first check can't be too early for it.
    if (row.bus == Bus::recording)
        service = std::make_unique<RecordingNotificationService>(busAddress,
                                                                 root_.path() / "notifications");
    if (row.bus == Bus::silent) {
        silent = std::make_unique<SilentBus>(root_.path() / "silent-bus");
        busAddress = silent->address();
    }

    std::string errors;
    for (const std::string& account : row.accounts) {
        setAccount(account, command_);
        // Counted before the check, because the command's output is asked for just when this check
        // ran it. A later check of the same release runs nothing and has no such line.
        const std::size_t runsBefore = linesOf(runs()).size();
        const FinishedProcess finished = check(busAddress);
        // Ends the test at once, as the next line dereferences the optional status.
        ASSERT_TRUE(finished.status) << "did not end";
        EXPECT_EQ(*finished.status, row.status) << finished.output << finished.errors;
        // The password is in the settings that the check reads, and it must appear on neither
        // stream, whether the check succeeds or fails.
        EXPECT_EQ(finished.output.find(server->password()), std::string::npos);
        EXPECT_EQ(finished.errors.find(server->password()), std::string::npos);
        // The command's output goes to the check's.
        if (linesOf(runs()).size() > runsBefore) {
            EXPECT_NE(finished.output.find("the command speaks"), std::string::npos)
                << finished.output;
        }
        // Gathered over all the checks, since a row doesn't say which of them gives its reason.
        errors += finished.errors;
    }

    std::vector<std::string> notified;
    // Without a recording service nothing is collected, so rows with another kind of bus have to
    // expect no notifications.
    if (service) {
        for (const RecordedNotification& shown : service->notifications()) {
            EXPECT_EQ(shown.application, "nuvex-updater");
            EXPECT_EQ(shown.icon, "nuvex-updater");
            EXPECT_EQ(shown.summary, "Newer Version!");
            // version.ver ends its line with CR LF, which the message must not carry along:
            // "6.7\r\n" is looked for as "has 6.7".
            const std::string installed = row.installed.substr(0, row.installed.find('\r'));
            EXPECT_NE(shown.body.find("has " + installed), std::string::npos) << shown.body;
            EXPECT_NE(shown.body.find(bot().string()), std::string::npos) << shown.body;
            // Skips the 6 characters of "Nuvex " and takes the text up to the next space, so
            // "Nuvex 6.8 " gives "6.8".
            const std::size_t from = shown.body.find("Nuvex ") + 6;
            notified.push_back(shown.body.substr(from, shown.body.find(' ', from) - from));
        }
    }
    EXPECT_EQ(notified, row.notified);
    std::vector<std::string> commandRuns;
    for (const std::string& line : linesOf(runs())) {
        // Lines have the form count, bar, argument: "1|6.8" passes this test, and the part from
        // the third character on, "6.8", is what the row lists.
        EXPECT_EQ(line.substr(0, 2), "1|") << "one argument: " << line;
        commandRuns.push_back(line.substr(2));
    }
    EXPECT_EQ(commandRuns, row.commandRuns);
    EXPECT_NE(errors.find(row.reasonHolds), std::string::npos) << errors;
    // What was announced is kept with the user, not in the bot folder.
    EXPECT_EQ(listDirectory(bot()), "nuvex-updater.ini version.ver");
}

const std::vector<std::string> six8Once{"6.8"};

INSTANTIATE_TEST_SUITE_P(
    Schedule, NotifyingCheck,
    ::testing::Values(NotifyCase{.name = "threeChecksAnnounceOnce",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8", "six8"},
                                 .notified = six8Once,
                                 .commandRuns = six8Once},
                      NotifyCase{.name = "nextReleaseAnnouncedAgain",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8", "six8", "six9", "six9"},
                                 .notified = {"6.8", "6.9"},
                                 .commandRuns = {"6.8", "6.9"}},
                      NotifyCase{.name = "upToDateAnnouncesNothing",
                                 .installed = "6.8\r\n",
                                 .accounts = {"six8", "six8"},
                                 .status = 0},
                      NotifyCase{.name = "installedOrdersAfterAnnouncesNothing",
                                 .installed = "6.9\r\n",
                                 .accounts = {"six10"},
                                 .status = 0},
                      // 150 kB as the command's argument: refused before, never cut.
                      NotifyCase{.name = "versionOf50000BytesAnnouncesNothing",
                                 .installed = "6.7\r\n",
                                 .accounts = {"absurd", "absurd"},
                                 .status = 1,
                                 .reasonHolds = "holds a version of 50000 bytes"},
                      NotifyCase{.name = "failedCheckAnnouncesNothing",
                                 .installed = "6.7\r\n",
                                 .accounts = {"nofile"},
                                 .status = 1},
                      NotifyCase{.name = "noSessionBus",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8"},
                                 .bus = Bus::none,
                                 .commandRuns = six8Once,
                                 .reasonHolds = "desktop notification skipped: no session bus"},
                      NotifyCase{.name = "noNotificationService",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8"},
                                 .bus = Bus::withoutService,
                                 .commandRuns = six8Once,
                                 .reasonHolds = "no notification service on the session bus"},
                      NotifyCase{.name = "busNeverAnswers",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8"},
                                 .bus = Bus::silent,
                                 .commandRuns = six8Once,
                                 .reasonHolds = "the session bus did not answer within 5 s"},
                      NotifyCase{.name = "commandFails",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8"},
                                 .command = Command::fails,
                                 .notified = six8Once,
                                 .commandRuns = six8Once,
                                 .reasonHolds = "notify command failed: "},
                      NotifyCase{.name = "noCommand",
                                 .installed = "6.7\r\n",
                                 .accounts = {"six8", "six8"},
                                 .command = Command::none,
                                 .notified = six8Once},
                      NotifyCase{
                          .name = "neitherChannelTriesAgain",
                          .installed = "6.7\r\n",
                          .accounts = {"six8", "six8"},
                          .bus = Bus::none,
                          .command = Command::fails,
                          .commandRuns = {"6.8", "6.8"},
                          .reasonHolds = "6.8 was not announced; the next check tries again"}),
    RowName());

// Takes over the helpers of the parameterised fixture for tests without rows. They are TEST_F
// tests, so GetParam must not be called in them or in a helper they use.
class NotifyOutput : public NotifyingCheck {
protected:
    // Checks that all see the release, started together: the record's lock
    // lets one announce, and the others leave it to that one or find it
    // announced.
    void expectOneAnnouncement(int checkCount) {
        prepareBot("6.7\r\n", Command::succeeds);
        // A slow command keeps the first announcement going while the other
        // checks end.
        const std::filesystem::path script = root_.path() / "announce";
        // Replaces the text of the script that prepareBot made. The settings already name this
        // path, so they stay as they are.
        writeFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + runs().string() +
                              "'\nsleep 2\n");
        PrivateSessionBus bus(root_.path() / "bus");
        RecordingNotificationService service(bus.address(), root_.path() / "notifications");
        std::vector<std::unique_ptr<ChildProcess>> checks;
        // All checks are started before the first is waited for. Starting and waiting in one loop
        // would run them one after the other, and they would never meet at the lock.
        for (int i = 0; i < checkCount; ++i)
            checks.push_back(
                std::make_unique<ChildProcess>(NUVEX_PROGRAM, checkOptions(bus.address())));
        // The checks that leave the announcing to another end with 100 as well, because the newer
        // release is there for them too.
        for (const auto& check : checks)
            EXPECT_EQ(check->waitForExit(std::chrono::seconds(120)), 100) << check->standardError();
        EXPECT_EQ(linesOf(runs()), std::vector<std::string>{"1|6.8"});
        EXPECT_EQ(service.notifications().size(), 1U);
    }
};

// The timer's log reads like a terminal's check: --notify adds no line of its
// own to standard output.
TEST_F(NotifyOutput, isTheCheckOutput) {
    // Without a command, because its output would go to the check's standard output and the two
    // texts compared below would differ for that reason.
    prepareBot("6.7\r\n", Command::none);
    PrivateSessionBus bus(root_.path() / "bus");
    RecordingNotificationService service(bus.address(), root_.path() / "notifications");
    // The same folder and environment, so the two runs differ in nothing but the --notify
    // argument.
    ChildProcess::Options plain = checkOptions(bus.address());
    plain.arguments = {"--check"};
    const FinishedProcess checked = runToEnd(NUVEX_PROGRAM, plain);
    const FinishedProcess notified = check(bus.address());
    EXPECT_EQ(checked.status, 100);
    EXPECT_EQ(notified.status, 100);
    EXPECT_EQ(notified.output, checked.output);
    // The plain check ran first on the same state folder. One notification shows that it neither
    // announced the release nor marked it as announced.
    EXPECT_EQ(service.notifications().size(), 1U);
}

TEST_F(NotifyOutput, twoChecksAtOnceAnnounceOnce) {
    expectOneAnnouncement(2);
}

TEST_F(NotifyOutput, eightChecksAtOnceAnnounceOnce) {
    expectOneAnnouncement(8);
}

// A [Notify] command that takes long and ignores SIGTERM holds up no other
// check of the folder: neither a window's, which takes the folder's lock,
// nor another --check --notify, which finds the announcement under way.
TEST_F(NotifyOutput, aSlowCommandHoldsUpNoOtherCheck) {
    prepareBot("6.7\r\n", Command::succeeds);
    const std::filesystem::path script = root_.path() / "announce";
    const std::filesystem::path pidFile = root_.path() / "command.pid";
    // The command writes its process id before its line in the runs file. The test waits for that
    // line, so by then the id is there to be read.
    writeShellScript(script, "trap '' TERM\necho $$ > '" + pidFile.string() +
                                 "'\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + runs().string() +
                                 "'\nsleep 30\n");
    // With no bus the command is the single channel, and this check stays busy with it for as long
    // as the command sleeps.
    ChildProcess announcing(NUVEX_PROGRAM, checkOptions(""));
    // The command runs in a group of its own, which goes with the test, also
    // when the test stops before the command has written its number.
    struct StopCommand {
        // The object is declared after `announcing` and so destroyed before it: the command's
        // group is ended first, then the check that started it.
        std::filesystem::path pidFile;
        ~StopCommand() {
            // A file with no number in it gives 0. Groups 0 and 1 are left out because kill would
            // then take the test's own group, or with -1 each process the user may signal.
            const pid_t group = std::atoi(readFile(pidFile).c_str());
            if (group > 1)
                ::kill(-group, SIGKILL);
        }
    } stopCommand{pidFile};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The command's first line proves that the announcement is under way. The wait of 50 ms
    // doubles as the pause between two looks, and a check that ends here already fails the test,
    // since its command should hold it.
    while (linesOf(runs()).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << announcing.standardError();
        ASSERT_FALSE(announcing.waitForExit(std::chrono::milliseconds(50)));
    }
    {
        // UpdateCheck is given no path, so the bot folder has to be the working directory while it
        // runs.
        WorkingDirectory inBot(bot());
        RecordingPresenter window;
        UpdateCheck check(window, std::make_unique<InetTransfer>());
        // Long enough for a free folder; far less than the command takes.
        check.setLockTimeout(std::chrono::seconds(10));
        check.readCurrentVersion();
        check.runUpdateCheck();
        using enum MessageBoxName;
        // Getting as far as newerVersion shows that the window's check had the folder to itself,
        // although the announcing check hasn't ended.
        EXPECT_EQ(window.boxes,
                  (std::vector<MessageBoxName>{downloadIssued, comparing, newerVersion}));
    }
    const FinishedProcess second =
        runToEnd(NUVEX_PROGRAM, checkOptions(""), std::chrono::seconds(40));
    EXPECT_EQ(second.status, 100) << second.errors;
    // A wait of 0 just asks. The announcing check must still be running, and that is the proof
    // that the second check didn't wait for it: the bound of 40 s alone would have left room for
    // the command's 30 s.
    EXPECT_FALSE(announcing.waitForExit(std::chrono::milliseconds(0))) << "the command was stopped";
    // The second check saw the same release and ended with 100, but left the announcement to the
    // first.
    EXPECT_EQ(linesOf(runs()), std::vector<std::string>{"1|6.8"});
    EXPECT_EQ(listDirectory(bot()), "nuvex-updater.ini version.ver");
}

// Ended by a signal while its command runs, the check takes the command's
// whole group with it: nothing it started outlives it.
TEST_F(NotifyOutput, aSignalEndsTheCommandWithTheCheck) {
    // The three rounds share one state folder, so an announcement that was cut short must not
    // count as made. If it did, the next round's check would end without running its command, and
    // the wait for the process id would fail.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        prepareBot("6.7\r\n", Command::succeeds);
        const std::filesystem::path script = root_.path() / "announce";
        const std::filesystem::path pidFile = root_.path() / "command.pid";
        // A file left from the round before would end the wait below at once, with the id of a
        // process that is gone.
        std::filesystem::remove(pidFile);
        // The id goes to a ".new" file that is then moved into place, so once the file exists it
        // holds the whole number. The script and its sleep ignore the three signals, so merely
        // passing on the signal would end neither of them.
        writeFile(script, "#!/bin/sh\ntrap '' TERM INT HUP\nsleep 30 &\necho $! > '" +
                              pidFile.string() + ".new' && mv '" + pidFile.string() + ".new' '" +
                              pidFile.string() + "'\nwait\n");
        ChildProcess checking(NUVEX_PROGRAM, checkOptions(""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(pidFile)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << checking.standardError();
            ASSERT_FALSE(checking.waitForExit(std::chrono::milliseconds(50)));
        }
        const pid_t sleeper = std::atoi(readFile(pidFile).c_str());
        // Checked before use, since the number is later given to kill, where 0 would mean the
        // test's own group.
        ASSERT_GT(sleeper, 1);
        checking.sendSignal(signal);
        // The way a shell reports it: SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130,
        // SIGHUP is 1 and gives 129.
        EXPECT_EQ(checking.waitForExit(std::chrono::seconds(20)), 128 + signal);
        // Reaped by whoever inherited it, a moment later.
        const std::string cmdline = "/proc/" + std::to_string(sleeper) + "/cmdline";
        bool gone = false;
        // Up to 500 looks 20 ms apart, about 10 s in all. The sleep counts as gone when its /proc
        // entry is missing or its command line no longer starts with "sleep", which also covers a
        // dead process not yet collected.
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = !std::filesystem::exists(cmdline) || !readFile(cmdline).starts_with("sleep");
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A survivor is ended here, so that a failed test doesn't leave it running.
        if (!gone)
            ::kill(sleeper, SIGKILL);
        EXPECT_TRUE(gone) << "the command's child outlived the check";
    }
}

// Started with SIGCHLD ignored, as some service managers and shells leave
// it, the check still tells how its command ended.
TEST_F(NotifyOutput, anIgnoredChildSignalHidesNoCommandEnd) {
    prepareBot("6.7\r\n", Command::succeeds);
    ChildProcess::Options options = checkOptions("");
    // The arguments become -c, the script, the program, --check and --notify. bash hands the
    // program over as $0 and the last two as "$@", so exec starts the check as usual, and an
    // ignored SIGCHLD stays ignored across it. In that state the kernel drops the exit status of
    // an ended child, and waiting for it reports an error instead.
    options.arguments.insert(options.arguments.begin(),
                             {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", NUVEX_PROGRAM});
    const FinishedProcess checked = runToEnd("/bin/bash", options); // dash would not ignore it
    EXPECT_EQ(checked.status, 100) << checked.errors;
    // The command ends with status 0, so a failure told here would mean that its exit status was
    // lost on the way.
    EXPECT_EQ(checked.errors.find("notify command failed"), std::string::npos) << checked.errors;
    EXPECT_EQ(linesOf(runs()), std::vector<std::string>{"1|6.8"});
}

} // namespace
