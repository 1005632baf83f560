// A window's check left in one of its boxes, and `nuvex-updater --check` in
// the same bot folder meanwhile: the window here is the check as the window
// runs it (its copy in the folder, under the folder's lock), with a face
// that keeps a box open until the test answers it.
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/UpdateCheck.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"
#include "transfer/InetTransfer.h"

namespace {

using test_rows::PrintTo;
using enum MessageBoxName;

// Notes every box and keeps `held` open until answered, as a user who went
// away would.
class BoxLeftOpen final : public UpdateCheckPresenter {
public:
    explicit BoxLeftOpen(MessageBoxName held)
        : held_(held) {}

    void showMessageBox(const MessageBoxContent& box) override {
        boxes.push_back(box.name);
        if (box.name != held_)
            return;
        opened_.set_value();
        answered_.get_future().wait();
    }
    void showNewVersionCaption() override {}
    void setNewVersionLabel(const VersionText&) override {}

    bool waitForTheBox(std::chrono::seconds limit) {
        return opened_.get_future().wait_for(limit) == std::future_status::ready;
    }
    void answer() { answered_.set_value(); }

    std::vector<MessageBoxName> boxes;

private:
    MessageBoxName held_;
    std::promise<void> opened_;
    std::promise<void> answered_;
};

struct OpenBoxCase {
    const char* name;
    MessageBoxName held;
    bool windowLoginRefused;
    std::vector<MessageBoxName> windowBoxes; // the window's own, in order
    bool windowCopyInFolder;                 // while the box is open
};

FtpServer::Options windowServer() {
    FtpServer::Options options;
    options.versionFiles = {{"six8", "6.8\r\n"}};
    return options;
}

class WindowLeftInABox : public SharedFtpServer<windowServer>,
                         public ::testing::WithParamInterface<OpenBoxCase> {
protected:
    void useAccount(bool refused) const {
        writeBotFolder(bot_.path(),
                       {.port = server->port(),
                        .userName = "six8",
                        .password = refused ? "not-the-password" : server->password()});
    }

    TemporaryDirectory bot_;
    TemporaryDirectory runtime_;
};

TEST_P(WindowLeftInABox, holdsUpNoTerminalCheck) {
    const OpenBoxCase& row = GetParam();
    useAccount(row.windowLoginRefused);
    WorkingDirectory inBot(bot_.path());
    BoxLeftOpen window(row.held);
    UpdateCheck check(window, std::make_unique<InetTransfer>());
    check.readCurrentVersion();
    std::thread windowCheck([&] { check.runUpdateCheck(); });
    struct AnswerAtLast {
        BoxLeftOpen& window;
        std::thread& thread;
        ~AnswerAtLast() {
            if (thread.joinable()) {
                window.answer();
                thread.join();
            }
        }
    } answerAtLast{window, windowCheck};
    ASSERT_TRUE(window.waitForTheBox(std::chrono::seconds(30))) << "the box never came";

    struct stat windowCopy {};
    if (row.windowCopyInFolder) {
        // The download runs behind the box; its copy is in place once it is over.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(newestVersionFile) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::stat(newestVersionFile, &windowCopy), 0) << "the window's copy never came";
    } else {
        // The folder is free again before the window's last box.
        const int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the window holds the folder";
        ::close(other);
    }
    useAccount(false);

    const FinishedProcess terminal =
        runToEnd(NUVEX_PROGRAM, terminalCheckOptions(bot_.path(), runtime_.path()));
    EXPECT_EQ(terminal.status, 100) << terminal.errors;
    EXPECT_NE(terminal.output.find("[Newer Version!]"), std::string::npos) << terminal.output;
    EXPECT_EQ(listDirectory(runtime_.path()), "");
    if (row.windowCopyInFolder) {
        // Not a file more in the folder, and the window's copy as it was.
        EXPECT_EQ(listDirectory(bot_.path()), "newestversion.ver nuvex-updater.ini version.ver");
        struct stat after {};
        ASSERT_EQ(::stat(newestVersionFile, &after), 0);
        EXPECT_EQ(after.st_ino, windowCopy.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, windowCopy.st_mtim.tv_nsec);
        EXPECT_EQ(readFile(newestVersionFile), "6.8\r\n");
    } else {
        EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
    }

    // The window's check goes on to its own verdict.
    window.answer();
    windowCheck.join();
    EXPECT_EQ(window.boxes, row.windowBoxes);
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
}

INSTANTIATE_TEST_SUITE_P(
    Folder, WindowLeftInABox,
    ::testing::Values(
        OpenBoxCase{"inDownloadIssued",
                    downloadIssued,
                    false,
                    {downloadIssued, comparing, newerVersion},
                    true},
        OpenBoxCase{
            "inComparing", comparing, false, {downloadIssued, comparing, newerVersion}, true},
        OpenBoxCase{"inNewerVersion",
                    newerVersion,
                    false,
                    {downloadIssued, comparing, newerVersion},
                    false},
        OpenBoxCase{
            "inCheckFailed", checkFailed, true, {downloadIssued, comparing, checkFailed}, false}),
    RowName());

} // namespace
