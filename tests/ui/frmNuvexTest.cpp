/*
 * Checks the main window, from its fixed look and its start-up text to its Exit picture, and then
 * two helpers it depends on: the click handling of PictureBox and the wait that keeps windows
 * painted. Window tests share a fixture that puts each test in its own temporary working
 * directory, because the window reads version.ver from there. Tables list the expected pictures,
 * labels and version files, and the tests find the widgets by object name. A version file
 * therefore has to be written before the window is built.
 */
#include "ui/frmNuvex.h"

#include <thread>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "ui/PictureBox.h"
#include "ui/PictureLabel.h"
#include "ui/TransferWait.h"

namespace {

using test_rows::PrintTo;

const QColor black(0, 0, 0);
const QColor orange(255, 128, 0);
const QColor red(255, 0, 0);

// The order of the members matters: the working directory is built from the path of the temporary
// directory, and is destroyed before it.
class MainWindow : public ::testing::Test {
protected:
    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
};

// Yields null both for a missing name and for a widget of another type. The expectation here does
// not stop the test, so callers that go on to use the pointer at length assert it first.
template <class T> T* child(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST_F(MainWindow, windowIsTheFixedBlackCheckerWindow) {
    frmNuvex window;
    EXPECT_EQ(window.objectName(), "frmNuvex");
    EXPECT_EQ(window.windowTitle(), "Nuvex Battle Bot Update Checker");
    EXPECT_EQ(window.geometry(), QRect(226, 233, 520, 245));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), QSize(520, 245));
    EXPECT_EQ(window.maximumSize(), QSize(520, 245));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(window.palette().color(QPalette::Window), black);
}

// Set once the window has been painted, so that the first paint waits for none
// of the icon's eight sizes.
TEST_F(MainWindow, getsItsIconAfterItsFirstPaint) {
    frmNuvex window;
    // Nothing has run the event loop yet, so an icon found here would have been made in the
    // constructor and would delay the first paint.
    EXPECT_TRUE(window.windowIcon().isNull());
    window.show();
    // qWaitFor runs the event loop and returns as soon as the condition holds; the 5000 ms are an
    // upper limit, not a delay.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.windowIcon().availableSizes().size() == 8; }, 5000));
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
}

struct PictureRow {
    const char* name;
    QRect rect;
    // The size of the picture without its border. A sunken border adds 2 pixels on each side: 221
    // by 43 becomes a widget of 225 by 47. Without one both sizes are equal.
    QSize bitmap;
    bool border;
    QString accessibleName;
    Qt::FocusPolicy focus; // the two that act as buttons are Tab stops
};

class Pictures : public MainWindow, public ::testing::WithParamInterface<PictureRow> {};

TEST_P(Pictures, sitAtTheirPlacesAtNaturalSize) {
    const PictureRow& row = GetParam();
    frmNuvex window;
    auto* picture = child<QWidget>(window, row.name);
    ASSERT_NE(picture, nullptr);
    // The two that act as buttons are buttons; the titles only show.
    const PictureArt* art = nullptr;
    // At most one of the two casts succeeds for a given picture. If the widget is of neither
    // class, art stays null and the assertion below ends the test.
    if (auto* button = qobject_cast<PictureBox*>(picture))
        art = &button->art();
    if (auto* label = qobject_cast<PictureLabel*>(picture))
        art = &label->art();
    ASSERT_NE(art, nullptr);
    // Ties the class to the keyboard behaviour: a picture is a PictureBox exactly when its row
    // expects a Tab stop.
    EXPECT_EQ(qobject_cast<PictureBox*>(picture) != nullptr, row.focus == Qt::TabFocus);
    EXPECT_EQ(picture->geometry(), row.rect);
    EXPECT_EQ(art->pictureFor(1).size(), row.bitmap);
    EXPECT_EQ(art->hasSunkenBorder(), row.border);
    EXPECT_EQ(picture->focusPolicy(), row.focus);
    EXPECT_EQ(picture->cursor().shape(), Qt::ArrowCursor);
    // 24-bit artwork, nothing transparent.
    EXPECT_FALSE(art->pictureFor(1).hasAlphaChannel());
    EXPECT_EQ(picture->accessibleName(), row.accessibleName);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, Pictures,
    ::testing::Values(
        PictureRow{
            "imgTitle", {16, 8, 484, 50}, {484, 50}, false, "Nuvex IRC Battle Bot", Qt::NoFocus},
        PictureRow{"imgVersion",
                   {64, 56, 351, 39},
                   {351, 39},
                   false,
                   "Update Checker - Version 1.00",
                   Qt::NoFocus},
        PictureRow{
            "imgCheck", {24, 176, 225, 47}, {221, 43}, true, "Check for Updates", Qt::TabFocus},
        PictureRow{"imgExit", {272, 176, 225, 47}, {221, 43}, true, "Exit Program", Qt::TabFocus}),
    RowName());

// The visible flag is separate from the caption: lblNewVersion starts visible but empty, while
// lblNewVersionText has its caption from the start and is hidden.
struct LabelRow {
    const char* name;
    QRect rect;
    QColor text;
    QString caption;
    bool visible;
};

class Labels : public MainWindow, public ::testing::WithParamInterface<LabelRow> {};

TEST_P(Labels, startWithTheirCaptionsAndColours) {
    const LabelRow& row = GetParam();
    frmNuvex window;
    // isVisible is false for a child as long as its window is hidden, so the window must be shown
    // before the flag means anything.
    window.show();
    auto* label = child<QLabel>(window, row.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), row.rect);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), row.text);
    EXPECT_EQ(label->palette().color(QPalette::Window), black);
    // Without this a label need not paint its own background, and the black in the palette would
    // prove little.
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->font().pointSize(), 8);
    EXPECT_EQ(label->text(), row.caption);
    EXPECT_EQ(label->isVisible(), row.visible);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // Each caption fits on one line of its label.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(row.caption), row.rect.width());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, Labels,
    ::testing::Values(LabelRow{"lblCurrentVersionText",
                               {112, 112, 193, 17},
                               orange,
                               "You are currently using Nuvex version....",
                               true},
                      LabelRow{"lblCurrentVersion", {328, 112, 73, 17}, red, "Unknown", true},
                      LabelRow{"lblNewVersionText",
                               {112, 136, 193, 17},
                               orange,
                               "The most current version of Nuvex is.....",
                               false},
                      LabelRow{"lblNewVersion", {328, 136, 137, 17}, red, "", true}),
    RowName());

struct StartCase {
    const char* name;
    // nullopt leaves the file out, while an empty text creates a file of zero bytes; the two are
    // separate rows.
    std::optional<std::string> versionFile;
    QString shown;
};

class StartUp : public MainWindow, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, showsTheInstalledVersionWithoutAnyBox) {
    const StartCase& row = GetParam();
    if (row.versionFile)
        writeFile("version.ver", *row.versionFile);
    frmNuvex window;
    window.show();
    // Lets queued work run first, so that a box opened from the event loop would be found as well.
    QApplication::processEvents();
    EXPECT_EQ(child<QLabel>(window, "lblCurrentVersion")->text(), row.shown);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox*>(widget), nullptr) << "no box at start-up";
}

// A value of zero or without a number shows as Unknown, and only the first line counts, even if it
// is empty. Otherwise the text is shown as written: 06.70 keeps its zeros, and 6.7,beta is cut at
// the comma. The literal of the byte order mark is split because a hex escape takes in all hex
// digits that follow, so the 6 would become part of the last byte.
INSTANTIATE_TEST_SUITE_P(MainWindow, StartUp,
                         ::testing::Values(StartCase{"noVersionFile", std::nullopt, "Unknown"},
                                           StartCase{"plainVersion", "6.7\r\n", "6.7"},
                                           StartCase{"zero", "0\r\n", "Unknown"},
                                           StartCase{"zeroPointZero", "0.0\r\n", "Unknown"},
                                           StartCase{"lettersOnly", "abc\r\n", "Unknown"},
                                           StartCase{"emptyFirstLine", "\r\n6.7\r\n", "Unknown"},
                                           StartCase{"zeroBytes", "", "Unknown"},
                                           StartCase{"firstFieldOnly", "6.7,beta\r\n", "6.7"},
                                           StartCase{"byteOrderMark",
                                                     "\xEF\xBB\xBF"
                                                     "6.7\r\n",
                                                     "6.7"},
                                           StartCase{"keptAsWritten", "06.70\r\n", "06.70"}),
                         RowName());

TEST_F(MainWindow, readsTheWorkingDirectoryNotTheExecutablesFolder) {
    const std::filesystem::path besideExecutable =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "version.ver";
    // Stops before a file that already exists there could be overwritten and then deleted by this
    // test.
    ASSERT_FALSE(std::filesystem::exists(besideExecutable));
    writeFile(besideExecutable, "6.7\r\n");
    frmNuvex window;
    // The file exists just while the window is constructed, which is when the version is read.
    // Removing it before the expectation means a failed comparison leaves nothing behind.
    std::filesystem::remove(besideExecutable);
    EXPECT_EQ(child<QLabel>(window, "lblCurrentVersion")->text(), "Unknown");
}

TEST_F(MainWindow, exitClosesTheWindow) {
    frmNuvex window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(child<PictureBox>(window, "imgExit"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // The window object is still alive on the stack, so Qt may still list its native window; it
    // then has to be hidden.
    EXPECT_TRUE(QApplication::topLevelWindows().isEmpty() ||
                !QApplication::topLevelWindows().front()->isVisible());
}

void send(QWidget& widget, QEvent::Type type, QPoint at = QPoint(5, 5)) {
    // A mouse event lists the buttons still held after it. On release the left button is no longer
    // among them, though it is the button that caused the event.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QApplication::sendEvent(&widget, &event);
}

TEST(PictureBoxClicks, doubleClickActsAsOneClick) {
    PictureBox picture(QPixmap(10, 10), true);
    picture.show();
    QSignalSpy clicked(&picture, &PictureBox::clicked);
    // What a widget receives for a double click.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(picture, type);
    // The first release gives the click. The second press arrives as a double click, and its
    // release must add nothing.
    EXPECT_EQ(clicked.count(), 1);
    send(picture, QEvent::MouseButtonPress);
    send(picture, QEvent::MouseButtonRelease);
    EXPECT_EQ(clicked.count(), 2);
    // A press dragged off the picture is no click.
    send(picture, QEvent::MouseButtonPress);
    // The point lies well outside the 10 by 10 picture, so the release must not complete the
    // click.
    send(picture, QEvent::MouseButtonRelease, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 2);
}

TEST(TransferWait, swallowsClicksAndKeepsTheLoopRunning) {
    PictureBox picture(QPixmap(10, 10), false);
    picture.show();
    QSignalSpy clicked(&picture, &PictureBox::clicked);
    int timerTicks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerTicks; });
    timer.start(1);

    int slices = 0;
    // The wait calls this again and again until it returns true, here on the eleventh slice. The
    // click comes during the third, which leaves eight more slices in which it could wrongly get
    // through.
    waitKeepingWindowsPainted([&](std::chrono::milliseconds slice) {
        std::this_thread::sleep_for(slice);
        if (++slices == 3)
            QTest::mouseClick(&picture, Qt::LeftButton);
        return slices > 10;
    });
    EXPECT_EQ(clicked.count(), 0) << "a click got through while waiting";
    // The timer fires from the event loop alone, so a tick proves that the loop ran between
    // slices.
    EXPECT_GT(timerTicks, 0) << "the event loop did not run while waiting";
    // The wait must take back its override cursor; one left behind would stay over the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    QTest::mouseClick(&picture, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1) << "clicks must work again after the wait";
}

} // namespace
