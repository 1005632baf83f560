// The window asked for where there is no display to open it on, and the
// options that need none.
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

struct DisplayCase {
    const char* name;
    std::map<std::string, std::string> environment; // on top of no display at all
    const char* reasonHolds;
};

class NoDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, saysSoAndNamesTheTerminalCheck) {
    TemporaryDirectory bot; // where a core file would land
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.setEnvironment = GetParam().environment;
    const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options, std::chrono::seconds(30));

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - 1) << "one line";
    EXPECT_NE(finished.errors.find(GetParam().reasonHolds), std::string::npos) << finished.errors;
    EXPECT_NE(finished.errors.find("--check"), std::string::npos) << finished.errors;
    EXPECT_EQ(listDirectory(bot.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, NoDisplay,
    ::testing::Values(DisplayCase{"unset", {}, "DISPLAY and WAYLAND_DISPLAY are unset"},
                      DisplayCase{"deadX", {{"DISPLAY", ":99"}}, "the display :99"},
                      DisplayCase{"deadXByAddress", {{"DISPLAY", "127.0.0.1:99"}}, "127.0.0.1:99"},
                      DisplayCase{"deadWayland",
                                  {{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", "/"}},
                                  "cannot open the window"},
                      DisplayCase{"xcbAskedWithoutX", {{"QT_QPA_PLATFORM", "xcb"}}, "unset"}),
    RowName());

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* outputStarts;
    const char* reasonHolds = "";
};

class TerminalOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TerminalOption, needsNoDisplay) {
    const OptionCase& row = GetParam();
    ChildProcess::Options options;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.arguments = row.arguments;
    const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options, std::chrono::seconds(30));
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.errors;
    EXPECT_TRUE(finished.output.starts_with(row.outputStarts)) << finished.output;
    EXPECT_NE(finished.errors.find(row.reasonHolds), std::string::npos) << finished.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Options, TerminalOption,
    ::testing::Values(OptionCase{"version", {"--version"}, 0, "nuvex-updater 1.00\n"},
                      OptionCase{"shortVersion", {"-V"}, 0, "nuvex-updater 1.00\n"},
                      OptionCase{"help", {"--help"}, 0, "Usage: nuvex-updater"},
                      OptionCase{"shortHelp", {"-h"}, 0, "Usage: nuvex-updater"},
                      OptionCase{"unknownOption",
                                 {"--frobnicate"},
                                 2,
                                 "",
                                 "unknown argument '--frobnicate' (try --help)\n"},
                      OptionCase{"unknownOptionWithEscape",
                                 {"-\x1b[2J"},
                                 2,
                                 "",
                                 "unknown argument '-?[2J' (try --help)\n"}),
    RowName());

} // namespace
