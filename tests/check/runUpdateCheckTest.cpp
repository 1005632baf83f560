#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/MessageBoxes.h"
#include "check/UpdateCheck.h"
#include "settings/UpdateSourceSettings.h"
#include "support/BotFolder.h"
#include "support/RecordingPresenter.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedTransfer.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

using enum MessageBoxName;
using Boxes = std::vector<MessageBoxName>;
using Labels = std::vector<VersionText>;

// One window's worth of check: the presenter, the scripted Inet1 and the check
// that owns it, started with `installed` in version.ver.
struct CheckRig {
    // The place for the copy is set before any check, and version.ver is written before it is
    // read. Both use the working directory, so a rig belongs in a test whose fixture has already
    // moved to a temporary folder.
    explicit CheckRig(const std::string& installedFile, CopyPlace place = CopyPlace::botFolder) {
        check.setCopyPlace(place);
        writeFile(installedVersionFile, installedFile);
        check.readCurrentVersion();
    }

    // Runs one check against a server holding `serverFile`, or an unreachable
    // one when it has none.
    void run(std::optional<std::string> serverFile) {
        Inet1.serverFile = serverFile;
        // An unreachable server shows itself at Close and not at GET, so the request still counts
        // as issued. An empty string is a file that was served with nothing in it, which is a
        // different case from nullopt.
        Inet1.failClose =
            serverFile ? std::nullopt : std::optional<std::string>("no connection to the server");
        // Only the presenter's records start afresh. Inet1.calls keeps growing from run to run,
        // and so does what the check remembers of an earlier success.
        presenter.boxes.clear();
        presenter.shown.clear();
        presenter.labelHistory.clear();
        check.runUpdateCheck();
    }

    // The order of these members is the order of their construction: the check needs the
    // presenter, and Inet1 must be bound before owned is moved from.
    RecordingPresenter presenter;
    std::unique_ptr<ScriptedTransfer> owned = std::make_unique<ScriptedTransfer>();
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
    // reference stays good for as long as the check keeps its transfer.
    ScriptedTransfer& Inet1 = *owned;
    UpdateCheck check{presenter, std::move(owned)};
};

class UpdateCheckTest : public ::testing::Test {
protected:
    // Starts each test with settings that work; a test about bad settings has to remove or
    // overwrite this file.
    void SetUp() override {
        writeSettingsFile(updateSourceSettingsFile,
                          settingsText({.host = "ftp.nuvex.example", .userName = "owner"}));
    }

    // Declared before workingDirectory_, which is built from its path and is destroyed first.
    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
};

struct SequenceCase {
    const char* name;
    std::string installedFile;
    std::optional<std::string> earlierServerFile; // a successful check before this one
    std::optional<std::string> serverFile;        // none: server unreachable
    // An outcome box follows only when the server's text sorts after the installed one or equals
    // it. "6.10" sorts before "6.9", as '1' comes before '9', so that row ends after comparing;
    // "abc" sorts after "6.7" and counts as newer.
    Boxes boxes;
    // Texts given to the version label in order: "Unknown" while the check runs, then what is
    // known at its end. After a failure that is the version from an earlier success, or an empty
    // text if there was none.
    Labels labelHistory;
};

class Sequence : public UpdateCheckTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequence, runsTheWholeCheck) {
    const SequenceCase& row = GetParam();
    CheckRig rig(row.installedFile);
    // Taken before any run, so the last expectation can show that neither check changed it.
    const VersionText installed = rig.check.currentVersion();
    // This run's boxes and labels are cleared by the next one. What remains is the version the
    // check remembers, which is why unreachableAfterSuccess shows checkFailed and then still
    // newerVersion for 6.8.
    if (row.earlierServerFile)
        rig.run(row.earlierServerFile);

    rig.run(row.serverFile);
    // The length limit lies at 1024 characters: "6." with 1022 digits is accepted, while the 50000
    // bytes of the next row end in checkFailed and an empty label.
    EXPECT_EQ(rig.presenter.boxes, row.boxes);
    EXPECT_EQ(rig.presenter.labelHistory, row.labelHistory);
    EXPECT_TRUE(rig.presenter.captionVisible);
    // The copy must be there while the versions are compared exactly when the server answered,
    // even if the file it served is empty.
    EXPECT_EQ(rig.presenter.fileSeenWhileComparing, row.serverFile.has_value());
    // The copy is gone after success and failure alike, so a later check cannot mistake it for its
    // own.
    EXPECT_FALSE(std::filesystem::exists(newestVersionFile));
    EXPECT_EQ(rig.check.currentVersion(), installed) << "the installed version never changes";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(UpdateCheck, Sequence, ::testing::Values(
    SequenceCase{"olderInstalled",         "6.7\r\n", {}, "6.8\r\n",   {downloadIssued, comparing, newerVersion}, {"Unknown", "6.8"}},
    SequenceCase{"sameVersion",            "6.8\r\n", {}, "6.8\r\n",   {downloadIssued, comparing, upToDate},     {"Unknown", "6.8"}},
    SequenceCase{"textualOrderNotNumeric", "6.9\r\n", {}, "6.10\r\n",  {downloadIssued, comparing},               {"Unknown", "6.10"}},
    SequenceCase{"newerInstalled",         "6.8\r\n", {}, "6.7\r\n",   {downloadIssued, comparing},               {"Unknown", "6.7"}},
    SequenceCase{"serverLetters",          "6.7\r\n", {}, "abc\r\n",   {downloadIssued, comparing, newerVersion}, {"Unknown", "abc"}},
    SequenceCase{"serverZero",             "6.7\r\n", {}, "0\r\n",     {downloadIssued, comparing},               {"Unknown", "0"}},
    SequenceCase{"serverQuoted",           "6.7\r\n", {}, "\"6.8\"\r\n", {downloadIssued, comparing, newerVersion}, {"Unknown", "6.8"}},
    SequenceCase{"serverFileEmpty",        "6.7\r\n", {}, "",          {downloadIssued, comparing, checkFailed},  {"Unknown", ""}},
    SequenceCase{"serverVersionAtTheLimit", "6.7\r\n", {}, "6." + std::string(1022, '8'), {downloadIssued, comparing, newerVersion}, {"Unknown", "6." + std::string(1022, '8')}},
    SequenceCase{"serverVersionOverTheLimit", "6.7\r\n", {}, std::string(50000, '\x80'), {downloadIssued, comparing, checkFailed}, {"Unknown", ""}},
    SequenceCase{"unreachableFirstCheck",  "6.7\r\n", {}, std::nullopt, {downloadIssued, comparing, checkFailed}, {"Unknown", ""}},
    SequenceCase{"unreachableAfterSuccess", "6.7\r\n", "6.8\r\n", std::nullopt,
                 {downloadIssued, comparing, checkFailed, newerVersion}, {"Unknown", "6.8"}},
    SequenceCase{"unreachableAfterUpToDate", "6.8\r\n", "6.8\r\n", std::nullopt,
                 {downloadIssued, comparing, checkFailed, upToDate}, {"Unknown", "6.8"}}),
    RowName());
// clang-format on

// Each box's words, as the whole check shows them.
struct BoxWordsCase {
    const char* name;
    const char* installedFile;
    std::optional<std::string> serverFile; // none: server unreachable
    // The one box this row looks at; the run may show others before or after it.
    MessageBoxName box;
    const char* title;
    MessageBoxIcon icon;
    const char* prompt;
};

// GoogleTest finds this overload through the row's own type and uses it to name the row in a
// failure message.
void PrintTo(const BoxWordsCase& row, std::ostream* out) {
    *out << nameOf(row.box);
}

class MessageBoxTexts : public UpdateCheckTest,
                        public ::testing::WithParamInterface<BoxWordsCase> {};

TEST_P(MessageBoxTexts, areExact) {
    const BoxWordsCase& row = GetParam();
    CheckRig rig(row.installedFile);
    rig.run(row.serverFile);
    const std::vector<ShownBox>& shown = rig.presenter.shown;
    // The projection compares each shown box by its name, so the first box with that name is found
    // wherever it stands in the sequence.
    const auto box = std::ranges::find(shown, row.box, &ShownBox::name);
    // Fatal, because the iterator is dereferenced below and end() must not be.
    ASSERT_NE(box, shown.end()) << "not shown: " << nameOf(row.box);
    EXPECT_EQ(box->title, row.title);
    EXPECT_EQ(box->icon, row.icon);
    EXPECT_EQ(box->prompt, row.prompt);
}

INSTANTIATE_TEST_SUITE_P(
    MessageBoxes, MessageBoxTexts,
    ::testing::Values(
        BoxWordsCase{"unusable_installed_version", "0\r\n", "6.8\r\n", unusableInstalledVersion,
                     "Unknown Version!", MessageBoxIcon::critical,
                     "Your current version number cannot be determined.\r\n"
                     "This may be caused if your Nuvex is older than 6.6,\r\n"
                     "or if you don't have this program in your Nuvex folder.\r\n"
                     "Read the readme.txt for more information"},
        BoxWordsCase{"download_issued", "6.7\r\n", "6.8\r\n", downloadIssued, "nuvex-updater",
                     MessageBoxIcon::none, "Version File has been downloaded."},
        BoxWordsCase{"comparing", "6.7\r\n", "6.8\r\n", comparing, "nuvex-updater",
                     MessageBoxIcon::none, "Comparing Versions now....."},
        BoxWordsCase{"check_failed", "6.7\r\n", std::nullopt, checkFailed, "Unknown!",
                     MessageBoxIcon::critical,
                     "Unable to determine the version\r\nnumber of Nuvex on the server.\r\n"
                     "Read the readme.txt for more information"},
        BoxWordsCase{"newer_version", "6.7\r\n", "6.8\r\n", newerVersion, "Newer Version!",
                     MessageBoxIcon::none,
                     "There is currently a new version\r\nof Nuvex that can be downloaded."},
        BoxWordsCase{"up_to_date", "6.8\r\n", "6.8\r\n", upToDate, "Up To Date!",
                     MessageBoxIcon::none,
                     "You currently have the latest\r\nversion of Nuvex that can be downloaded."}),
    RowName());

struct UnusableCase {
    const char* name;
    std::optional<std::string> installedFile; // none: no version.ver at all
};

class UnusableInstalledVersion : public UpdateCheckTest,
                                 public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableInstalledVersion, endsTheCheckAtOnce) {
    // Put together by hand because CheckRig always writes version.ver, and the noFile row needs a
    // folder without one.
    RecordingPresenter presenter;
    auto owned = std::make_unique<ScriptedTransfer>();
    ScriptedTransfer& Inet1 = *owned;
    // The server would offer a good version, so nothing but the installed one can be what stops
    // the check.
    Inet1.serverFile = "6.8\r\n";
    if (GetParam().installedFile)
        writeFile(installedVersionFile, *GetParam().installedFile);
    UpdateCheck check(presenter, std::move(owned));
    check.readCurrentVersion();
    EXPECT_EQ(check.currentVersionDisplay(), "Unknown");

    check.runUpdateCheck();
    EXPECT_EQ(presenter.boxes, Boxes{unusableInstalledVersion});
    // The check stops before the caption and the label are touched, so the window looks as it did
    // before.
    EXPECT_FALSE(presenter.captionVisible);
    EXPECT_TRUE(presenter.labelHistory.empty());
    EXPECT_TRUE(Inet1.calls.empty()) << "no network traffic";
}

// The installed version has to be a number above zero, a stricter rule than for the server's text,
// where "abc" passes. "6." with 1023 digits makes 1025 characters, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, UnusableInstalledVersion,
    ::testing::Values(UnusableCase{"noFile", std::nullopt}, UnusableCase{"zero", "0\r\n"},
                      UnusableCase{"zeroPointZero", "0.0\r\n"}, UnusableCase{"emptyLine", "\r\n"},
                      UnusableCase{"letters", "abc\r\n"}, UnusableCase{"suffix", "6.7beta\r\n"},
                      UnusableCase{"overTheLengthLimit", "6." + std::string(1023, '7')}),
    RowName());

// A copy that cannot be deleted takes the failure path once; the versions
// read are still ordered and reported.
TEST_F(UpdateCheckTest, undeletableCopyShowsCheckFailedThenTheOutcome) {
    CheckRig rig("6.7\r\n");
    rig.presenter.onLabel = [&] {
        // The first label is "Unknown" and the second is the version just read from the copy, so
        // the swap is done at that moment and not again at the third.
        if (rig.presenter.labelHistory.size() != 2)
            return;
        // Between showing the version and deleting the copy, the copy turns
        // into something remove() refuses: a directory that is not empty.
        std::filesystem::remove(newestVersionFile);
        std::filesystem::create_directories(std::filesystem::path(newestVersionFile) / "inside");
    };
    // Keeps the diagnostic out of the test's own output and lets it be searched below.
    testing::internal::CaptureStderr();
    rig.run("6.8\r\n");
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.presenter.boxes, (Boxes{downloadIssued, comparing, checkFailed, newerVersion}));
    // A normal run sets two labels. The third comes from the failure path, which shows the version
    // known so far once more.
    EXPECT_EQ(rig.presenter.labelHistory, (Labels{"Unknown", "6.8", "6.8"}));
    EXPECT_NE(diagnostics.find("cannot delete newestversion.ver"), std::string::npos)
        << diagnostics;
    // The copy is now a directory with another inside it, so a plain remove() would not clear it.
    std::filesystem::remove_all(newestVersionFile);
}

TEST_F(UpdateCheckTest, refusedGetSkipsTheDownloadBoxesAndClose) {
    CheckRig rig("6.7\r\n");
    // The transfer turns the GET down at once, unlike an unreachable server, which is noticed at
    // Close.
    rig.Inet1.refuseGet = "a transfer is still running";
    rig.check.runUpdateCheck();
    // Nothing was requested, so neither downloadIssued nor comparing may claim otherwise.
    EXPECT_EQ(rig.presenter.boxes, Boxes{checkFailed});
    // No earlier check has left a version to fall back on, so the label ends up empty.
    EXPECT_EQ(rig.presenter.labelHistory, (Labels{"Unknown", ""}));
    EXPECT_NE(rig.Inet1.calls.back(), "Execute(Close)");
}

struct SettingsCase {
    const char* name;
    std::optional<std::string> text; // none: no settings file
    // The permission bits the file is written with. The file holds a password, so who may read it
    // counts as much as what it says.
    mode_t mode;
};

class UnusableSettings : public UpdateCheckTest,
                         public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(UnusableSettings, failTheCheckBeforeTheTransferIsTouched) {
    // SetUp has already written working settings; without this the noFile row would find them.
    std::filesystem::remove(updateSourceSettingsFile);
    if (GetParam().text)
        writeSettingsFile(updateSourceSettingsFile, *GetParam().text, GetParam().mode);
    CheckRig rig("6.7\r\n");
    testing::internal::CaptureStderr();
    rig.check.runUpdateCheck();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.presenter.boxes, Boxes{checkFailed});
    // The settings are judged first, so bad ones fail the check without a single call to the
    // transfer.
    EXPECT_TRUE(rig.Inet1.calls.empty());
    EXPECT_NE(diagnostics.find(updateSourceSettingsFile), std::string::npos) << diagnostics;
    // One newline means one line of diagnostics, which must name the settings file as well.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
}

// Each row breaks one rule: the file exists, it has a password, others cannot read it, and Host is
// a bare name without a scheme. The third row's text is complete, so only its mode 0644 can fail
// it.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, UnusableSettings,
    ::testing::Values(SettingsCase{"noFile", std::nullopt, 0600},
                      SettingsCase{"noPassword", "[UpdateSource]\nHost=h\nUserName=u\n", 0600},
                      SettingsCase{"readableByOthers",
                                   "[UpdateSource]\nHost=h\nUserName=u\nPassword=p\n", 0644},
                      SettingsCase{"hostWithScheme",
                                   "[UpdateSource]\nHost=ftp://h\nUserName=u\nPassword=p\n", 0600}),
    RowName());

TEST_F(UpdateCheckTest, settingsAreReadAtEveryCheck) {
    CheckRig rig("6.7\r\n");
    rig.run("6.8\r\n");
    // Same check object, new host: if the settings were kept from the first run, the second would
    // go to the old server.
    writeSettingsFile(updateSourceSettingsFile,
                      settingsText({.host = "mirror.nuvex.example", .userName = "owner"}));
    rig.run("6.8\r\n");
    const std::vector<std::string>& calls = rig.Inet1.calls;
    // The list covers both runs, but the mirror's name was not in the settings until after the
    // first.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "URL=mirror.nuvex.example"), calls.end());
}

// A second instance in the same folder waits for the first one's check, and
// fails it only when that one does not end within the time-out; it touches
// neither the other's copy nor its partial download meanwhile.
TEST_F(UpdateCheckTest, aCheckRunningInTheFolderHoldsOffASecondOne) {
    // A descriptor of its own on the folder, so its lock conflicts with the check's even though
    // both are in this process.
    const int otherInstance = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(otherInstance, LOCK_EX | LOCK_NB), 0);
    writeFile(newestVersionFile, "6.9\r\n");
    // This name has the form of a leftover that a check clears away. That it survives shows the
    // clearing waits for the lock too.
    writeFile(".newestversion.ver.partAb12Cd", "6.");

    CheckRig rig("6.7\r\n");
    // Short, since the lock is not given up during this run and the check has to wait the whole
    // time-out.
    rig.check.setLockTimeout(std::chrono::milliseconds(100));
    testing::internal::CaptureStderr();
    rig.run("6.8\r\n");
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // The lock comes before the download boxes, so a check that does not get it shows its failure
    // and nothing else.
    EXPECT_EQ(rig.presenter.boxes, Boxes{checkFailed});
    EXPECT_TRUE(rig.Inet1.calls.empty()) << "no transfer without the lock";
    EXPECT_EQ(readFile(newestVersionFile), "6.9\r\n");
    EXPECT_TRUE(std::filesystem::exists(".newestversion.ver.partAb12Cd"));
    EXPECT_NE(diagnostics.find("another update check"), std::string::npos) << diagnostics;

    ::close(otherInstance);
    // Closing the descriptor freed the folder. The same check object now succeeds, so the time-out
    // has left nothing behind that blocks it.
    rig.run("6.8\r\n");
    EXPECT_EQ(rig.presenter.boxes, (Boxes{downloadIssued, comparing, newerVersion}));
}

struct MemoryCopyCase {
    const char* name;
    std::optional<std::string> serverFile; // none: server unreachable
    Boxes boxes;
    std::string reasonHolds; // on standard error
};

class MemoryCopy : public UpdateCheckTest, public ::testing::WithParamInterface<MemoryCopyCase> {
protected:
    TemporaryDirectory runtime_;
    TemporaryDirectory temporary_;
    ScopedEnvironment environment_;
};

// The terminal's check: its copy in memory, so a folder held by a window's
// check holds it up not at all, and no file is made anywhere; each download
// box only once it is true. The GET is the same operation text as the
// window's, and the component is told to deliver into memory first.
TEST_P(MemoryCopy, needsNoFolderLockMakesNoFileAndShowsOnlyWhatHappened) {
    const MemoryCopyCase& row = GetParam();
    environment_.set("XDG_RUNTIME_DIR", runtime_.path().string());
    environment_.set("TMPDIR", temporary_.path().string());
    const int window = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(window, LOCK_EX | LOCK_NB), 0);
    writeFile(newestVersionFile, "6.9\r\n"); // the window's copy

    CheckRig rig("6.7\r\n", CopyPlace::memory);
    rig.presenter.answersAtOnce = true;
    rig.check.setLockTimeout(std::chrono::milliseconds(100));
    testing::internal::CaptureStderr();
    rig.run(row.serverFile);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ::close(window);

    EXPECT_EQ(rig.presenter.boxes, row.boxes);
    EXPECT_NE(diagnostics.find(row.reasonHolds), std::string::npos) << diagnostics;
    EXPECT_EQ(readFile(newestVersionFile), "6.9\r\n") << "the window's copy is left alone";
    EXPECT_EQ(listDirectory("."), "newestversion.ver nuvex-updater.ini version.ver");
    EXPECT_EQ(listDirectory(runtime_.path()), "");
    EXPECT_EQ(listDirectory(temporary_.path()), "");
    const std::vector<std::string> lastCalls(rig.Inet1.calls.end() - 3, rig.Inet1.calls.end());
    EXPECT_EQ(lastCalls, (std::vector<std::string>{"MemoryCopy=(set)",
                                                   "Execute(GET public_html/version.ver "
                                                   "newestversion.ver)",
                                                   "Execute(Close)"}));
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, MemoryCopy,
    ::testing::Values(
        MemoryCopyCase{"newer", "6.8\r\n", {downloadIssued, comparing, newerVersion}, ""},
        MemoryCopyCase{"unreachable",
                       std::nullopt,
                       {checkFailed},
                       "update check failed: no connection to the server"},
        MemoryCopyCase{"emptyServerFile",
                       "",
                       {downloadIssued, checkFailed},
                       "update check failed: the server's public_html/version.ver holds no "
                       "version\n"},
        MemoryCopyCase{"versionOverTheLimit",
                       std::string(1025, '8'),
                       {downloadIssued, checkFailed},
                       "the server's public_html/version.ver holds a version of 1025 bytes"}),
    RowName());

struct NoFieldCase {
    const char* name;
    CopyPlace place;
    std::string serverFile;
};

class ServerFileWithoutField : public UpdateCheckTest,
                               public ::testing::WithParamInterface<NoFieldCase> {};

// The user never heard of the copy: a server file with no first field is
// named as the server's, in the window and in the terminal alike.
TEST_P(ServerFileWithoutField, isNamedAsTheServersFile) {
    const NoFieldCase& row = GetParam();
    CheckRig rig("6.7\r\n", row.place);
    testing::internal::CaptureStderr();
    rig.run(row.serverFile);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.presenter.boxes.back(), checkFailed);
    EXPECT_NE(diagnostics.find("update check failed: the server's public_html/version.ver holds "
                               "no version\n"),
              std::string::npos)
        << diagnostics;
    EXPECT_EQ(diagnostics.find(newestVersionFile), std::string::npos) << diagnostics;
    EXPECT_EQ(listDirectory("."), "nuvex-updater.ini version.ver");
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, ServerFileWithoutField,
                         ::testing::Values(NoFieldCase{"windowEmpty", CopyPlace::botFolder, ""},
                                           NoFieldCase{"windowBlanks", CopyPlace::botFolder,
                                                       " \t "},
                                           NoFieldCase{"terminalEmpty", CopyPlace::memory, ""},
                                           NoFieldCase{"terminalBlanks", CopyPlace::memory, "\t"}),
                         RowName());

// The window keeps the folder's lock only while its copy is there: by its
// "Unknown!" box the folder is free again.
TEST_F(UpdateCheckTest, theFailureBoxComesAfterTheFolderIsFree) {
    CheckRig rig("6.7\r\n");
    // Starts as false, so the test also fails if the failure box never appears.
    bool folderFree = false;
    rig.presenter.onBox = [&](MessageBoxName box) {
        if (box != checkFailed)
            return;
        // Tries the lock as another instance would, from inside the box's callback. LOCK_NB makes
        // a held lock answer at once; a waiting call would hang, because the check cannot go on
        // until the callback returns.
        const int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderFree = ::flock(other, LOCK_EX | LOCK_NB) == 0;
        ::close(other);
    };
    testing::internal::CaptureStderr();
    rig.run(std::nullopt);
    testing::internal::GetCapturedStderr();
    // In the window the first two boxes still come before the failure is known, so checkFailed is
    // the third.
    EXPECT_EQ(rig.presenter.boxes, (Boxes{downloadIssued, comparing, checkFailed}));
    EXPECT_TRUE(folderFree);
}

// Partial copies that a killed run left behind go at the next check; names
// that merely look alike stay.
TEST_F(UpdateCheckTest, removesPartialCopiesLeftByAnInterruptedRun) {
    // A leftover is the copy's name with a leading dot, then ".part" and exactly six characters.
    const char* leftovers[] = {".newestversion.ver.partAb12Cd", ".newestversion.ver.partZZZZZZ"};
    // Each of these misses that form in one way: no characters after ".part", three, or seven, no
    // leading dot, or another file's name.
    const char* lookalikes[] = {".newestversion.ver.part", ".newestversion.ver.partial",
                                ".newestversion.ver.partAb12Cd7", "newestversion.ver.partAb12Cd",
                                ".version.ver.partAb12Cd"};
    for (const char* name : leftovers)
        writeFile(name, "6.");
    for (const char* name : lookalikes)
        writeFile(name, "keep");
    // "DIRECT" has six characters, so the name fits and only its being a directory keeps it.
    std::filesystem::create_directory(".newestversion.ver.partDIRECT");

    CheckRig rig("6.7\r\n");
    rig.run("6.8\r\n");
    // Clearing the leftovers is silent and does not disturb the check that does it.
    EXPECT_EQ(rig.presenter.boxes, (Boxes{downloadIssued, comparing, newerVersion}));
    for (const char* name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    for (const char* name : lookalikes)
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(".newestversion.ver.partDIRECT"));
}

} // namespace
