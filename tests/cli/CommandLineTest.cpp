#include "cli/CommandLine.h"

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "notify/NotifySettings.h"
#include "settings/UpdateSourceSettings.h"
#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

struct ParseCase {
    const char* name;
    std::vector<std::string_view> arguments;
    ProgramMode mode;
    // Searched for within the error. The default empty text is found in any string, so rows
    // without an error need not give it.
    const char* errorHolds = ""; // for usage errors
    bool notify = false;
};

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, choosesTheMode) {
    const ParseCase& row = GetParam();
    const CommandLine parsed = parseCommandLine(row.arguments);
    EXPECT_EQ(parsed.mode, row.mode);
    EXPECT_NE(parsed.error.find(row.errorHolds), std::string::npos) << parsed.error;
    // The error text is empty exactly when the mode is not usageError; a caller can rely on either
    // one.
    EXPECT_EQ(parsed.error.empty(), row.mode != ProgramMode::usageError);
    EXPECT_EQ(parsed.notify, row.notify);
}

using enum ProgramMode;

// Plain words are ignored while no option is given, as a launcher may pass them, but next to an
// option they are errors: "extra" fails with --check. Control characters and invalid bytes are
// shown as '?', one for each character, so the two bytes c2 9b give a single '?', while valid
// UTF-8 letters stay. Some literals are split so that a following '2' or 'e' is not read as part
// of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseCommandLine,
    ::testing::Values(ParseCase{"nothing", {}, window},
                      ParseCase{"launcherWordsIgnored", {"%f", "file.txt"}, window},
                      ParseCase{"unknownOptionAlone",
                                {"file.txt", "--xyz"},
                                usageError,
                                "unknown argument '--xyz' (try --help)"},
                      ParseCase{"unknownShortOption", {"-q"}, usageError, "'-q'"},
                      ParseCase{"unknownOptionShownWithoutEscapes",
                                {"--\x1b"
                                 "]0;owned\x07\xc2\x9b"
                                 "2J\xff"},
                                usageError,
                                "'--?]0;owned??2J?'"},
                      ParseCase{"unknownOptionKeepsUtf8Letters",
                                {"--gr\xc3\xb6\xc3\x9f"
                                 "e"},
                                usageError,
                                "'--gr\xc3\xb6\xc3\x9f"
                                "e'"},
                      ParseCase{"shortHelp", {"-h"}, help},
                      ParseCase{"shortVersion", {"-V"}, version},
                      ParseCase{"shortAndLongHelp", {"-h", "--help"}, help},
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
    RowName());

// Every option's text starts in one column, whatever the option's length.
TEST(CommandLine, helpAlignsTheOptionTexts) {
    std::istringstream help(helpText());
    // A set keeps each column once, so texts that line up leave a single entry.
    std::set<std::size_t> columns;
    for (std::string line; std::getline(help, line);) {
        if (!line.starts_with("  -"))
            continue;
        // Starts after the two spaces of the indent. The single space inside "-h, --help" is
        // passed over, so this finds the gap before the text.
        const std::size_t gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos) << line;
        columns.insert(line.find_first_not_of(' ', gap));
    }
    // Also fails when no option line was found at all, since the set is then empty.
    EXPECT_EQ(columns.size(), 1U) << helpText();
}

// Each key the settings file may hold, on a line of its own below its section.
TEST(CommandLine, helpListsEverySetting) {
    const std::string help = helpText();
    const std::size_t updateSource = help.find("\n  [UpdateSource]\n");
    const std::size_t notify = help.find("\n  [Notify]\n");
    ASSERT_NE(updateSource, std::string::npos) << help;
    ASSERT_NE(notify, std::string::npos) << help;
    for (std::string_view key : updateSourceKeys) {
        const std::size_t at = help.find("\n  " + std::string(key) + " ");
        EXPECT_TRUE(at > updateSource && at < notify) << key << " in:\n" << help;
    }
    for (std::string_view key : notifyKeys) {
        const std::size_t at = help.find("\n  " + std::string(key) + " ");
        EXPECT_TRUE(at != std::string::npos && at > notify) << key << " in:\n" << help;
    }
}

TEST(CommandLine, helpNamesEveryOptionFileAndStatus) {
    const std::string help = helpText();
    // The statuses are searched with the spaces around them, so that a digit inside some other
    // number or word does not count.
    for (const char* word : {"--check", "--notify", "--store-password", "--forget-password",
                             "-h, --help", "-V, --version", "version.ver", "nuvex-updater.ini",
                             "newestversion.ver", "100", "  0 ", "  1 ", "  2 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Compared whole, with its line end, because scripts may read this line.
    EXPECT_EQ(versionText(), "nuvex-updater 1.00\n");
}

} // namespace
