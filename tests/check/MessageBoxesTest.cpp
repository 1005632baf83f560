// The box texts are the product's own words, so they are spelled out here.
#include "check/MessageBoxes.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

struct BoxCase {
    MessageBoxName name;
    const char* title;
    MessageBoxIcon icon;
    const char* prompt;
};

void PrintTo(const BoxCase& row, std::ostream* out) {
    *out << nameOf(row.name);
}

class MessageBoxTexts : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxTexts, areExact) {
    const BoxCase& row = GetParam();
    const MessageBoxSpec& box = messageBox(row.name);
    EXPECT_EQ(box.name, row.name);
    EXPECT_EQ(displayedTitle(box), row.title);
    EXPECT_EQ(box.icon, row.icon);
    EXPECT_EQ(promptText(box), row.prompt);
}

using enum MessageBoxName;

INSTANTIATE_TEST_SUITE_P(
    MessageBoxes, MessageBoxTexts,
    ::testing::Values(
        BoxCase{unusableInstalledVersion, "Unknown Version!", MessageBoxIcon::critical,
                "Your current version number cannot be determined.\r\n"
                "This may be caused if your Nuvex is older than 6.6,\r\n"
                "or if you don't have this program in your Nuvex folder.\r\n"
                "Read the readme.txt for more information"},
        BoxCase{downloadIssued, "nuvex-updater", MessageBoxIcon::none,
                "Version File has been downloaded."},
        BoxCase{comparing, "nuvex-updater", MessageBoxIcon::none, "Comparing Versions now....."},
        BoxCase{checkFailed, "Unknown!", MessageBoxIcon::critical,
                "Unable to determine the version\r\nnumber of Nuvex on the server.\r\n"
                "Read the readme.txt for more information"},
        BoxCase{newerVersion, "Newer Version!", MessageBoxIcon::none,
                "There is currently a new version\r\nof Nuvex that can be downloaded."},
        BoxCase{upToDate, "Up To Date!", MessageBoxIcon::none,
                "You currently have the latest\r\nversion of Nuvex that can be downloaded."}),
    [](const auto& info) {
        std::string name(nameOf(info.param.name));
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
