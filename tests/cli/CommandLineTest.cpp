#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string_view> arguments;
    ProgramMode mode;
    const char* errorHolds = ""; // for usage errors
    bool notify = false;
};

// Rows print as their names in test listings.
void PrintTo(const ParseCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, choosesTheMode) {
    const ParseCase& row = GetParam();
    const CommandLine parsed = parseCommandLine(row.arguments);
    EXPECT_EQ(parsed.mode, row.mode);
    EXPECT_NE(parsed.error.find(row.errorHolds), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.empty(), row.mode != ProgramMode::usageError);
    EXPECT_EQ(parsed.notify, row.notify);
}

using enum ProgramMode;

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseCommandLine,
    ::testing::Values(ParseCase{"nothing", {}, window},
                      ParseCase{"launcherArgumentsIgnored", {"%f", "-psn_0_42", "--xyz"}, window},
                      ParseCase{"check", {"--check"}, check},
                      ParseCase{"checkTwice", {"--check", "--check"}, check},
                      ParseCase{"help", {"--help"}, help},
                      ParseCase{"version", {"--version"}, version},
                      ParseCase{"storePassword", {"--store-password"}, storePassword},
                      ParseCase{"forgetPassword", {"--forget-password"}, forgetPassword},
                      ParseCase{"unknownAfterCheck",
                                {"--check", "--verbose"},
                                usageError,
                                "unknown argument '--verbose'"},
                      ParseCase{"unknownBeforeCheck", {"extra", "--check"}, usageError, "'extra'"},
                      ParseCase{"checkNotify", {"--notify", "--check"}, check, "", true},
                      ParseCase{"notifyAlone", {"--notify"}, usageError, "only with --check"},
                      ParseCase{"notifyHelp", {"--help", "--notify"}, usageError, "--notify"},
                      ParseCase{"twoModes",
                                {"--check", "--version"},
                                usageError,
                                "--check and --version cannot be combined"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, helpNamesEveryOptionFileAndStatus) {
    const std::string help = helpText();
    for (const char* word :
         {"--check", "--notify", "--store-password", "--forget-password", "--help", "--version",
          "version.ver", "nuvex-updater.ini", "newestversion.ver", "100", "  0 ", "  1 ", "  2 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(versionText(), "nuvex-updater 1.00\n");
}

} // namespace
