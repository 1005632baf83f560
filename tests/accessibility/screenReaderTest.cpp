// The built program read and driven through AT-SPI, as a screen reader does,
// on a private accessibility bus.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AccessibilityBus.h"
#include "support/BotWithServer.h"

namespace {

auto* const bus =
    static_cast<AccessibilityBus*>(::testing::AddGlobalTestEnvironment(new AccessibilityBus));

class ScreenReader : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus->skipReason().empty())
            GTEST_SKIP() << bus->skipReason();
        ChildProcess::Options program;
        // Qt's bridge joins the accessibility bus without asking the desktop
        // whether a screen reader runs.
        program.setEnvironment = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
        bot_.emplace();
        program_ = bot_->start(NUVEX_PROGRAM, program);
    }

    // The main window's elements once it has any.
    std::vector<std::string> windowElements() {
        const AtspiAnswer answer = askAtspi({"window", "--wait", "20"});
        EXPECT_TRUE(answer.succeeded) << answer.errors << program_->standardError();
        return answer.lines;
    }

    void press(const std::string& button) {
        const AtspiAnswer answer = askAtspi({"press", button});
        EXPECT_TRUE(answer.succeeded) << button << ": " << answer.errors;
    }

    // Each box as the client read it (role, title, texts), answered with its
    // OK button, until none opens for `quiet` seconds or `most` were answered.
    std::vector<std::string> answerBoxes(const char* quiet, std::size_t most = 10) {
        std::vector<std::string> boxes;
        while (boxes.size() < most) {
            const AtspiAnswer answer = askAtspi({"answer", "--wait", quiet});
            EXPECT_TRUE(answer.succeeded) << answer.errors;
            if (!answer.succeeded || answer.lines.empty() || answer.lines.front() == "none")
                break;
            boxes.push_back(answer.lines.front());
        }
        return boxes;
    }

    std::optional<BotWithServer> bot_; // none where the test is skipped
    std::unique_ptr<ChildProcess> program_;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ScreenReader, findsBothPushButtonsInTabOrderAndBothTitleImages) {
    const std::vector<std::string> elements = windowElements();
    const auto check = std::find(elements.begin(), elements.end(),
                                 "push button\tCheck for Updates\tPress,SetFocus\tfocusable");
    const auto exit = std::find(elements.begin(), elements.end(),
                                "push button\tExit Program\tPress,SetFocus\tfocusable");
    ASSERT_NE(check, elements.end()) << ::testing::PrintToString(elements);
    ASSERT_NE(exit, elements.end()) << ::testing::PrintToString(elements);
    EXPECT_LT(check, exit);
    EXPECT_TRUE(has(elements, "image\tNuvex IRC Battle Bot\t\t"));
    EXPECT_TRUE(has(elements, "image\tUpdate Checker - Version 1.00\t\t"));
    EXPECT_TRUE(has(elements, "label\t6.7\t\t"));
    EXPECT_EQ(std::count_if(elements.begin(), elements.end(),
                            [](const std::string& e) { return e.rfind("push button", 0) == 0; }),
              2);
}

// Each box is read out, Exit and Check pressed in the middle of the check
// change nothing, and Exit pressed after it ends the program.
TEST_F(ScreenReader, pressingCheckRunsTheWholeCheckAndExitEndsTheProgram) {
    ASSERT_FALSE(windowElements().empty());
    press("Check for Updates");
    std::vector<std::string> boxes = answerBoxes("20", 1);
    ASSERT_EQ(boxes.size(), 1u) << program_->standardError();
    press("Exit Program");
    press("Check for Updates");
    const std::vector<std::string> rest = answerBoxes("3");
    boxes.insert(boxes.end(), rest.begin(), rest.end());

    ASSERT_EQ(boxes.size(), 3u) << ::testing::PrintToString(boxes);
    for (const std::string& box : boxes)
        EXPECT_TRUE(box.rfind("alert\t", 0) == 0 || box.rfind("dialog\t", 0) == 0) << box;
    const auto readOut = [](const std::string& box) { return box.substr(box.find('\t') + 1); };
    EXPECT_EQ(readOut(boxes[0]), "nuvex-updater\tVersion File has been downloaded.");
    EXPECT_EQ(readOut(boxes[1]), "nuvex-updater\tComparing Versions now.....");
    EXPECT_EQ(readOut(boxes[2]),
              "Newer Version!\tThere is currently a new version\\r\\nof Nuvex that can be "
              "downloaded.");
    EXPECT_TRUE(has(windowElements(), "label\t6.8\t\t"));
    EXPECT_FALSE(program_->waitForExit(std::chrono::milliseconds(0)))
        << "Exit acted in the middle of the check";

    press("Exit Program");
    EXPECT_EQ(program_->waitForExit(std::chrono::seconds(10)), 0);
}

} // namespace
