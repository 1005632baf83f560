// The built program in a real X server, used with the keyboard alone.
#include <memory>
#include <ostream>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "XScreen.h"
#include "support/BotWithServer.h"
#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

constexpr const char* caption = "Nuvex Battle Bot Update Checker";
// Screen position where the window's client area is expected. Add it to a window coordinate to get
// a screen coordinate: the Exit picture at (272, 176) starts at (498, 409).
const QPoint windowAt(226, 233);
const QRect clientArea(windowAt, QSize(520, 245));
// Both pictures with their borders, in the window.
const QRect checkBox(24, 176, 225, 47);
// The ring square below fits either picture, as both are 225 x 47: 4 + 217 + 4 = 225 and 4 + 39 +
// 4 = 47.
const QRect exitBox(272, 176, 225, 47);
// The focus ring's square, in the picture with its border.
const QRect ringSquare(4, 4, 217, 39);

const auto* const display = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment(1024, 768));

// Starts a fresh program for each test and keeps a picture of its window before any key, the
// baseline for finding the focus ring.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = bot_.start(NUVEX_PROGRAM);
        // Taken before any key is typed, so it holds no ring. It may be null, which each test
        // checks first.
        atRest_ = waitForPaintedWindow(*program_, caption, clientArea);
        const std::optional<XWindow> window = waitForWindow(caption, std::chrono::seconds(5));
        ASSERT_TRUE(window);
        windowId_ = window->id;
    }

    // Keys as xdotool names them, typed into the window.
    void type(const std::string& keys) {
        // The keys go in unquoted, so one string can hold several, such as "Tab Tab space". Focus
        // has to arrive first, or they could go elsewhere.
        run("xdotool windowfocus --sync " + windowId_ + " key --delay 100 " + keys);
    }

    BotWithServer bot_;
    // Declared after bot_, so it is destroyed before the server and folder it runs with.
    std::unique_ptr<ChildProcess> program_;
    QImage atRest_;
    std::string windowId_;
};

enum class Outcome { check, exit, nothing };

struct KeysRow {
    const char* name;
    const char* keys;
    Outcome outcome;
    const char* answer = "Return"; // the key that answers each box
};

// Keyboard is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class KeyboardKeys : public Keyboard, public ::testing::WithParamInterface<KeysRow> {};

TEST_P(KeyboardKeys, pressTheFocusedPicture) {
    const KeysRow& row = GetParam();
    ASSERT_FALSE(atRest_.isNull());
    type(row.keys);
    if (row.outcome == Outcome::exit) {
        // A program still running gives an empty result, which doesn't equal 0 and so fails too.
        EXPECT_EQ(program_->waitForExit(std::chrono::seconds(10)), 0);
        return;
    }
    const std::vector<std::string> titles = answerBoxesWith(
        row.answer, caption, std::chrono::seconds(row.outcome == Outcome::check ? 5 : 3));
    if (row.outcome == Outcome::check)
        EXPECT_EQ(titles,
                  (std::vector<std::string>{"nuvex-updater", "nuvex-updater", "Newer Version!"}));
    else
        EXPECT_TRUE(titles.empty()) << titles.front();
    // A zero wait only polls: the keys must not have ended the program, so the exit below comes
    // from the click at (610, 432).
    ASSERT_FALSE(program_->waitForExit(std::chrono::milliseconds(0)));
    clickAt(windowAt.x() + exitBox.center().x(), windowAt.y() + exitBox.center().y());
    EXPECT_EQ(program_->waitForExit(std::chrono::seconds(10)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, KeyboardKeys,
    ::testing::Values(KeysRow{"tabSpaceRunsTheCheck", "Tab space", Outcome::check},
                      KeysRow{"tabReturnRunsTheCheck", "Tab Return", Outcome::check},
                      KeysRow{"tabKeypadEnterRunsTheCheck", "Tab KP_Enter", Outcome::check},
                      KeysRow{"thirdTabComesBackToCheck", "Tab Tab Tab space", Outcome::check},
                      KeysRow{"escapeAnswersEachBox", "Tab space", Outcome::check, "Escape"},
                      KeysRow{"tabTabReturnExits", "Tab Tab Return", Outcome::exit},
                      KeysRow{"tabTabSpaceExits", "Tab Tab space", Outcome::exit},
                      KeysRow{"nothingHasTheFocusBeforeTab", "space Return", Outcome::nothing}),
    RowName());

// Pixels of the client area that differ between two screens, relative to it.
std::vector<QPoint> differences(const QImage& one, const QImage& other) {
    // Both images are read at screen coordinates, so pass whole screens, not crops.
    std::vector<QPoint> found;
    for (int y = 0; y < clientArea.height(); ++y)
        for (int x = 0; x < clientArea.width(); ++x)
            if (one.pixel(clientArea.topLeft() + QPoint(x, y)) !=
                other.pixel(clientArea.topLeft() + QPoint(x, y)))
                found.emplace_back(x, y);
    return found;
}

// Every difference from the window at rest lies on the ring of `box`, and
// there are some: the focus shows there and nothing moved.
void expectRingOnlyOn(const QRect& box, const QImage& screen, const QImage& atRest) {
    // Leaves this helper only; the calling test goes on to its next keys.
    ASSERT_FALSE(screen.isNull()) << "the focus never showed";
    const std::vector<QPoint> changed = differences(screen, atRest);
    EXPECT_FALSE(changed.empty());
    int offRing = 0;
    for (const QPoint& at : changed) {
        const QPoint inBox = at - box.topLeft();
        // The ring is one pixel wide: inside the square but outside the same square shrunk by one.
        // In the picture, (4, 4) is on it and (5, 5) is not.
        const bool onRing =
            ringSquare.contains(inBox) && !ringSquare.adjusted(1, 1, -1, -1).contains(inBox);
        offRing += onRing ? 0 : 1;
    }
    EXPECT_EQ(offRing, 0) << "of " << changed.size() << " changed pixels";
}

TEST_F(Keyboard, tabShowsAFocusRingOnTheFocusedPictureOnly) {
    ASSERT_FALSE(atRest_.isNull());
    type("Tab");
    const QImage onCheck = waitForChangedArea(
        atRest_, QRect(windowAt + checkBox.topLeft(), checkBox.size()), std::chrono::seconds(10));
    // Saved before the check, so a failing ring still leaves its picture.
    if (!onCheck.isNull())
        onCheck.copy(clientArea)
            .save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-focus-on-check.png");
    expectRingOnlyOn(checkBox, onCheck, atRest_);

    type("Tab");
    const QImage onExit = waitForChangedArea(
        atRest_, QRect(windowAt + exitBox.topLeft(), exitBox.size()), std::chrono::seconds(10));
    if (!onExit.isNull())
        onExit.copy(clientArea)
            .save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-focus-on-exit.png");
    // Compared with the window at rest, so a ring left on the check picture fails: its corner (28,
    // 180) becomes (-244, 4) here, off the ring.
    expectRingOnlyOn(exitBox, onExit, atRest_);

    // Shows that the ringed picture is also the one that takes the key.
    type("Return");
    EXPECT_EQ(program_->waitForExit(std::chrono::seconds(10)), 0);
}

} // namespace
