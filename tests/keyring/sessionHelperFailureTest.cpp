// The store's side of the session helper: a stand-in helper that goes silent,
// floods, crashes or speaks nonsense makes each call end at its one bound with
// a reason for the user, and what the helper is given goes in its arguments
// (the limits) and on its standard input (the fields).
#include <chrono>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/UpdateCheck.h"
#include "keyring/SessionPasswordStore.h"
#include "settings/UpdateSourceSettings.h"
#include "support/BotFolder.h"
#include "support/RecordingPresenter.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedTransfer.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using test_rows::PrintTo;

// Replaces the session helper with small shell scripts and calls the password store in the test's
// own process. One group of rows looks at the failure kind and reason that lookUp gives for each
// way a helper can go wrong, and a few of them are run again through a whole update check. The
// last fixture uses a helper that writes down its arguments and input and then gives a set answer,
// which shows both directions of the exchange. A bus address must be set for a helper to be
// started at all, so the tests set one that leads nowhere.
const std::string nul(1, '\0');

// The file name "helper" is part of what rows expect, as in "/helper did not answer", because
// reasons show the path.
std::filesystem::path writeHelper(const std::filesystem::path& folder, const std::string& body) {
    const std::filesystem::path helper = folder / "helper";
    writeShellScript(helper, body + "\n");
    return helper;
}

struct HelperRow {
    const char* name;
    std::string script;
    // The whole limit given to the store. Rows that must run into it keep it at 1 s; those with
    // requestTimeout, which is 60 s, have to end earlier through what the helper does.
    std::chrono::milliseconds limit;
    Failure kind;
    std::string reasonPart;
    std::string reasonLacks{}; // when set, not in the reason
};

class BrokenSessionHelper : public ::testing::TestWithParam<HelperRow> {
protected:
    void SetUp() override {
        environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }

    ScopedEnvironment environment_;
    TemporaryDirectory folder_;
};

TEST_P(BrokenSessionHelper, EndsWithAReason) {
    const HelperRow& row = GetParam();
    SessionPasswordStore store({}, row.limit, writeHelper(folder_.path(), row.script));
    const Result<Secret> password = store.lookUp({"nuvex", "ftp.example.org", 21});
    const Status& result = password.status();
    EXPECT_EQ(result.kind(), row.kind) << result.reason();
    EXPECT_NE(result.reason().find(row.reasonPart), std::string::npos) << result.reason();
    // The reason has to stay on one line, even when the helper's own words are part of it.
    EXPECT_EQ(result.reason().find('\n'), std::string::npos) << result.reason();
    // An empty string is found at position 0 of every text, so without this test a row that leaves
    // reasonLacks out would fail.
    if (!row.reasonLacks.empty()) {
        EXPECT_EQ(result.reason().find(row.reasonLacks), std::string::npos) << result.reason();
    }
    EXPECT_FALSE(password) << "a broken helper gives no password";
}

// The 3 s in the first two reasons are the row's limit of 1 s and 2 s of grace.
// answersAtItsDeadline lives on that grace: its fourth argument is the whole limit, 1000 ms, so it
// sleeps 1000 / 1000 = 1 s and its answer still counts. In the rows with controls, each ESC or BEL
// byte turns into one "?", and the printable rest of the sequence stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, BrokenSessionHelper,
    ::testing::Values(
        // Silent past its limit and the grace: ended with its group.
        HelperRow{"goesSilent", "exec sleep 600", 1s, Failure::passwordStore,
                  "/helper did not answer within 3 s and was stopped"},
        HelperRow{"closesItsOutputAndStays", "exec >&-; exec sleep 600", 1s, Failure::passwordStore,
                  "/helper did not answer within 3 s and was stopped"},
        // Its own words at its own deadline, which it is given, are heard.
        HelperRow{"answersAtItsDeadline",
                  "cat >/dev/null; sleep $(($4 / 1000)); "
                  "printf 'fail passwordStore\\nthe store took over %s ms' \"$4\"",
                  1s, Failure::passwordStore, "the store took over 1000 ms"},
        HelperRow{"floods", "exec yes", requestTimeout, Failure::passwordStore,
                  "wrote far more than an answer"},
        HelperRow{"exitsOne", "echo 'cannot load a library' >&2; exit 1", requestTimeout,
                  Failure::passwordStore,
                  "ended with status 1 without an answer: cannot load a library"},
        HelperRow{"crashes", "cat >/dev/null; kill -SEGV $$", requestTimeout,
                  Failure::passwordStore, "crashed (Segmentation fault)"},
        HelperRow{"crashesBeforeReading", "kill -SEGV $$", requestTimeout, Failure::passwordStore,
                  "crashed (Segmentation fault)"},
        HelperRow{"aborts", "kill -ABRT $$", requestTimeout, Failure::passwordStore,
                  "crashed (Aborted): reinstall nuvex-updater"},
        HelperRow{"busError", "kill -BUS $$", requestTimeout, Failure::passwordStore,
                  "crashed (Bus error): reinstall nuvex-updater"},
        // Ended from outside (the out-of-memory killer, someone's kill): no
        // fault of the helper, which a reinstall would not mend.
        HelperRow{"killedFromOutside", "cat >/dev/null; kill -KILL $$", requestTimeout,
                  Failure::passwordStore, "was ended by SIGKILL", "reinstall"},
        HelperRow{"terminatedFromOutside", "kill -TERM $$", requestTimeout, Failure::passwordStore,
                  "was ended by SIGTERM", "reinstall"},
        HelperRow{"speaksNonsense", "printf 'maybe\\n'", requestTimeout, Failure::passwordStore,
                  "gave no answer that can be read"},
        // One answer and nothing before it.
        HelperRow{"saysSomethingBeforeItsAnswer", "printf 'bus\\nok\\n'", requestTimeout,
                  Failure::passwordStore, "gave no answer that can be read"},
        HelperRow{"unknownKind", "printf 'fail shrug\\nno idea'", requestTimeout,
                  Failure::passwordStore, "gave no answer that can be read"},
        HelperRow{"answersLocked", "printf 'fail storeLocked\\nlocked for the test'",
                  requestTimeout, Failure::storeLocked, "locked for the test"},
        // The bus's and the store's words reach a terminal: no escapes.
        HelperRow{"answersWithControls",
                  "printf 'fail passwordStore\\nthe store said \\033]0;title\\007'", requestTimeout,
                  Failure::passwordStore, "the store said ?]0;title?"},
        HelperRow{"saysControlsOnItsErrors", "printf 'cannot \\033[2J start' >&2; exit 1",
                  requestTimeout, Failure::passwordStore, "without an answer: cannot ?[2J start"},
        HelperRow{"answersNoStore", "printf 'fail noSecretStore\\nno store for the test'",
                  requestTimeout, Failure::noSecretStore, "no store for the test"}),
    RowName());

// A suite of its own gives the slower whole check just the few rows below, while it keeps the
// fixture's environment and folder.
class CheckWithBrokenHelper : public BrokenSessionHelper {};

// A window's check whose password is the store's: the helper's trouble is the
// check's "Unknown!", the server is never asked, and no copy stays behind.
TEST_P(CheckWithBrokenHelper, FailsTheCheckAndLeavesNoCopy) {
    const HelperRow& row = GetParam();
    TemporaryDirectory bot;
    // Has to come before the files are written, as their names are relative to the current folder.
    // Being declared after bot, it is also destroyed before it.
    WorkingDirectory inBot(bot.path());
    writeFile(installedVersionFile, "6.7\r\n");
    // There is no Password line, so the check has to turn to the store.
    writeSettingsFile(updateSourceSettingsFile,
                      "[UpdateSource]\nHost=ftp.example.org\nUserName=nuvex\n");
    SessionPasswordStore store({}, row.limit, writeHelper(folder_.path(), row.script));
    RecordingPresenter boxes;
    auto transfer = std::make_unique<ScriptedTransfer>();
    // Newer than the installed 6.7, so a check that got as far as the server would have a result
    // to show instead of a failure.
    transfer->serverFile = "6.8\r\n";
    // Taken before the move below empties the pointer. The object then belongs to check, so the
    // reference is good as long as check lives.
    const ScriptedTransfer& Inet1 = *transfer;
    UpdateCheck check(boxes, std::move(transfer));
    // check is given a bare pointer; store is declared before it and so outlives it.
    check.setPasswordStore(&store);
    check.readCurrentVersion();
    check.runUpdateCheck();
    EXPECT_EQ(boxes.boxes, std::vector<MessageBoxName>{MessageBoxName::checkFailed});
    EXPECT_EQ(Inet1.calls, std::vector<std::string>{});
    // Just the two files written above: a download or anything else the check left in the folder
    // would show up here.
    EXPECT_EQ(listDirectory("."), "nuvex-updater.ini version.ver");
}

// Only script and limit are used by this test; the kind and the empty reason part merely fill the
// row.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckWithBrokenHelper,
    ::testing::Values(HelperRow{"hangs", "exec sleep 600", 1s, Failure::passwordStore, ""},
                      HelperRow{"floods", "exec yes", requestTimeout, Failure::passwordStore, ""},
                      HelperRow{"crashes", "kill -SEGV $$", requestTimeout, Failure::passwordStore,
                                ""}),
    RowName());

TEST(MissingSessionHelper, SaysItDidNotStart) {
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    TemporaryDirectory folder;
    // Nothing creates this file, so the start itself fails and there is no exit status or output
    // to report.
    SessionPasswordStore store({}, requestTimeout, folder.path() / "not-there");
    const Status result = store.checkAvailable();
    EXPECT_EQ(result.kind(), Failure::passwordStore);
    EXPECT_NE(result.reason().find("did not start"), std::string::npos) << result.reason();
}

// A helper's path is outside text: a reason shows it cleaned.
TEST(SessionHelperPath, IsCleanedInTheReason) {
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    TemporaryDirectory folder;
    // Holds an ESC and a BEL, as a sequence that sets a terminal's title would; the expected
    // reason has a "?" for each.
    const std::filesystem::path odd = folder.path() / "odd\x1b]0;title\x07";
    std::filesystem::create_directory(odd);
    // A helper that is killed is reported with its path, which brings the odd folder name into the
    // reason.
    SessionPasswordStore store({}, requestTimeout, writeHelper(odd, "kill -KILL $$"));
    const Status result = store.checkAvailable();
    EXPECT_NE(result.reason().find("odd?]0;title?/helper was ended by SIGKILL"), std::string::npos)
        << result.reason();
    EXPECT_EQ(result.reason().find('\x1b'), std::string::npos) << result.reason();
}

// What a stand-in helper was given: its arguments (the operation, the
// program's process id, the bus's and the whole limit in milliseconds), then
// its standard input.
class RecordingSessionHelper : public ::testing::Test {
protected:
    void SetUp() override { environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"); }

    // The shell's printf repeats its format for each argument, so the record starts with the
    // argument count and the arguments, each ended by "|", and cat adds the input byte for byte.
    // The answer is itself a printf format within single quotes: "\\n" here becomes a line end
    // there, and a quote or percent sign in it would break the script.
    SessionPasswordStore storeAnswering(const std::string& answer,
                                        std::chrono::milliseconds limit = requestTimeout) {
        const std::string script = "printf '%s|' \"$#\" \"$@\" > '" + record().string() +
                                   "'\ncat >> '" + record().string() + "'\nprintf '" + answer + "'";
        return SessionPasswordStore({}, limit, writeHelper(folder_.path(), script));
    }
    std::filesystem::path record() const { return folder_.path() / "record"; }

    ScopedEnvironment environment_;
    TemporaryDirectory folder_;
    // The store starts the helper from this process, so this is the id the helper is told.
    const std::string program = std::to_string(::getpid());
};

TEST_F(RecordingSessionHelper, TheEntryAndPasswordGoOnStandardInputOnly) {
    SessionPasswordStore store = storeAnswering("ok\\n");
    // Upper case in the host, and a space, quotes and a "$" in the password: the entry name is
    // lowered to ftp.example.org, while the password must arrive unchanged.
    ASSERT_TRUE(store.store({"nuvex", "FTP.example.org", 21}, "pass word\"'$x"));
    // The arguments end at the last "|", after the limits of 5000 ms for the bus and 60000 ms in
    // all. Entry name and password come only after it, each ended by a NUL.
    EXPECT_EQ(readFile(record()), "4|store|" + program + "|5000|60000|nuvex@ftp.example.org:21" +
                                      nul + "pass word\"'$x" + nul);
}

// A whole limit below the bus's own is the bus's limit too.
TEST_F(RecordingSessionHelper, LookUpGivesWhatFollowsOk) {
    SessionPasswordStore store = storeAnswering("ok\\nthe password", 1500ms);
    const Result<Secret> password = store.lookUp({"nuvex", "::1", 2121});
    ASSERT_TRUE(password) << password.status().reason();
    EXPECT_EQ(*password, "the password");
    // An IPv6 host is put in brackets so that its colons stay apart from the one before the port.
    EXPECT_EQ(readFile(record()), "4|lookup|" + program + "|1500|1500|nuvex@[::1]:2121" + nul);
}

TEST_F(RecordingSessionHelper, WithoutASessionBusTheHelperIsNotStarted) {
    SessionPasswordStore store = storeAnswering("ok\\n");
    // Unset only after the store was made: the address that counts is the one present when the
    // call is made.
    environment_.unset("DBUS_SESSION_BUS_ADDRESS");
    const Status result = store.forget({"nuvex", "ftp.example.org", 21});
    EXPECT_EQ(result.kind(), Failure::noSecretStore);
    EXPECT_EQ(result.reason(), "no desktop session (DBUS_SESSION_BUS_ADDRESS is not set)");
    // Creating the record is the first thing the script does, so its absence shows that the script
    // never ran.
    EXPECT_FALSE(std::filesystem::exists(record()));
}

} // namespace
