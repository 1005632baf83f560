// The whole check through the real window and real boxes, against the real
// FTP server on 127.0.0.1.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "settings/UpdateSourceSettings.h"
#include "support/BotFolder.h"
#include "support/BoxAnswerer.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "ui/PictureBox.h"
#include "ui/frmNuvex.h"

namespace {

// Notes whether the widget was painted while `watching` holds.
class PaintWatcher : public QObject {
public:
    // The widget must outlive its use here, but the filter needs no removal by hand: Qt drops a
    // filter object when it is destroyed.
    PaintWatcher(QWidget& widget, std::function<bool()> watching)
        : watching_(std::move(watching)) {
        widget.installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && watching_())
            painted = true;
        // False passes the event on, so watching does not keep the widget from painting.
        return false;
    }

private:
    std::function<bool()> watching_;
};

class WindowCheck : public ::testing::Test {
protected:
    // One server serves the whole suite, so its counters run on from test to test. Each account
    // name selects the version file it hands out; both hold 6.8, one newer than the 6.7 that SetUp
    // installs.
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles = {{"current", "6.8\r\n"}, {"slow2", "6.8\r\n"}};
        server = new FtpServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // The fixture members are built before this runs, so both files land in the temporary
    // directory.
    void SetUp() override {
        writeFile("version.ver", "6.7\r\n");
        useAccount("current", server->port());
    }

    // Rewrites the whole settings file. Tests call it again to change the account or the port,
    // even while a window is open.
    static void useAccount(const std::string& user, int port) {
        writeSettingsFile(updateSourceSettingsFile, settingsText({.port = port, .userName = user}));
    }

    // Returns once the check is over, since the check runs inside the click. Tests can therefore
    // look at boxes and labels on the next line, but whatever answers the boxes must already
    // exist.
    static void clickCheck(frmNuvex& window) {
        QTest::mouseClick(window.findChild<PictureBox*>("imgCheck"), Qt::LeftButton);
    }
    // What a screen reader's Press does.
    static void press(frmNuvex& window, const char* picture) {
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(window.findChild<PictureBox*>(picture));
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr) << picture;
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    static QString newVersionLabel(frmNuvex& window) {
        return window.findChild<QLabel*>("lblNewVersion")->text();
    }

    static inline FtpServer* server = nullptr;
    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
};

TEST_F(WindowCheck, newerVersionShowsEveryBoxAsItIs) {
    frmNuvex window;
    window.show();
    BoxAnswerer answerer;
    clickCheck(window);

    // Fatal, because the lines below index into the list.
    ASSERT_EQ(answerer.seen.size(), 3u);
    const BoxAnswerer::Seen& issued = answerer.seen[0];
    EXPECT_EQ(issued.name, "download issued");
    EXPECT_EQ(issued.title, "nuvex-updater");
    EXPECT_EQ(issued.icon, QMessageBox::NoIcon);
    EXPECT_EQ(issued.text, "Version File has been downloaded.");
    EXPECT_TRUE(issued.applicationModal);
    EXPECT_EQ(answerer.seen[1].text, "Comparing Versions now.....");
    const BoxAnswerer::Seen& newer = answerer.seen[2];
    EXPECT_EQ(newer.name, "newer version");
    EXPECT_EQ(newer.title, "Newer Version!");
    EXPECT_EQ(newer.icon, QMessageBox::NoIcon);
    EXPECT_EQ(newer.text, "There is currently a new version\r\nof Nuvex that can be downloaded.");

    EXPECT_TRUE(window.findChild<QLabel*>("lblNewVersionText")->isVisible());
    EXPECT_EQ(newVersionLabel(window), "6.8");
    // The relative path resolves in the temporary directory: the downloaded file must be gone when
    // the check ends.
    EXPECT_FALSE(std::filesystem::exists("newestversion.ver"));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowCheck, unknownInstalledVersionShowsOnlyTheCriticalBox) {
    // Undoes what SetUp wrote, and must come before the window is built, which is when the
    // installed version is read.
    std::filesystem::remove("version.ver");
    // The server is shared with the other tests, so the count is compared with its value before
    // the click, not with zero.
    const int connectionsBefore = server->connectionCount();
    frmNuvex window;
    window.show();
    BoxAnswerer answerer;
    clickCheck(window);

    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Unknown Version!");
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(
        answerer.seen[0].text.startsWith("Your current version number cannot be determined.\r\n"));
    EXPECT_FALSE(window.findChild<QLabel*>("lblNewVersionText")->isVisible());
    EXPECT_EQ(server->connectionCount(), connectionsBefore);
}

TEST_F(WindowCheck, unreachableServerAfterASuccessShowsTheEarlierVersion) {
    // Equal to the version on the server, so the first check ends with Up To Date! and leaves 6.8
    // behind as the earlier result.
    writeFile("version.ver", "6.8\r\n");
    frmNuvex window;
    window.show();
    BoxAnswerer answerer;
    clickCheck(window);
    EXPECT_EQ(answerer.titles(), QStringList({"nuvex-updater", "nuvex-updater", "Up To Date!"}));

    // The window stays open, so the second check has to read the settings again to meet the dead
    // port.
    useAccount("current", unusedLoopbackPort());
    answerer.seen.clear();
    testing::internal::CaptureStderr();
    clickCheck(window);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // The failed fetch puts its Unknown! box third, and the comparison still follows with the 6.8
    // of the first check. That is why four boxes appear instead of three.
    EXPECT_EQ(answerer.titles(),
              QStringList({"nuvex-updater", "nuvex-updater", "Unknown!", "Up To Date!"}));
    EXPECT_EQ(answerer.seen[2].icon, QMessageBox::Critical);
    EXPECT_EQ(newVersionLabel(window), "6.8");
    EXPECT_NE(diagnostics.find("no connection"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("secret"), std::string::npos) << diagnostics;
}

// While Close waits on a slow transfer the window keeps handling its event
// loop (timers, painting) but no click gets through, neither then nor later.
TEST_F(WindowCheck, windowStaysAliveButDeafWhileCloseWaits) {
    useAccount("slow2", server->port());
    frmNuvex window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    BoxAnswerer answerer;

    // Close waits once both boxes are answered and before the last one.
    auto closeWaits = [&] { return answerer.seen.size() == 2; };
    bool repaintRequested = false;
    bool busyPointerSeen = false;
    bool clickedMeanwhile = false;
    // Paints are counted after the test has asked for one. A paint left over from showing the
    // window or covering it with a box would otherwise pass as proof.
    PaintWatcher paints(window, [&] { return closeWaits() && repaintRequested; });
    QTimer ticker;
    ticker.setInterval(20);
    // Works in steps, one per tick: ask for a repaint, wait until it has arrived, then click once.
    // The ticks themselves depend on the event loop that the wait keeps running.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!closeWaits())
            return;
        // Once seen, the busy pointer stays noted, whatever later ticks find. The first operand
        // guards the second against a null cursor.
        busyPointerSeen |= QApplication::overrideCursor() &&
                           QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        if (!repaintRequested) {
            window.update();
            repaintRequested = true;
        } else if (paints.painted && !clickedMeanwhile) {
            // Exit and Check clicked in the middle of the check.
            QTest::mouseClick(window.findChild<PictureBox*>("imgExit"), Qt::LeftButton);
            QTest::mouseClick(window.findChild<PictureBox*>("imgCheck"), Qt::LeftButton);
            clickedMeanwhile = true;
        }
    });
    ticker.start();

    clickCheck(window);
    ticker.stop();
    // Delivers anything still queued, so a click that was merely postponed would act now and be
    // caught below.
    QApplication::processEvents();

    EXPECT_EQ(answerer.titles(), QStringList({"nuvex-updater", "nuvex-updater", "Newer Version!"}));
    EXPECT_TRUE(paints.painted) << "a repaint asked for while Close waited never came";
    EXPECT_TRUE(clickedMeanwhile) << "the wait ended before the clicks could be tried";
    EXPECT_TRUE(busyPointerSeen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window.isVisible()) << "Exit acted in the middle of a check";
    EXPECT_EQ(answerer.seen.size(), 3u) << "a click made during the check started another one";
}

// Exit and Check pressed while the first box is up change nothing; Exit
// pressed once the check ended closes the window.
TEST_F(WindowCheck, screenReaderPressesKeepTheGuardsOfAClick) {
    frmNuvex window;
    window.show();
    BoxAnswerer answerer;
    // Called for each box after it was added to the list, so a size of 1 means that the first box
    // is up.
    answerer.onBox = [&](const BoxAnswerer::Seen&) {
        if (answerer.seen.size() == 1) {
            press(window, "imgExit");
            press(window, "imgCheck");
        }
    };
    press(window, "imgCheck");
    // The press returns before the check has finished, unlike clickCheck, so the test waits for
    // the third box with a limit of 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.seen.size() >= 3; }, 20000));
    QTest::qWait(100); // anything still queued from the presses
    EXPECT_EQ(answerer.titles(), QStringList({"nuvex-updater", "nuvex-updater", "Newer Version!"}));
    EXPECT_TRUE(window.isVisible()) << "Exit acted in the middle of a check";

    // A Press is a click a moment later, and two Presses within that moment
    // are one click: the next one starts once the last has played out.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A button stays down while a press plays out. Pressing Exit before both are up again
            // could merge with the earlier press and leave the window open.
            return !window.findChild<PictureBox*>("imgExit")->isDown() &&
                   !window.findChild<PictureBox*>("imgCheck")->isDown();
        },
        5000));
    press(window, "imgExit");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
}

TEST_F(WindowCheck, closeBoxWaitsForTheCheckToEnd) {
    frmNuvex window;
    window.show();
    BoxAnswerer answerer;
    // Tries to close the window at each of the three boxes. The window must refuse while the check
    // runs, and the check must still reach its last box.
    answerer.onBox = [&](const BoxAnswerer::Seen&) { window.close(); };
    clickCheck(window);
    EXPECT_EQ(answerer.seen.size(), 3u);
    EXPECT_TRUE(window.isVisible());
    // The earlier attempts are refused, not remembered: the window is still open after the check
    // and goes away on this new request.
    window.close();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
