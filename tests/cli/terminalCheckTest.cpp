// `nuvex-updater --check` as a user on a server without a desktop runs it:
// the built program, no display, the real FTP server on 127.0.0.1.
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

// The longest line in `text`, line end not counted.
std::size_t longestLine(const std::string& text) {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        // Without a line feed from `start` on, find gives npos, and min turns that into the end of
        // the text, so a last line with no line end counts too.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        // Skips the line feed itself. For "ab\ncdef" the first line gives 2 and start becomes 3,
        // the second gives 4 and start becomes 8, past the size of 7, which ends the loop. An
        // empty text never enters it and yields 0.
        start = end + 1;
    }
    return longest;
}

// A server version of 50,000 bytes that each take 3 in UTF-8 (0x80 is the euro sign).
const std::string absurdVersion = std::string(50000, '\x80');

// One run of the program: what lies in the bot folder and on the server, then what must come out.
// Rows name their fields, which C++ requires in the order declared here. A field with an
// initializer may be left out of a row. `status` has none, and a row that forgot it would quietly
// expect 0.
struct TerminalCase {
    const char* name;
    std::optional<std::string> installedFile; // none: no version.ver
    std::string account;                      // whose server file is fetched
    // False points the settings at a loopback port from unusedLoopbackPort() in place of the
    // server's own.
    bool serverReachable = true;
    mode_t settingsMode = 0600;
    bool wrongPassword = false;
    std::vector<std::string> arguments{"--check"};
    int status;
    // Each text is searched for after the end of the one before, so the order within a row
    // matters. An empty list asks nothing of standard output.
    std::vector<std::string> printed;      // each on standard output, in order
    std::vector<std::string> notPrinted{}; // on standard output
    // Whether this run should reach the server at all. It is false for rows that must be refused
    // before any network traffic: no installed version, settings open to others, a bad argument.
    bool connects = true;
    // A part of the message, not the whole of it. "{bot}" in it stands for the bot folder's path,
    // which is known only once the test runs.
    std::string reasonHolds{}; // on standard error
};

// One account for each content of the version file, so a row picks what the server answers by its
// account name alone, and one server can serve the whole table.
FtpServer::Options terminalServer() {
    FtpServer::Options options;
    // The test searches both outputs for this password, so it has to be a text that the program
    // would not print for some other reason.
    options.password = "Sw0rdfish-terminal";
    options.versionFiles = {{"six8", "6.8\r\n"},
                            {"six10", "6.10\r\n"},
                            {"letters", "abc\r\n"},
                            {"emptyLine", "\r\n6.8\r\n"},
                            {"quotesOnly", "\"\"\r\n"},
                            {"emptyBeforeComma", ",6.8\r\n"},
                            {"emptyFile", ""},
                            {"blanksOnly", " \t "},
                            {"absurd", absurdVersion + "\r\n"}};
    return options;
}

// The plain TEST_F tests further down use this fixture too. They have no parameter, so GetParam()
// may be called only from the TEST_P.
class TerminalCheck : public SharedFtpServer<terminalServer>,
                      public ::testing::WithParamInterface<TerminalCase> {
protected:
    // GoogleTest builds a new fixture object for each test, so every row starts with folders of
    // its own and a file left by one row cannot show up in the listing of another.
    TemporaryDirectory bot_;
    TemporaryDirectory runtime_;
};

TEST_P(TerminalCheck, answersWithItsExitStatus) {
    const TerminalCase& row = GetParam();
    if (row.installedFile)
        writeFile(bot_.path() / "version.ver", *row.installedFile);
    // With an unused port the settings are still complete and valid, so the run gets as far as
    // connecting and fails there, not while reading its settings.
    const int port = row.serverReachable ? server->port() : unusedLoopbackPort();
    writeSettingsFile(
        bot_.path() / "nuvex-updater.ini",
        settingsText({.port = port,
                      .userName = row.account,
                      .password = row.wrongPassword ? "not-the-password" : server->password()}),
        row.settingsMode);
    // Taken before the program starts. Only the growth is judged below, so connections from
    // earlier tests on the same server do not count for this row.
    const int connectionsBefore = server->connectionCount();

    const FinishedProcess finished =
        runToEnd(NUVEX_PROGRAM, terminalCheckOptions(bot_.path(), runtime_.path(), row.arguments));

    // The status is empty when the process did not end by itself. This has to stop the test, since
    // the next line dereferences it.
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.output << finished.errors;
    // Where the next search starts. It moves past each text found, so one piece of output cannot
    // satisfy two entries. After a miss it stays put, and the remaining entries are still checked
    // from the last match.
    std::size_t from = 0;
    for (const std::string& words : row.printed) {
        const std::size_t at = finished.output.find(words, from);
        EXPECT_NE(at, std::string::npos) << "'" << words << "' in order in:\n" << finished.output;
        if (at != std::string::npos)
            from = at + words.size();
    }
    // Searched from the beginning, not from `from`: these texts may not appear anywhere in the
    // output, before or after the expected ones.
    for (const std::string& words : row.notPrinted)
        EXPECT_EQ(finished.output.find(words), std::string::npos) << finished.output;
    // A copy, because the row is const and shared. The 5 below is the length of "{bot}". The path
    // put in is canonical, with symbolic links resolved, so the message has to show the folder in
    // that form even where the temporary directory is reached through a link.
    std::string reason = row.reasonHolds;
    if (const std::size_t at = reason.find("{bot}"); at != std::string::npos)
        reason.replace(at, 5, std::filesystem::canonical(bot_.path()).string());
    EXPECT_NE(finished.errors.find(reason), std::string::npos) << finished.errors;
    EXPECT_EQ(finished.output.find(server->password()), std::string::npos);
    EXPECT_EQ(finished.errors.find(server->password()), std::string::npos);
    // Both sides are booleans, so this also fails on a connection that should not have been made.
    // In the serverUnreachable row `connects` keeps its default of true, but the port is not the
    // server's, so the expected value is false.
    EXPECT_EQ(server->connectionCount() > connectionsBefore, row.connects && row.serverReachable);

    // The listing is not compared as a whole, because rows differ in what they put there:
    // noVersionFile has no version.ver. Only a leftover with "newestversion" in its name is ruled
    // out.
    const std::string left = listDirectory(bot_.path());
    EXPECT_EQ(left.find("newestversion"), std::string::npos) << left;
    EXPECT_EQ(listDirectory(runtime_.path()), "") << "no copy is made there";
    // A line is for people and logs: whatever the server holds, it stays short.
    EXPECT_LE(longestLine(finished.output), 4096U);
    // The absurd version shows why standard error is measured too: its 50,000 bytes would become
    // 150,000 in UTF-8, so a message that quoted it whole would far exceed the bound.
    EXPECT_LE(longestLine(finished.errors), 4096U);
}

// The brackets keep a heading apart from the same words elsewhere: "[nuvex-updater]" does not
// match the "nuvex-updater: " that starts a reason line, and "[Unknown!]" does not match "[Unknown
// Version!]".
std::string boxOf(const char* title) {
    return std::string("[") + title + "]";
}

// The statuses the rows pin down: 100 for a newer version, 0 for none, 1 when no answer could be
// reached, 2 for a bad argument. Versions are ordered as text, not as numbers. Installed "6.9"
// against "6.10" is decided at the third character, where '9' sorts after '1', so the server's
// version is not newer and the status is 0. "6.7" against "abc" is decided at once, as '6' sorts
// before 'a', which gives 100.
INSTANTIATE_TEST_SUITE_P(
    NoDisplay, TerminalCheck,
    ::testing::Values(
        TerminalCase{.name = "newer",
                     .installedFile = "6.7\r\n",
                     .account = "six8",
                     .status = 100,
                     .printed = {"You are currently using Nuvex version.... 6.7",
                                 "[nuvex-updater] Version File has been downloaded.",
                                 "[nuvex-updater] Comparing Versions now.....",
                                 "The most current version of Nuvex is..... 6.8",
                                 "[Newer Version!] There is currently a new version of Nuvex "
                                 "that can be downloaded.\n"}},
        TerminalCase{.name = "same",
                     .installedFile = "6.8\r\n",
                     .account = "six8",
                     .status = 0,
                     .printed = {"Comparing Versions now", "is..... 6.8", boxOf("Up To Date!")}},
        TerminalCase{.name = "installedOrdersAfterAsText",
                     .installedFile = "6.9\r\n",
                     .account = "six10",
                     .status = 0,
                     .printed = {"is..... 6.10\n"},
                     .notPrinted = {boxOf("Newer Version!"), boxOf("Up To Date!")}},
        TerminalCase{.name = "serverLetters",
                     .installedFile = "6.7\r\n",
                     .account = "letters",
                     .status = 100,
                     .printed = {"is..... abc\n", boxOf("Newer Version!")}},
        // 0 would tell a script that the server's version is known.
        TerminalCase{.name = "serverFirstLineEmpty",
                     .installedFile = "6.7\r\n",
                     .account = "emptyLine",
                     .status = 1,
                     .printed = {"Comparing Versions now", "is..... \n"},
                     .reasonHolds = "the server's public_html/version.ver holds no version (its "
                                    "first field is empty)"},
        TerminalCase{.name = "serverQuotesOnly",
                     .installedFile = "6.7\r\n",
                     .account = "quotesOnly",
                     .status = 1,
                     .printed = {"is..... \n"},
                     .reasonHolds = "the server's public_html/version.ver holds no version (its "
                                    "first field is empty)"},
        TerminalCase{.name = "serverFirstFieldEmpty",
                     .installedFile = "6.7\r\n",
                     .account = "emptyBeforeComma",
                     .status = 1,
                     .printed = {"is..... \n"},
                     .reasonHolds = "the server's public_html/version.ver holds no version (its "
                                    "first field is empty)"},
        // The server's file is named as such: the user knows no other.
        TerminalCase{.name = "serverFileEmpty",
                     .installedFile = "6.7\r\n",
                     .account = "emptyFile",
                     .status = 1,
                     .printed = {"[nuvex-updater] Version File has been downloaded.\n[Unknown!]"},
                     .notPrinted = {"Comparing"},
                     .reasonHolds = "nuvex-updater: update check failed: the server's "
                                    "public_html/version.ver holds no version\n"},
        TerminalCase{.name = "serverFileBlanksOnly",
                     .installedFile = "6.7\r\n",
                     .account = "blanksOnly",
                     .status = 1,
                     .printed = {"[Unknown!]"},
                     .reasonHolds = "nuvex-updater: update check failed: the server's "
                                    "public_html/version.ver holds no version\n"},
        TerminalCase{.name = "noVersionFile",
                     .installedFile = std::nullopt,
                     .account = "six8",
                     .status = 1,
                     .printed = {"version.... Unknown\n", boxOf("Unknown Version!")},
                     .notPrinted = {boxOf("nuvex-updater")},
                     .connects = false,
                     .reasonHolds = "there is no version.ver in {bot}; start nuvex-updater in the "
                                    "bot's folder, where it is\nnuvex-updater: the installed "
                                    "version is unknown: version.ver is missing\n"},
        // The two lines of a download are said only when it happened.
        TerminalCase{.name = "serverUnreachable",
                     .installedFile = "6.7\r\n",
                     .account = "six8",
                     .serverReachable = false,
                     .status = 1,
                     .printed = {"is..... Unknown\n", boxOf("Unknown!"), "is..... \n"},
                     .notPrinted = {boxOf("nuvex-updater"), boxOf("Newer Version!")},
                     .reasonHolds = "update check failed: no connection"},
        TerminalCase{.name = "loginRefused",
                     .installedFile = "6.7\r\n",
                     .account = "six8",
                     .wrongPassword = true,
                     .status = 1,
                     .printed = {"You are currently using Nuvex version.... 6.7\n"
                                 "The most current version of Nuvex is..... Unknown\n"
                                 "[Unknown!] Unable to determine the version number of Nuvex on "
                                 "the server. Read the readme.txt for more information\n"
                                 "The most current version of Nuvex is..... \n"},
                     .notPrinted = {"downloaded", "Comparing"},
                     .reasonHolds = "update check failed: login refused"},
        // Downloaded, but no version to compare: refused, not cut.
        TerminalCase{.name = "serverVersionOf50000Bytes",
                     .installedFile = "6.7\r\n",
                     .account = "absurd",
                     .status = 1,
                     .printed = {"[nuvex-updater] Version File has been downloaded.\n"
                                 "[Unknown!]"},
                     .notPrinted = {"Comparing", "\u20AC"},
                     .reasonHolds = "holds a version of 50000 bytes; one of more than 1024 bytes "
                                    "is no version and is refused"},
        TerminalCase{.name = "settingsReadableByOthers",
                     .installedFile = "6.7\r\n",
                     .account = "six8",
                     .settingsMode = 0644,
                     .status = 1,
                     .printed = {boxOf("Unknown!")},
                     .connects = false,
                     .reasonHolds = "chmod 600"},
        TerminalCase{.name = "unknownOptionAfterCheck",
                     .installedFile = "6.7\r\n",
                     .account = "six8",
                     .arguments = {"--check", "--frobnicate"},
                     .status = 2,
                     .printed = {},
                     .connects = false,
                     .reasonHolds = "unknown argument '--frobnicate'"}),
    RowName());

TEST(TerminalOptions, versionAndHelpNeedNoDisplay) {
    ChildProcess::Options options;
    // QT_QPA_PLATFORM goes as well: set to a platform such as offscreen, it would let a Qt program
    // start without a display and hide that it needs one.
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.arguments = {"--version"};
    FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options);
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.output, "nuvex-updater 1.00\n");
    // Only the arguments are replaced; the unset variables stay in `options` for the second run.
    options.arguments = {"--help"};
    finished = runToEnd(NUVEX_PROGRAM, options);
    EXPECT_EQ(finished.status, 0);
    EXPECT_NE(finished.output.find("--check"), std::string::npos);
}

// The bot folder mounted read-only in a mount namespace of the child's own,
// which ends with it.
ChildProcess::Options inReadOnlyFolder(const std::filesystem::path& bot,
                                       const std::filesystem::path& runtime,
                                       std::vector<std::string> program) {
    ChildProcess::Options options = terminalCheckOptions(bot, runtime);
    // Private propagation keeps the mounts out of the rest of the system. Binding the folder onto
    // itself makes it a mount of its own, which can then be made read-only without touching the
    // file system around it. The cd has to come after the mounts: a current folder entered earlier
    // would still be the writable one underneath. The && chain gives a failing status if any step
    // fails, and exec makes the final status the program's own.
    options.arguments = {"-m",
                         "--propagation",
                         "private",
                         "sh",
                         "-c",
                         "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && "
                         "cd \"$0\" && exec \"$@\"",
                         bot.string()};
    // In `sh -c` the first argument after the script is $0, here the bot folder, and the rest are
    // "$@". The program and its arguments must therefore be appended after the folder.
    options.arguments.insert(options.arguments.end(), program.begin(), program.end());
    return options;
}

// The terminal check writes nothing in the bot folder: one it may only read
// is no obstacle.
TEST_F(TerminalCheck, aReadOnlyFolderIsNoObstacle) {
    // The files have to be written before the folder is mounted, since the child sees it read-only
    // from then on.
    writeBotFolder(bot_.path(),
                   {.port = server->port(), .userName = "six8", .password = server->password()});
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the folder read-only needs root";
    if (!std::filesystem::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "no unshare(1) here";
    // Goes through the same namespace and mounts with `true` as the program, so a failure here
    // comes from the setup and not from the updater. Some containers refuse even root these
    // mounts.
    const FinishedProcess probe =
        runToEnd("/usr/bin/unshare", inReadOnlyFolder(bot_.path(), runtime_.path(), {"true"}));
    if (probe.status != 0)
        GTEST_SKIP() << "no mount namespace here: " << probe.errors;
    const int connectionsBefore = server->connectionCount();

    const FinishedProcess finished =
        runToEnd("/usr/bin/unshare",
                 inReadOnlyFolder(bot_.path(), runtime_.path(), {NUVEX_PROGRAM, "--check"}));
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 100) << finished.errors;
    EXPECT_NE(finished.output.find("[Newer Version!]"), std::string::npos) << finished.output;
    // The verdict alone would not be enough: a failed attempt to write in the folder, reported and
    // then passed over, would show here.
    EXPECT_EQ(finished.errors, "");
    // Proves that the answer was fetched from the server during this run.
    EXPECT_GT(server->connectionCount(), connectionsBefore);
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime_.path()), "");
}

// With every descriptor the process may have in use, the check names the
// limit, not a connection that failed.
TEST_F(TerminalCheck, theOpenFileLimitIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' check of an object's type opens a pipe of its own, for "
                    "which the limit leaves no room";
#endif
    writeBotFolder(bot_.path(),
                   {.port = server->port(), .userName = "six8", .password = server->password()});
    // Descriptor 3 may come inherited from whatever started the tests; only 0 to
    // 3 count below the limit of 4.
    const FinishedProcess finished = runToEnd(
        "/bin/sh", terminalCheckOptions(
                       bot_.path(), runtime_.path(),
                       {"-c", "exec 3<&- && ulimit -n 4 && exec \"$0\" --check", NUVEX_PROGRAM}));
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    // The shell closes descriptor 3 and then allows numbers 0 to 3, so with the standard three
    // open just one is free. The limit survives exec, which is why the message must give it as 4.
    EXPECT_NE(finished.errors.find("no connection to the server at 127.0.0.1 (cannot open a "
                                   "socket: Too many open files): this process's limit of 4 open "
                                   "files is reached: raise it with ulimit -n"),
              std::string::npos)
        << finished.errors;
    // This is libcurl's general wording for a failed connection. It would send the user looking at
    // the network when the cause is local.
    EXPECT_EQ(finished.errors.find("Couldn't connect"), std::string::npos) << finished.errors;
    EXPECT_EQ(listDirectory(runtime_.path()), "");
}

FtpServer::Options slowServer() {
    FtpServer::Options options;
    // Separate accounts keep the command logs apart: the signal tests count the transfers of
    // slow20, and those of the two instances, made as slow1, do not disturb that count.
    options.versionFiles = {{"slow1", "6.8\r\n"}, {"slow20", "6.8\r\n"}};
    return options;
}

// Holds no folders of its own, only the server. The parameterized signal tests derive from it, so
// they run against the same server options.
class Interruptions : public SharedFtpServer<slowServer> {};

// Two instances started together in one bot folder share its file names; each
// must still tell its own user the right answer.
TEST_F(Interruptions, twoInstancesInOneFolderBothTell) {
    TemporaryDirectory bot;
    TemporaryDirectory runtime;
    writeBotFolder(bot.path(),
                   {.port = server->port(), .userName = "slow1", .password = server->password()});
    // Both children exist before either is waited for. Waiting for the first before starting the
    // second would run them one after the other and test nothing about sharing the folder.
    ChildProcess first(NUVEX_PROGRAM, terminalCheckOptions(bot.path(), runtime.path()));
    ChildProcess second(NUVEX_PROGRAM, terminalCheckOptions(bot.path(), runtime.path()));
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(120)), 100) << first.standardError();
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(120)), 100) << second.standardError();
    EXPECT_EQ(listDirectory(bot.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime.path()), "");
}

// The parameter is the number of the signal to send.
class SignalDuringTransfer : public Interruptions, public ::testing::WithParamInterface<int> {};

// Whatever the signal, SIGKILL included, nothing is left: the copy is in
// memory, in no folder of the bot's, the runtime's or the temporary files'.
TEST_P(SignalDuringTransfer, endsTheProgramAndLeavesNothing) {
    // Declared before the child process, these folders are destroyed after it, so they outlive the
    // process object that works in them.
    TemporaryDirectory bot;
    TemporaryDirectory runtime;
    TemporaryDirectory temporary;
    writeBotFolder(bot.path(),
                   {.port = server->port(), .userName = "slow20", .password = server->password()});
    const auto retrieved = [](const std::vector<std::string>& commands) {
        return std::count(commands.begin(), commands.end(), "RETR public_html/version.ver");
    };
    // Must be read before the child starts, or its own RETR could be included. If an earlier
    // signal test left one in the log, `before` is 1 and the wait below needs a second.
    const auto before = retrieved(server->commandsOf("slow20"));
    // With core files allowed: one of this process would hold the password.
    ChildProcess::Options options =
        terminalCheckOptions(bot.path(), runtime.path(),
                             {"-c", "ulimit -c unlimited && exec \"$0\" --check", NUVEX_PROGRAM});
    // Sends temporary files to a folder the test can list, so one left behind would be noticed.
    options.setEnvironment["TMPDIR"] = temporary.path().string();
    // The script ends in exec, so the updater takes over the shell's process and the signal sent
    // below reaches it directly.
    ChildProcess check("/bin/sh", options);

    // The server draws the data out over 20 s once it has the RETR.
    const std::vector<std::string> commands =
        commandsOnce(*server, "slow20", [&](const std::vector<std::string>& logged) {
            return retrieved(logged) > before;
        });
    // The wait may also end without the command having been seen. Going on then would signal a
    // program that is not yet transferring and prove nothing.
    ASSERT_GT(retrieved(commands), before) << "the transfer never started";

    check.sendSignal(GetParam());
    // Death by a signal is reported as 128 plus its number: 143 for SIGTERM (15), 137 for SIGKILL
    // (9). The 10 s are shorter than the 20 s transfer, so a program that ignored the signal and
    // finished its download would not pass.
    EXPECT_EQ(check.waitForExit(std::chrono::seconds(10)), 128 + GetParam());
    // SIGQUIT writes a core file by default, and the script has lifted the size limit on those.
    // One dropped in this folder would show up as an extra name.
    EXPECT_EQ(listDirectory(bot.path()), "nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime.path()), "");
    EXPECT_EQ(listDirectory(temporary.path()), "");
}

// sigabbrev_np is a GNU extension that gives names such as TERM, which end the test names. It
// returns null for a number that is no signal, and std::string cannot be built from null, so the
// list may hold only real signals.
INSTANTIATE_TEST_SUITE_P(Interruptions, SignalDuringTransfer,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
