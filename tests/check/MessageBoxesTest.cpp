// The rules that turn a box's table row into what the user reads; the words
// themselves are asserted where the whole check shows them.
#include "check/MessageBoxes.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

using enum MessageBoxName;

struct PromptCase {
    const char* name;
    // Slots a row does not fill stay empty views, so {"first"} holds one line and three blanks
    // that must not add a CR LF.
    std::array<std::string_view, 4> lines;
    const char* prompt;
};

class PromptText : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptText, joinsTheLinesWithCrLfAndEndsWithNone) {
    const PromptCase& row = GetParam();
    // Name, title and icon are mere filler here; the prompt is built from the lines.
    const MessageBoxContent box{comparing, "", MessageBoxIcon::none, row.lines};
    EXPECT_EQ(promptText(box), row.prompt);
}

INSTANTIATE_TEST_SUITE_P(
    MessageBoxes, PromptText,
    ::testing::Values(PromptCase{"oneLine", {"first"}, "first"},
                      PromptCase{"twoLines", {"first", "second"}, "first\r\nsecond"},
                      PromptCase{"everyLine", {"a", "b", "c", "d"}, "a\r\nb\r\nc\r\nd"},
                      PromptCase{"noLines", {}, ""}),
    RowName());

TEST(MessageBoxes, anEmptyTitleIsTheApplicationTitle) {
    // The two boxes differ in their title alone, so the fallback cannot come from the name or the
    // icon.
    const MessageBoxContent untitled{comparing, "", MessageBoxIcon::none, {"text"}};
    EXPECT_EQ(displayedTitle(untitled), "nuvex-updater");
    const MessageBoxContent titled{comparing, "Own Title", MessageBoxIcon::none, {"text"}};
    EXPECT_EQ(displayedTitle(titled), "Own Title");
}

// Runs over the real table of boxes, where the tests above use boxes made up on the spot.
class EveryBox : public ::testing::TestWithParam<MessageBoxName> {};

// Each name finds its own row, whose prompt has words and no blank line.
TEST_P(EveryBox, isFoundByItsNameAndSaysSomething) {
    const MessageBoxContent& box = messageBox(GetParam());
    EXPECT_EQ(box.name, GetParam());
    const std::string prompt = promptText(box);
    EXPECT_FALSE(prompt.empty());
    // Two line ends in a row would mean that an empty slot between two lines was joined as if it
    // were text.
    EXPECT_EQ(prompt.find("\r\n\r\n"), std::string::npos) << prompt;
    EXPECT_NE(prompt.back(), '\n') << prompt;
}

// The names are listed by hand, so a new box is covered once it is added here.
INSTANTIATE_TEST_SUITE_P(MessageBoxes, EveryBox,
                         ::testing::Values(unusableInstalledVersion, downloadIssued, comparing,
                                           checkFailed, newerVersion, upToDate),
                         [](const auto& info) {
                             std::string name(nameOf(info.param));
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so the spaces in a box's name have to go.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
