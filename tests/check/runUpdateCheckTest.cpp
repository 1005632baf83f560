#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "check/UpdateCheck.h"
#include "support/ScriptedTransfer.h"
#include "support/TemporaryDirectory.h"
#include "transfer/UpdateSourceSettings.h"

namespace {

using enum MessageBoxName;
using Boxes = std::vector<MessageBoxName>;

class RecordingWindow final : public UpdateCheckWindow {
public:
    void showMessageBox(const MessageBoxSpec& box) override {
        boxes.push_back(box.name);
        if (box.name == comparing)
            fileSeenWhileComparing = std::filesystem::exists(newestVersionFile);
    }
    void showNewVersionCaption() override { captionVisible = true; }
    void setNewVersionLabel(const VersionText& text) override {
        labelHistory.push_back(text);
        if (onLabel)
            onLabel();
    }
    const VersionText& currentVersion() const override { return strCurrentVersion; }
    VersionText& newestVersion() override { return strNewestVersion; }
    TransferComponent& transfer() override { return Inet1; }

    VersionText strCurrentVersion;
    VersionText strNewestVersion;
    ScriptedTransfer Inet1;
    Boxes boxes;
    bool captionVisible = false;
    bool fileSeenWhileComparing = false;
    std::vector<VersionText> labelHistory;
    std::function<void()> onLabel;
};

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override { writeSettings(); }

    static void writeSettings() {
        writeFile(updateSourceSettingsFile,
                  "[UpdateSource]\nHost=ftp.nuvex.example\nUserName=owner\nPassword=secret\n");
        ::chmod(updateSourceSettingsFile, 0600);
    }

    // Runs one check against a server holding `serverFile`, or an unreachable
    // one when it has none.
    void check(RecordingWindow& window, std::optional<std::string> serverFile) {
        window.Inet1.serverFile = serverFile;
        window.Inet1.failClose =
            serverFile ? std::nullopt : std::optional<std::string>("no connection to the server");
        window.boxes.clear();
        window.labelHistory.clear();
        runUpdateCheck(window);
    }

    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
};

struct CheckCase {
    const char* name;
    VersionText installed;
    std::optional<std::string> earlierServerFile; // a successful check before this one
    std::optional<std::string> serverFile;        // none: server unreachable
    Boxes boxes;
    std::vector<VersionText> labelHistory;
};

// clang-format off
const CheckCase checkCases[] = {
    {"olderInstalled",         "6.7", {}, "6.8\r\n",   {downloadIssued, comparing, newerVersion}, {"Unknown", "6.8"}},
    {"sameVersion",            "6.8", {}, "6.8\r\n",   {downloadIssued, comparing, upToDate},     {"Unknown", "6.8"}},
    {"textualOrderNotNumeric", "6.9", {}, "6.10\r\n",  {downloadIssued, comparing},               {"Unknown", "6.10"}},
    {"newerInstalled",         "6.8", {}, "6.7\r\n",   {downloadIssued, comparing},               {"Unknown", "6.7"}},
    {"serverLetters",          "6.7", {}, "abc\r\n",   {downloadIssued, comparing, newerVersion}, {"Unknown", "abc"}},
    {"serverZero",             "6.7", {}, "0\r\n",     {downloadIssued, comparing},               {"Unknown", "0"}},
    {"serverQuoted",           "6.7", {}, "\"6.8\"\r\n", {downloadIssued, comparing, newerVersion}, {"Unknown", "6.8"}},
    {"serverFileEmpty",        "6.7", {}, "",          {downloadIssued, comparing, checkFailed},  {"Unknown", ""}},
    {"unreachableFirstCheck",  "6.7", {}, std::nullopt, {downloadIssued, comparing, checkFailed}, {"Unknown", ""}},
    {"unreachableAfterSuccess", "6.7", "6.8\r\n", std::nullopt,
     {downloadIssued, comparing, checkFailed, newerVersion}, {"Unknown", "6.8"}},
    {"unreachableAfterUpToDate", "6.8", "6.8\r\n", std::nullopt,
     {downloadIssued, comparing, checkFailed, upToDate}, {"Unknown", "6.8"}},
};
// clang-format on

TEST_F(UpdateCheck, runsTheWholeSequence) {
    for (const CheckCase& row : checkCases) {
        SCOPED_TRACE(row.name);
        RecordingWindow window;
        window.strCurrentVersion = row.installed;
        if (row.earlierServerFile)
            check(window, row.earlierServerFile);

        check(window, row.serverFile);
        EXPECT_EQ(window.boxes, row.boxes);
        EXPECT_EQ(window.labelHistory, row.labelHistory);
        EXPECT_TRUE(window.captionVisible);
        EXPECT_EQ(window.fileSeenWhileComparing, row.serverFile.has_value());
        EXPECT_FALSE(std::filesystem::exists(newestVersionFile));
        EXPECT_EQ(window.strCurrentVersion, row.installed);
    }
}

TEST_F(UpdateCheck, unusableInstalledVersionEndsTheCheckAtOnce) {
    for (const char* installed : {"0", "0.0", "", "abc", "6.7beta"}) {
        SCOPED_TRACE(installed);
        RecordingWindow window;
        window.strCurrentVersion = installed;
        check(window, "6.8\r\n");
        EXPECT_EQ(window.boxes, Boxes{unusableInstalledVersion});
        EXPECT_FALSE(window.captionVisible);
        EXPECT_TRUE(window.labelHistory.empty());
        EXPECT_TRUE(window.Inet1.calls.empty()) << "no network traffic";
    }
}

// A copy that cannot be deleted takes the failure path once; the versions
// read are still ordered and reported.
TEST_F(UpdateCheck, undeletableCopyShowsCheckFailedThenTheOutcome) {
    RecordingWindow window;
    window.strCurrentVersion = "6.7";
    window.onLabel = [&] {
        if (window.labelHistory.size() != 2)
            return;
        // Between showing the version and deleting the copy, the copy turns
        // into something remove() refuses: a directory that is not empty.
        std::filesystem::remove(newestVersionFile);
        std::filesystem::create_directories(std::filesystem::path(newestVersionFile) / "inside");
    };
    testing::internal::CaptureStderr();
    check(window, "6.8\r\n");
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.boxes, (Boxes{downloadIssued, comparing, checkFailed, newerVersion}));
    EXPECT_EQ(window.labelHistory, (std::vector<VersionText>{"Unknown", "6.8", "6.8"}));
    EXPECT_NE(diagnostics.find("cannot delete newestversion.ver"), std::string::npos)
        << diagnostics;
    std::filesystem::remove_all(newestVersionFile);
}

TEST_F(UpdateCheck, refusedGetSkipsTheDownloadBoxesAndClose) {
    RecordingWindow window;
    window.strCurrentVersion = "6.7";
    window.Inet1.refuseGet = "a transfer is still running";
    runUpdateCheck(window);
    EXPECT_EQ(window.boxes, Boxes{checkFailed});
    EXPECT_EQ(window.labelHistory, (std::vector<VersionText>{"Unknown", ""}));
    EXPECT_NE(window.Inet1.calls.back(), "Execute(Close)");
}

TEST_F(UpdateCheck, missingOrUnsafeSettingsFailBeforeTheTransferIsTouched) {
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
    } cases[] = {
        {"noPassword", "[UpdateSource]\nHost=h\nUserName=u\n", 0600},
        {"readableByOthers", "[UpdateSource]\nHost=h\nUserName=u\nPassword=p\n", 0644},
        {"hostWithScheme", "[UpdateSource]\nHost=ftp://h\nUserName=u\nPassword=p\n", 0600},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(updateSourceSettingsFile, row.text);
        ::chmod(updateSourceSettingsFile, row.mode);
        RecordingWindow window;
        window.strCurrentVersion = "6.7";
        testing::internal::CaptureStderr();
        runUpdateCheck(window);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(window.boxes, Boxes{checkFailed});
        EXPECT_TRUE(window.Inet1.calls.empty());
        EXPECT_NE(diagnostics.find(updateSourceSettingsFile), std::string::npos) << diagnostics;
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    }
    std::filesystem::remove(updateSourceSettingsFile);
    RecordingWindow window;
    window.strCurrentVersion = "6.7";
    runUpdateCheck(window);
    EXPECT_EQ(window.boxes, Boxes{checkFailed});
}

TEST_F(UpdateCheck, settingsAreReadAtEveryCheck) {
    RecordingWindow window;
    window.strCurrentVersion = "6.7";
    check(window, "6.8\r\n");
    writeFile(updateSourceSettingsFile,
              "[UpdateSource]\nHost=mirror.nuvex.example\nUserName=owner\nPassword=secret\n");
    check(window, "6.8\r\n");
    EXPECT_NE(
        std::find(window.Inet1.calls.begin(), window.Inet1.calls.end(), "URL=mirror.nuvex.example"),
        window.Inet1.calls.end());
}

TEST(MessageBoxes, tableHoldsEveryBoxExactly) {
    struct Expected {
        MessageBoxName name;
        const char* title;
        MessageBoxIcon icon;
        const char* prompt;
    } expected[] = {
        {unusableInstalledVersion, "Unknown Version!", MessageBoxIcon::critical,
         "Your current version number cannot be determined.\r\n"
         "This may be caused if your Nuvex is older than 6.6,\r\n"
         "or if you don't have this program in your Nuvex folder.\r\n"
         "Read the readme.txt for more information"},
        {downloadIssued, "nuvex-updater", MessageBoxIcon::none,
         "Version File has been downloaded."},
        {comparing, "nuvex-updater", MessageBoxIcon::none, "Comparing Versions now....."},
        {checkFailed, "Unknown!", MessageBoxIcon::critical,
         "Unable to determine the version\r\nnumber of Nuvex on the server.\r\n"
         "Read the readme.txt for more information"},
        {newerVersion, "Newer Version!", MessageBoxIcon::none,
         "There is currently a new version\r\nof Nuvex that can be downloaded."},
        {upToDate, "Up To Date!", MessageBoxIcon::none,
         "You currently have the latest\r\nversion of Nuvex that can be downloaded."},
    };
    for (const Expected& row : expected) {
        SCOPED_TRACE(nameOf(row.name));
        const MessageBoxSpec& box = messageBox(row.name);
        EXPECT_EQ(box.name, row.name);
        EXPECT_EQ(displayedTitle(box), row.title);
        EXPECT_EQ(box.icon, row.icon);
        EXPECT_EQ(promptText(box), row.prompt);
    }
}

} // namespace
