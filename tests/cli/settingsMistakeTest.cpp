// Mistakes in the settings file, and outside text that would steer the
// terminal, as a user of `nuvex-updater --check` meets them: the built
// program in a bot folder of real files, the real FTP server on 127.0.0.1.
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

// Runs `nuvex-updater --check` against broken settings files and against names and replies full of
// control bytes, and compares what reaches the terminal with the expected words. MistakeCase rows
// pass through SettingsMistake, which fills placeholders into the settings, writes the folder,
// runs the program and demands one exact line. OutsideTextCase rows pass through HostileText,
// which decodes both output streams with isHarmless and then looks for the cleaned text. Both
// fixtures take their server from settingsServer. This password is the one the server accepts, the
// one put into the settings, and the one that must never show up in the output.
constexpr const char* password = "Sw0rdfish-settings";

// The lines of a program's standard error, each without its line end.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text that ends in a line feed gives no empty last entry: "a\n" yields one line, "a\n\nb"
    // yields three, and empty text yields none.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a closing line feed `end` is npos, and substr cuts the oversized length down to
        // the rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Fills in every occurrence, working on its own copy of the text. The search goes on behind the
// inserted value, so a value that holds the placeholder is not expanded again: in "Port = {port}"
// with 2121 the match is at 7 and the next search starts at 11. The placeholder must not be empty,
// or the loop would find a match at every step and never end.
std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

FtpServer::Options settingsServer() {
    FtpServer::Options options;
    options.password = password;
    // 6.8 is newer than the 6.7 that rows install by default, so a check that gets through ends
    // with status 100.
    options.versionFiles = {{"six8", "6.8\r\n"}};
    options.accountsWithoutFile = {"hostile"};
    return options;
}

struct MistakeCase {
    const char* name;
    // An absent value means that no file is written at all, which is not the same as an empty
    // file.
    std::optional<std::string> settings; // {port} and {password} filled in; none: no file
    std::string line;                    // the one line on standard error, {bot} filled in
    // The defaults describe the common row: a mistake found before any connection is made, ending
    // with 1. Rows that get as far as the server must set `connects`.
    int status = 1;
    bool connects = false;
    std::string installed = "6.7\r\n"; // version.ver
    mode_t mode = 0600;                // of the settings file
};

// The text as a Windows editor saves it as "Unicode", with its byte-order mark.
std::string utf16(std::string_view text) {
    // The bytes FF FE mark little-endian UTF-16. A zero byte after each character is right for
    // ASCII only: 'H' becomes 48 00. The zeros also split "{port}" and "{password}", so the test's
    // replacement finds neither and the file keeps them unfilled; the row works because the
    // encoding is refused before any value counts.
    std::string saved = "\xFF\xFE";
    for (char c : text) {
        saved += c;
        saved += '\0';
    }
    return saved;
}

class SettingsMistake : public SharedFtpServer<settingsServer>,
                        public ::testing::WithParamInterface<MistakeCase> {
protected:
    // GoogleTest builds a new fixture for each row, so no row sees the files of another.
    TemporaryDirectory bot_;
};

TEST_P(SettingsMistake, givesOneLineThatSaysTheFix) {
    const MistakeCase& row = GetParam();
    writeFile(bot_.path() / "version.ver", row.installed);
    if (row.settings)
        writeSettingsFile(
            bot_.path() / "nuvex-updater.ini",
            replaced(replaced(*row.settings, "{port}", std::to_string(server->port())),
                     "{password}", password),
            row.mode);
    // Taken before the run and compared as a difference, so connections made by earlier rows do
    // not count.
    const int connectionsBefore = server->connectionCount();

    // No secret store to ask: a missing Password is the file's to give.
    const FinishedProcess finished =
        runToEnd(NUVEX_PROGRAM, terminalCheckOptions(bot_.path(), std::nullopt));

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.errors;
    // The canonical path has its symbolic links resolved, so the expected line matches the folder
    // as the program names it even when the temporary folder is reached through a link.
    const std::string line =
        replaced(row.line, "{bot}", std::filesystem::canonical(bot_.path()).string());
    const std::vector<std::string> lines = linesOf(finished.errors);
    // Has to be an ASSERT: the checks below read lines[0], which does not exist when standard
    // error was empty.
    ASSERT_EQ(lines.size(), 1U) << finished.errors;
    // The secret store's own words vary with the machine's session.
    if (const std::size_t store = line.find("{store}"); store != std::string::npos) {
        // Only the text before and after the placeholder is compared; whatever stands between is
        // accepted.
        EXPECT_TRUE(lines[0].starts_with(line.substr(0, store))) << lines[0];
        // 7 is the length of "{store}".
        EXPECT_TRUE(lines[0].ends_with(line.substr(store + 7))) << lines[0];
    } else {
        EXPECT_EQ(lines[0], line);
    }
    // linesOf drops line ends, so a missing final line feed would go unnoticed without this check.
    EXPECT_TRUE(finished.errors.ends_with('\n')) << finished.errors;
    EXPECT_EQ(finished.errors.find(password), std::string::npos) << finished.errors;
    EXPECT_EQ(finished.output.find(password), std::string::npos) << finished.output;
    // Works in both directions: a mistake that should stop the check early must cause no
    // connection, and a mere notice must not prevent one.
    EXPECT_EQ(server->connectionCount() > connectionsBefore, row.connects);
}

const std::string failed = "nuvex-updater: update check failed: nuvex-updater.ini: ";
const std::string hostLine = "[UpdateSource]\nHost = 127.0.0.1\nPort = {port}\n";
const std::string goodFile = hostLine + "UserName = six8\nPassword = {password}\n";
const std::string unknownInstalled = "nuvex-updater: the installed version is unknown: ";
const std::string versionFormat =
    "; the version is the first field of the first line, ending at a comma or the line end, and "
    "must be a number other than 0, such as 6.7";

// The rows have three outcomes: status 1 without a connection, where the file or installed version
// is refused; status 1 with one, where the server refuses the login; and 100 with one, where the
// line is only a notice. In installedVersionShownCleanAndShort, ESC becomes '?' and byte 80
// becomes the three-byte euro sign, so the text before the x's takes 11 bytes; with 44 x's and the
// 9 bytes of "... [cut]" the quote comes to 64.
INSTANTIATE_TEST_SUITE_P(
    rows, SettingsMistake,
    ::testing::Values(
        MistakeCase{"schemeInHost",
                    "[UpdateSource]\nHost = ftp://example.org\nUserName = six8\n"
                    "Password = {password}\n",
                    failed + "Host \"ftp://example.org\" holds a scheme (ftp://); drop it and "
                             "write the server's name alone: Host = example.org"},
        MistakeCase{"portInHost",
                    "[UpdateSource]\nHost = example.org:2121\nUserName = six8\n"
                    "Password = {password}\n",
                    failed + "Host \"example.org:2121\" holds the port 2121; write it as "
                             "Port = 2121 on a line of its own, and Host = example.org"},
        MistakeCase{"misspeltHost",
                    "[UpdateSource]\nHots = 127.0.0.1\nUserName = six8\nPassword = {password}\n",
                    failed + "[UpdateSource] Host is missing; the section holds the unknown key "
                             "\"Hots\" on line 2: did you mean Host?"},
        MistakeCase{"misspeltPassword", hostLine + "UserName = six8\nPasword = {password}\n",
                    failed + "[UpdateSource] Password is missing, and the secret store has none: "
                             "{store}; the section holds the unknown key \"Pasword\" on line 5: "
                             "did you mean Password?"},
        MistakeCase{"quotedPassword", hostLine + "UserName = six8\nPassword = \"{password}\"\n",
                    "nuvex-updater: update check failed: login refused at 127.0.0.1 (Access "
                    "denied: 530; the server said \"530 Authentication failed.\"): check "
                    "UserName and Password in nuvex-updater.ini (or the stored password); the "
                    "Password in nuvex-updater.ini is quoted, and the quotes count as part of it",
                    1, true},
        MistakeCase{"noSettingsFile", std::nullopt,
                    "nuvex-updater: update check failed: there is no nuvex-updater.ini in {bot}; "
                    "start nuvex-updater in the bot's folder, or write the file there with an "
                    "[UpdateSource] section holding Host, UserName and Password"},
        // Said, not refused: a newer program's file still works.
        MistakeCase{"unknownKeyIsANotice",
                    hostLine + "Colour = blue\nUserName = six8\nPassword = {password}\n",
                    "nuvex-updater: nuvex-updater.ini line 4: unknown key \"Colour\" in "
                    "[UpdateSource], ignored",
                    100, true},
        MistakeCase{"misspeltOptionalKeyIsANotice",
                    hostLine + "UserName = six8\nPassword = {password}\nTsl = required\n",
                    "nuvex-updater: nuvex-updater.ini line 6: unknown key \"Tsl\" in "
                    "[UpdateSource], ignored (did you mean Tls?)",
                    100, true},
        // Refused all the same: whoever may change the file may send the login elsewhere.
        MistakeCase{"othersMayChangeAFileWithoutPassword", hostLine + "UserName = six8\n",
                    "nuvex-updater: update check failed: nuvex-updater.ini may be changed by other "
                    "users, who could make the check send your password to a server of theirs; "
                    "run: chmod 600 nuvex-updater.ini",
                    1, false, "6.7\r\n", 0620},
        MistakeCase{"misspeltSection", goodFile + "[Notfy]\nCommand = /bin/true\n",
                    "nuvex-updater: nuvex-updater.ini line 6: unknown section [Notfy], ignored "
                    "with its settings (did you mean [Notify]?)",
                    100, true},
        MistakeCase{"installedVersionWithWords", goodFile,
                    unknownInstalled +
                        "the first field of version.ver, \"6.7 build 123\", is no "
                        "usable number" +
                        versionFormat,
                    1, false, "6.7 build 123\r\n"},
        MistakeCase{"installedVersionOnTheSecondLine", goodFile,
                    unknownInstalled + "the first field of version.ver is empty" + versionFormat, 1,
                    false, "\r\n6.7\r\n"},
        // Windows-1252 decoded, controls as '?', cut to a short quote.
        MistakeCase{"installedVersionShownCleanAndShort", goodFile,
                    unknownInstalled + "the first field of version.ver, \"6.7?[2J \xe2\x82\xac" +
                        std::string(44, 'x') + "... [cut]\", is no usable number" + versionFormat,
                    1, false, "6.7\x1b[2J \x80" + std::string(100, 'x') + "\r\n"},
        MistakeCase{"savedAsUtf16", utf16(goodFile),
                    "nuvex-updater: update check failed: nuvex-updater.ini is saved as UTF-16 "
                    "(\"Unicode\" in Windows editors); save it as UTF-8 or plain text instead"},
        MistakeCase{"userNameCutShort", hostLine + "User = six8\nPassword = {password}\n",
                    failed + "[UpdateSource] UserName is missing; the section holds the unknown "
                             "key \"User\" on line 4: did you mean UserName?"},
        MistakeCase{"notifyKeyInUpdateSource", goodFile + "Command = /bin/true\n",
                    "nuvex-updater: nuvex-updater.ini line 6: Command belongs in [Notify], not "
                    "[UpdateSource], and is ignored here; move it into the [Notify] section",
                    100, true},
        MistakeCase{"semicolonInPassword",
                    hostLine + "UserName = six8\nPassword = Sw0rdfish ;-settings\n",
                    "nuvex-updater: update check failed: login refused at 127.0.0.1 (Access "
                    "denied: 530; the server said \"530 Authentication failed.\"): check "
                    "UserName and Password in nuvex-updater.ini (or the stored password); the "
                    "Password in nuvex-updater.ini ends where \" ;\" starts a comment; a password "
                    "holding \" ;\" cannot be written in the file: leave Password out and keep "
                    "it in the secret store (nuvex-updater --store-password), or choose one "
                    "without \" ;\"",
                    1, true},
        MistakeCase{"passwordGivenTwice",
                    hostLine + "UserName = six8\nPassword = old\nPassword = {password}\n",
                    "nuvex-updater: nuvex-updater.ini: [UpdateSource] Password is given on lines "
                    "5 and 6; the last one, on line 6, counts",
                    100, true},
        // Old Mac line ends: the unknown key is found on its own line.
        MistakeCase{"crOnlyLineEnds",
                    "[UpdateSource]\rHost = 127.0.0.1\rPort = {port}\rColour = blue\r"
                    "UserName = six8\rPassword = {password}\r",
                    "nuvex-updater: nuvex-updater.ini line 4: unknown key \"Colour\" in "
                    "[UpdateSource], ignored",
                    100, true}),
    RowName());

// What a terminal shows and never acts on: UTF-8 whose every character but
// the line feed is printable, C1 controls counting as controls. Checked by
// the C library's own decoder, not by the program's cleaner.
::testing::AssertionResult isHarmless(const std::string& text) {
    // Both mbrtowc and iswcntrl follow this locale. It is set for the whole test process and not
    // put back afterwards.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        return ::testing::AssertionFailure() << "no C.UTF-8 locale to decode with";
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const std::size_t length =
            std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        // mbrtowc reports an invalid or unfinished sequence as (size_t)-1 or -2, both larger than
        // what is left of the text, so one comparison covers them. A raw 9B byte fails here.
        // Length 0 means a NUL character, which is refused too and would otherwise keep the loop
        // in place.
        if (length == 0 || length > text.size() - at)
            return ::testing::AssertionFailure() << "no UTF-8 at byte " << at << " of " << text;
        // Catches controls that are valid UTF-8, such as C2 9B, which decodes to U+009B. Only the
        // line feed is let through; a tab or carriage return fails.
        if (character != L'\n' && std::iswcntrl(static_cast<wint_t>(character)))
            return ::testing::AssertionFailure()
                   << "control U+" << std::hex << static_cast<unsigned>(character) << " at byte "
                   << std::dec << at << " of " << text;
        // Moves on by bytes, not characters: 2 for "é", 3 for the euro sign.
        at += length;
    }
    return ::testing::AssertionSuccess();
}

// A folder name and a server's replies, each holding ESC, BEL and the C1
// controls CSI and OSC both as UTF-8 and as raw bytes.
struct OutsideTextCase {
    const char* name;
    // These two flags say which files the test writes; leaving one out makes the program name the
    // folder in its complaint.
    bool versionFile;
    bool settingsFile;
    std::string shown; // on standard error, cleaned, {bot} filled in
};

class HostileText : public SharedFtpServer<settingsServer>,
                    public ::testing::WithParamInterface<OutsideTextCase> {
protected:
    // The oddly named folder is created inside this one, because the test has to choose its name
    // byte by byte.
    TemporaryDirectory parent_;
};

TEST_P(HostileText, reachesTheTerminalHarmless) {
    const OutsideTextCase& row = GetParam();
    // After "title" come BEL, U+009B as C2 9B, a raw 9B and U+009D as C2 9D: six bytes that are
    // shown as four '?'. The ESC before "]0;" gives one more.
    const std::filesystem::path bot = parent_.path() / "bot\x1b]0;title\x07\xc2\x9b\x9b\xc2\x9d";
    std::filesystem::create_directory(bot);
    if (row.versionFile)
        writeFile(bot / "version.ver", "6.7\r\n");
    if (row.settingsFile)
        writeSettingsFile(
            bot / "nuvex-updater.ini",
            settingsText(
                {.port = server->port(), .userName = "hostile", .password = server->password()}));

    const FinishedProcess finished =
        runToEnd(NUVEX_PROGRAM, terminalCheckOptions(bot, std::nullopt));

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    EXPECT_TRUE(isHarmless(finished.errors));
    EXPECT_TRUE(isHarmless(finished.output));
    // Only the parent goes through canonical; the folder's own name is added in its cleaned form,
    // since the canonical path of `bot` would bring the raw control bytes back into the expected
    // text.
    const std::string shown =
        replaced(row.shown, "{bot}",
                 std::filesystem::canonical(parent_.path()).string() + "/bot?]0;title????");
    // Looks for a part of the message, not the whole line, so the rows fix only the words around
    // the cleaned text.
    EXPECT_NE(finished.errors.find(shown), std::string::npos) << "no \"" << shown << "\" in:\n"
                                                              << finished.errors;
}

// The first two rows each leave out one file and so print the folder name. serverReplies has both,
// so the check gets as far as the server's answer; its "café" and euro sign show that printable
// characters beyond ASCII must survive the cleaning.
INSTANTIATE_TEST_SUITE_P(
    rows, HostileText,
    ::testing::Values(
        OutsideTextCase{"folderWithoutVersionFile", false, true,
                        "nuvex-updater: there is no version.ver in {bot}; start nuvex-updater"},
        OutsideTextCase{"folderWithoutSettingsFile", true, false,
                        "there is no nuvex-updater.ini in {bot}; start nuvex-updater"},
        OutsideTextCase{"serverReplies", true, true,
                        "the server said \"530 Login incorrect ?[2J? ?31m ?32m ?0;utf8 title? "
                        "?0;raw title? caf\xc3\xa9 \xe2\x82\xac\""}),
    RowName());

} // namespace
