#include "notify/NotifySettings.h"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

struct CommandCase {
    const char* name;
    std::string text;
    std::string command;   // read, when the row is accepted
    std::string refusal{}; // in the reason, when it is not
    bool tellFailures = false;
};

class NotifyCommandSetting : public ::testing::TestWithParam<CommandCase> {};

TEST_P(NotifyCommandSetting, readsTheCommand) {
    const CommandCase& row = GetParam();
    const Result<NotifySettings> settings = parseNotifySettings(row.text, "bot.ini");
    const Status& status = settings.status();
    ASSERT_EQ(static_cast<bool>(settings), row.refusal.empty()) << status.reason();
    EXPECT_NE(status.reason().find(row.refusal), std::string::npos) << status.reason();
    if (!settings)
        return;
    EXPECT_EQ(settings->command, row.command);
    EXPECT_EQ(settings->tellFailures, row.tellFailures);
}

// Four lines of another section. The line numbers expected in the notices count from its first
// line.
const std::string source = "[UpdateSource]\nHost=h\nUserName=u\nPassword=p\n";

INSTANTIATE_TEST_SUITE_P(
    rows, NotifyCommandSetting,
    ::testing::Values(
        CommandCase{"absolutePath", source + "[notify]\ncommand = /usr/local/bin/tell irc \n",
                    "/usr/local/bin/tell irc"},
        CommandCase{"noSection", source, ""}, CommandCase{"empty", "[Notify]\nCommand=\n", ""},
        CommandCase{"onlyInItsSection", "[UpdateSource]\nCommand=/bin/true\n[Notify]\n", ""},
        CommandCase{"relativePath", "[Notify]\nCommand=tell.sh\n", "",
                    "[Notify] Command \"tell.sh\" must be an absolute path"},
        CommandCase{"controlCharacter", "[Notify]\nCommand=/bin/x\x1b[2J\n", "",
                    "Command \"/bin/x?[2J\" holds control characters"},
        CommandCase{"unreadableLine", "[Notify]\nCommand /bin/true\n", "", "line 2"},
        // A command written for new versions gets failures only when asked.
        CommandCase{"failuresOnlyWhenAsked", "[Notify]\nCommand=/bin/tell\n", "/bin/tell"},
        CommandCase{"failuresAskedFor", "[Notify]\nCommand=/bin/tell\ntellfailures = Yes\n",
                    "/bin/tell", "", true},
        CommandCase{"failuresDeclined", "[Notify]\nCommand=/bin/tell\nTellFailures=no\n",
                    "/bin/tell"},
        CommandCase{"failuresNeitherYesNorNo", "[Notify]\nCommand=/bin/tell\nTellFailures=1\n", "",
                    "[Notify] TellFailures \"1\" must be yes or no"},
        CommandCase{"failuresWithoutCommand", "[Notify]\nTellFailures=yes\n", "",
                    "[Notify] TellFailures = yes needs a Command to run"}),
    RowName());

// Unknown keys of the section are said and ignored, so a newer program's
// file still works; other sections' keys are not this reader's business.
TEST(NotifySettingsKeys, unknownKeysGiveNotices) {
    std::vector<std::string> notices;
    const Result<NotifySettings> settings = parseNotifySettings(
        source + "Colour=blue\n[Notify]\nComand=/bin/true\nUrgency=low\n", "bot.ini", &notices);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->command, "");
    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "bot.ini line 7: unknown key \"Comand\" in [Notify], ignored (did you mean "
                  "Command?)",
                  "bot.ini line 8: unknown key \"Urgency\" in [Notify], ignored"}));
}

// A key of [UpdateSource] is named with its section, and of two Commands the
// last one counts and is said to; unknown sections are the other reader's to say.
TEST(NotifySettingsKeys, misplacedAndRepeatedKeysGiveNotices) {
    std::vector<std::string> notices;
    const Result<NotifySettings> settings =
        parseNotifySettings(source + "[Notfy]\n[Notify]\nhost=h\nCommand=/bin/a\nCommand=/bin/b\n",
                            "bot.ini", &notices);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->command, "/bin/b");
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "bot.ini line 7: Host belongs in [UpdateSource], not [Notify], and is "
                           "ignored here; move it into the [UpdateSource] section",
                           "bot.ini: [Notify] Command is given on lines 8 and 9; the last one, on "
                           "line 9, counts"}));
}

// The file chooses a program to run, so it is read by the same rules as
// the password it holds.
TEST(NotifySettingsFile, othersMayNotChangeIt) {
    TemporaryDirectory directory;
    const std::filesystem::path file = directory.path() / "nuvex-updater.ini";
    writeSettingsFile(file, "[Notify]\nCommand=/bin/true\n", 0620);
    const Status status = loadNotifySettings(file).status();
    EXPECT_EQ(status.kind(), Failure::settings);
    EXPECT_NE(status.reason().find("chmod 600"), std::string::npos) << status.reason();
    ::chmod(file.c_str(), 0600);
    const Result<NotifySettings> settings = loadNotifySettings(file);
    ASSERT_TRUE(settings) << settings.status().reason();
    EXPECT_EQ(settings->command, "/bin/true");
}

} // namespace
