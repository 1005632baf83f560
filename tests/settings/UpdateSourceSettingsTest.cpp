/*
 * Feeds settings texts to the parser and the file loader and compares the values, refusals and
 * remarks that come back. Most tests share a fixture that writes one settings file into a
 * temporary folder, loads it and keeps the result; tables of rows drive that fixture through
 * parameterised classes derived from it. The dialect table goes to the parser directly, without a
 * file. Refusals are checked by the words of their reason, so a changed message in the program
 * needs a change here too. The password gets tests of its own, which look for it in reasons and
 * notices.
 */
#include "settings/UpdateSourceSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/FileKinds.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

// Base of the parameterised classes below as well. GoogleTest builds a new fixture for each test
// and each row, so every one starts with an empty folder and default settings.
class SettingsFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return directory_.path() / updateSourceSettingsFile; }

    // Writes the text with the given mode and loads it with a password required and no remarks.
    // Tests that want remarks, an optional password or a file of another kind prepare the file
    // themselves and call loadFile.
    Status load(std::string_view text, mode_t mode = 0600) {
        writeSettingsFile(file(), text, mode);
        return loadFile();
    }

    // Keeps what was read, for the test to look at.
    Status loadFile(PasswordInFile password = PasswordInFile::required,
                    SettingsRemarks* remarks = nullptr) {
        Result<UpdateSourceSettings> loaded = loadUpdateSourceSettings(file(), password, remarks);
        // Runs only on success, so after a refusal settings_ still holds what it held before.
        // Tests of refusals therefore look at the returned status and not at the settings.
        if (loaded)
            settings_ = std::move(*loaded);
        return loaded.status();
    }

    TemporaryDirectory directory_;
    UpdateSourceSettings settings_;
};

// The [Other] section comes first and has a Host too, so a reader that ignored sections would be
// caught. The password holds @, :, / and #, none of which may end it or split it.
TEST_F(SettingsFile, readsTheUpdateSource) {
    ASSERT_TRUE(load("; bot update source\n"
                     "[Other]\nHost = elsewhere.example\n"
                     "[UpdateSource]\n"
                     "Host = ftp.nuvex.example\n"
                     "UserName = bot owner\n"
                     "Password = p@ss:w/rd#1\n"));
    EXPECT_EQ(settings_.host, "ftp.nuvex.example");
    EXPECT_EQ(settings_.userName, "bot owner");
    EXPECT_EQ(settings_.password, "p@ss:w/rd#1");
    // The text sets none of the three keys that follow, so these are the defaults: port 21, no TLS
    // and no certificate file.
    EXPECT_EQ(settings_.port, 21);
    EXPECT_EQ(settings_.tls, TlsMode::off);
    EXPECT_EQ(settings_.caFile, "");
}

// Section and key names are in lower case and Required is capitalised, so this also shows that
// names and the Tls value ignore case.
TEST_F(SettingsFile, readsTheOptionalKeys) {
    ASSERT_TRUE(load("[updatesource]\nhost=127.0.0.1\nusername=u\npassword=p\n"
                     "Port=2121\nTls=Required\nCaFile=certs/ca.pem\n"));
    EXPECT_EQ(settings_.port, 2121);
    EXPECT_EQ(settings_.tls, TlsMode::required);
    EXPECT_EQ(settings_.caFile, "certs/ca.pem");
}

// How the server is reached: each row's lines after Host, UserName and
// Password, and the port, TLS and data connection they give.
struct ConnectionCase {
    const char* name;
    std::string lines;
    int port;
    TlsMode tls;
    DataMode mode;
    // Has a default so that the rows without a certificate file can leave it out.
    std::string caFile = "";
};

class ConnectionKeys : public SettingsFile, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionKeys, sayHowTheServerIsReached) {
    const ConnectionCase& row = GetParam();
    // The row's lines go last, inside the section that is still open. With no lines at all the row
    // shows the defaults.
    ASSERT_TRUE(load("[UpdateSource]\nHost=h\nUserName=u\nPassword=p\n" + row.lines));
    EXPECT_EQ(settings_.port, row.port);
    EXPECT_EQ(settings_.tls, row.tls);
    EXPECT_EQ(settings_.dataMode, row.mode);
    EXPECT_EQ(settings_.caFile, row.caFile);
}

// The default port follows the TLS mode: 21 for off and required, 990 for implicit. A port given
// in the file wins even when its line stands before Tls, as with 2990, so the default can be
// chosen only once the whole section is read. An empty Mode counts as one left out.
INSTANTIATE_TEST_SUITE_P(
    rows, ConnectionKeys,
    ::testing::Values(
        ConnectionCase{"defaults", "", 21, TlsMode::off, DataMode::passive},
        ConnectionCase{"explicitTlsKeepsPort21", "Tls=required\n", 21, TlsMode::required,
                       DataMode::passive},
        // Implicit FTPS has a port of its own.
        ConnectionCase{"implicitTlsOnPort990", "Tls=Implicit\n", 990, TlsMode::implicit,
                       DataMode::passive},
        ConnectionCase{"implicitTlsOnThePortGiven", "Port=2990\nTls=implicit\n", 2990,
                       TlsMode::implicit, DataMode::passive},
        ConnectionCase{"implicitTlsWithCaFile", "Tls=implicit\nCaFile=certs/ca.pem\n", 990,
                       TlsMode::implicit, DataMode::passive, "certs/ca.pem"},
        ConnectionCase{"activeMode", "Mode=Active\n", 21, TlsMode::off, DataMode::active},
        ConnectionCase{"passiveMode", "Mode=passive\n", 21, TlsMode::off, DataMode::passive},
        ConnectionCase{"emptyModeIsPassive", "Mode=\n", 21, TlsMode::off, DataMode::passive}),
    RowName());

// How lines of the file are read: each row's text, and the user name and
// password it must give.
struct DialectCase {
    // Gives the row its test name through RowName, so it must be unique in its table and made of
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::string userName;
    std::string password;
};

// The start that most rows share; it leaves the section open for their own lines. It must be
// defined above the table, since objects in one source file are initialised in order and the rows
// copy its text.
const std::string section = "[UpdateSource]\nHost=h\n";

// The first = or : on a line splits it, so "UserName: a=b" gives the value a=b. A semicolon starts
// a comment after a blank, as in "u ; who", which gives u, but stays part of the value in "u;v"
// and in "=;p". A # opens a comment at the start of a line and is plain text inside a value.
// Quotes are kept as written. Of repeated keys the last counts, also when the section is left and
// entered again.
const DialectCase dialectCases[] = {
    {"equalsSign", section + "UserName=u\nPassword=p\n", "u", "p"},
    {"colon", section + "UserName: u\nPassword : p\n", "u", "p"},
    {"firstSeparatorCounts", section + "UserName: a=b\nPassword = c:d\n", "a=b", "c:d"},
    {"blanksAroundStripped", section + "  UserName \t=  u v \t\nPassword=p\n", "u v", "p"},
    {"crLfLineEnds", "[UpdateSource]\r\nHost=h\r\nUserName=u\r\nPassword=p\r\n", "u", "p"},
    {"byteOrderMark", "\xEF\xBB\xBF" + section + "UserName=u\nPassword=p\n", "u", "p"},
    {"noFinalLineEnd", section + "UserName=u\nPassword=p", "u", "p"},
    {"commentLines", section + "; one\n# two\n  ; three\nUserName=u\nPassword=p\n", "u", "p"},
    {"blankLines", "\n\n" + section + "\n \t\nUserName=u\n\nPassword=p\n", "u", "p"},
    {"commentAfterBlank", section + "UserName=u ; who\nPassword=p\t;what\n", "u", "p"},
    {"commentAfterSection", "[UpdateSource] ; where\nHost=h\nUserName=u\nPassword=p\n", "u", "p"},
    {"semicolonWithoutBlankKept", section + "UserName=u;v\nPassword=;p\n", "u;v", ";p"},
    {"hashInValueKept", section + "UserName=u #v\nPassword=#p\n", "u #v", "#p"},
    {"quotesKept", section + "UserName=\"u\"\nPassword='p'\n", "\"u\"", "'p'"},
    {"namesIgnoreCase", "[UPDATESOURCE]\nhost=h\nUSERNAME=u\npassWord=p\n", "u", "p"},
    {"blanksInsideBrackets", "[ UpdateSource ]\nHost=h\nUserName=u\nPassword=p\n", "u", "p"},
    {"lastValueWins", section + "UserName=a\nPassword=b\nUserName=u\nPassword=p\n", "u", "p"},
    {"unknownKeysIgnored", section + "Colour=blue\nUserName=u\nPassword=p\n", "u", "p"},
    {"otherSectionIgnored", section + "UserName=u\nPassword=p\n[Other]\nPassword=x\n", "u", "p"},
    {"sectionResumed", section + "UserName=u\n[Other]\nUserName=x\n[UpdateSource]\nPassword=p\n",
     "u", "p"},
    // An indented line is a line like any other, not a continuation.
    {"indentedLineIsItsOwnSetting", section + "UserName=u\n    Password=p\n", "u", "p"},
    // Old Mac line ends: a lone CR ends a line as LF and CR LF do.
    {"crOnlyLineEnds", "[UpdateSource]\rHost=h\rUserName=u\rPassword=p\r", "u", "p"},
    {"mixedLineEnds", "[UpdateSource]\r\nHost=h\rUserName=u\nPassword=p\r\n", "u", "p"},
};

class SettingsDialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(SettingsDialect, readsTheLine) {
    const DialectCase& row = GetParam();
    // Parses the text itself, so the owner, mode and kind of a file play no part in these rows.
    const Result<UpdateSourceSettings> settings = parseUpdateSourceSettings(row.text, "settings");
    // Must stop the test on failure, because the lines below reach into the result.
    ASSERT_TRUE(settings) << settings.status().reason();
    EXPECT_EQ(settings->host, "h");
    EXPECT_EQ(settings->userName, row.userName);
    EXPECT_EQ(settings->password, row.password);
}

INSTANTIATE_TEST_SUITE_P(rows, SettingsDialect, ::testing::ValuesIn(dialectCases), RowName());

// One text that must be refused, the mode its file is given, and a piece of the reason that must
// be found.
struct RefusedCase {
    const char* name;
    std::string text;
    mode_t mode;
    // A pointer, not a copy: whatever it points to must outlive the table. String literals do, and
    // so does utf16Reason, which is constant.
    const char* reasonPart;
};

// Accepted as it stands with mode 0600. It ends with a line end inside [UpdateSource], so a row
// can append one more setting and be refused for that setting alone.
const std::string good = "[UpdateSource]\nHost=ftp.example\nUserName=u\nPassword=p\n";

// The size counts the start but not the line end: lineOf("Password=", 1025) gives 9 bytes, then
// 1016 letters, then the line end. A size below the length of the start would wrap around in the
// unsigned subtraction and ask for an enormous string.
std::string lineOf(std::string_view start, std::size_t size, char fill = 'p') {
    return std::string(start) + std::string(size - start.size(), fill) + "\n";
}

// The text as a Windows editor saves it as "Unicode".
std::string utf16(std::string_view text, bool bigEndian, bool byteOrderMark) {
    std::string saved;
    // The mark is U+FEFF, written high byte first for big endian and low byte first for little
    // endian.
    if (byteOrderMark)
        saved = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        // Each character becomes two bytes, one of them zero: H is 48 00 in little endian and 00
        // 48 in big endian. This holds for ASCII, which is what the callers pass. Appending single
        // characters keeps the zero bytes, where appending a C string would drop them.
        saved += bigEndian ? '\0' : c;
        saved += bigEndian ? c : '\0';
    }
    return saved;
}

// The table below stores this string's c_str(), so it has to be defined above the table and must
// not change afterwards.
const std::string utf16Reason =
    " is saved as UTF-16 (\"Unicode\" in Windows editors); save it as UTF-8 or plain text instead";

const RefusedCase refusedCases[] = {
    {"noSection", "Host=ftp.example\nUserName=u\nPassword=p\n", 0600,
     "the [UpdateSource] section is missing"},
    {"otherSectionOnly", "[Update]\nHost=ftp.example\nUserName=u\nPassword=p\n", 0600,
     "the [UpdateSource] section is missing"},
    {"noHost", "[UpdateSource]\nUserName=u\nPassword=p\n", 0600, "Host is missing"},
    {"noUserName", "[UpdateSource]\nHost=h\nPassword=p\n", 0600, "UserName is missing"},
    {"noPassword", "[UpdateSource]\nHost=h\nUserName=u\n", 0600, "Password is missing"},
    {"emptyPassword", "[UpdateSource]\nHost=h\nUserName=u\nPassword=\n", 0600,
     "Password is missing"},
    {"passwordOnlyComment", "[UpdateSource]\nHost=h\nUserName=u\nPassword= ;p\n", 0600,
     "[UpdateSource] Password is missing; the Password in nuvex-updater.ini ends where \" ;\" "
     "starts a comment; a password holding \" ;\" cannot be written in the file: leave Password "
     "out and keep it in the secret store (nuvex-updater --store-password), or choose one "
     "without \" ;\""},
    {"userCutShort", "[UpdateSource]\nHost=h\nUser=u\nPassword=p\n", 0600,
     "[UpdateSource] UserName is missing; the section holds the unknown key \"User\" on line 3: "
     "did you mean UserName?"},
    {"hostRunOn", "[UpdateSource]\nHostName=h\nUserName=u\nPassword=p\n", 0600,
     "[UpdateSource] Host is missing; the section holds the unknown key \"HostName\" on line 2: "
     "did you mean Host?"},
    {"hostInNotify", "[UpdateSource]\nUserName=u\nPassword=p\n[Notify]\nHost=h\n", 0600,
     "[UpdateSource] Host is missing; line 5 holds Host in [Notify]: move it below the "
     "[UpdateSource] line"},
    {"hostAboveTheSections", "Host=h\n[UpdateSource]\nUserName=u\nPassword=p\n", 0600,
     "[UpdateSource] Host is missing; line 1 holds Host above any section: move it below the "
     "[UpdateSource] line"},
    {"misspeltSection", "[Update Source]\nHost=h\nUserName=u\nPassword=p\n", 0600,
     "the [UpdateSource] section is missing; put the line [UpdateSource] above Host, UserName "
     "and Password; line 1 is the section [Update Source]: did you mean [UpdateSource]?"},
    {"utf16WithMark", utf16(good, false, true), 0600, utf16Reason.c_str()},
    {"utf16BigEndianWithMark", utf16(good, true, true), 0600, utf16Reason.c_str()},
    {"utf16WithoutMark", utf16(good, false, false), 0600, utf16Reason.c_str()},
    {"utf16BigEndianWithoutMark", utf16(good, true, false), 0600, utf16Reason.c_str()},
    {"crOnlyLineNumbers", "[UpdateSource]\rHost=h\rUserName=u\rPassword\r", 0600,
     "cannot read line 4"},
    {"crLfIsOneLineEnd", "[UpdateSource]\r\nHost=h\r\nUserName=u\r\nPassword\r\n", 0600,
     "cannot read line 4"},
    {"groupReadable", good, 0640, "chmod 600"},
    {"othersReadable", good, 0604, "chmod 600"},
    {"groupWritable", good, 0620, "chmod 600"},
    {"schemeInHost", "[UpdateSource]\nHost=ftp://h\nUserName=u\nPassword=p\n", 0600,
     "Host \"ftp://h\" holds a scheme (ftp://); drop it and write the server's name alone: "
     "Host = h"},
    {"schemeAndPathInHost", "[UpdateSource]\nHost=FTP://h.example/pub\nUserName=u\nPassword=p\n",
     0600, "holds a scheme (FTP://); drop it and write the server's name alone: Host = h.example"},
    {"schemeAndPortInHost", "[UpdateSource]\nHost=ftp://h:2121\nUserName=u\nPassword=p\n", 0600,
     "Host = h and Port = 2121"},
    {"pathInHost", "[UpdateSource]\nHost=h/x\nUserName=u\nPassword=p\n", 0600,
     "Host \"h/x\" holds a path"},
    {"accountInHost", "[UpdateSource]\nHost=a@h\nUserName=u\nPassword=p\n", 0600,
     "Host holds an account (the part up to @); put the user name in UserName and the password "
     "in Password, and write Host = h"},
    {"portInHost", "[UpdateSource]\nHost=h:21\nUserName=u\nPassword=p\n", 0600,
     "Host \"h:21\" holds the port 21; write it as Port = 21 on a line of its own, and Host = h"},
    {"portInBracketedAddress", "[UpdateSource]\nHost=[::1]:2121\nUserName=u\nPassword=p\n", 0600,
     "write it as Port = 2121 on a line of its own, and Host = [::1]"},
    {"portInHostAndPortSet", "[UpdateSource]\nHost=h:2121\nPort=21\nUserName=u\nPassword=p\n", 0600,
     "Host \"h:2121\" holds a port, and Port is set as well; write Host = h"},
    {"blankInHost", "[UpdateSource]\nHost=h x\nUserName=u\nPassword=p\n", 0600,
     "Host \"h x\" is no bare server name or IP address"},
    {"controlInHost", "[UpdateSource]\nHost=h\x1b]0;t\x07x\nUserName=u\nPassword=p\n", 0600,
     "Host \"h?]0;t?x\" is no bare"},
    // A lone CR ends a line, so none reaches a value: the rest is a line of its own.
    {"carriageReturnInUser", "[UpdateSource]\nHost=h\nUserName=u\rDELE x\nPassword=p\n", 0600,
     "cannot read line 4: expected [section] or name = value"},
    {"controlInUser", "[UpdateSource]\nHost=h\nUserName=u\x01x\nPassword=p\n", 0600,
     "UserName holds control characters"},
    {"misspeltHost", "[UpdateSource]\nHots=h\nUserName=u\nPassword=p\n", 0600,
     "[UpdateSource] Host is missing; the section holds the unknown key \"Hots\" on line 2: did "
     "you mean Host?"},
    {"misspeltPassword", "[UpdateSource]\nHost=h\nColour=blue\nUserName=u\nPasword=p\n", 0600,
     "Password is missing; the section holds the unknown key \"Pasword\" on line 5: did you mean "
     "Password?"},
    // Only a key that looks like a name is quoted back.
    {"misspeltKeyWithControlNotShown", "[UpdateSource]\nHost=h\nUserName=u\nPass\xc2\x9bword=p\n",
     0600,
     "the unknown key (not shown, as it may hold the password) on line 4: did you mean "
     "Password?"},
    {"nulInPassword", std::string("[UpdateSource]\nHost=h\nUserName=u\nPassword=p\0x\n", 46), 0600,
     "NUL"},
    {"deleteInPassword", "[UpdateSource]\nHost=h\nUserName=u\nPassword=p\x7Fx\n", 0600,
     "Password holds control"},
    {"badPort", good + "Port=21x\n", 0600, "Port \"21x\" must be a number from 1 to 65535"},
    {"portOutOfRange", good + "Port=70000\n", 0600, "Port \"70000\" must be"},
    {"badTls", good + "Tls=maybe\n", 0600, "Tls \"maybe\" must be off, required or implicit"},
    {"badMode", good + "Mode=pasv\n", 0600, "Mode \"pasv\" must be passive or active"},
    // A certificate file only means something with TLS; without it the
    // password would go out in clear text while the file says otherwise.
    {"caFileWithoutTls", good + "CaFile=certs/ca.pem\n", 0600, "CaFile is set but Tls is off"},
    {"caFileWithTlsOff", good + "Tls=off\nCaFile=certs/ca.pem\n", 0600,
     "CaFile is set but Tls is off"},
    {"brokenSection", "[UpdateSource\nHost=h\n", 0600, "line 1"},
    {"commentInsideBrackets", "[Update ;x]\nHost=h\n", 0600, "line 1"},
    {"lineWithoutSeparator", "[UpdateSource]\nHost\nUserName=u\nPassword=p\n", 0600, "line 2"},
    {"commentBeforeSeparator", "[UpdateSource]\nHost ;x=h\nUserName=u\nPassword=p\n", 0600,
     "line 2"},
    {"noName", "[UpdateSource]\n= h\nUserName=u\nPassword=p\n", 0600, "line 2"},
    {"lineTooLong",
     "[UpdateSource]\nHost=h\nUserName=u\n" + lineOf("Password=", settingsLineLimit + 1), 0600,
     "line 4 is longer than 1024 bytes"},
    {"lineTooLongBeforeCrLf",
     "[UpdateSource]\r\nHost=h\r\nUserName=u\r\nPassword=" +
         std::string(settingsLineLimit + 1 - 9, 'p') + "\r\n",
     0600, "line 4 is longer"},
    {"hostSmuggledInLongValue",
     "[UpdateSource]\nHost=ftp.nuvex.example\nUserName=u\nPassword=" +
         std::string(settingsLineLimit, 'p') + "Host=evil.example\n",
     0600, "line 4 is longer"},
};

class RefusedSettings : public SettingsFile, public ::testing::WithParamInterface<RefusedCase> {};

// Row by row, the refusal must be of the settings kind and hold the expected words. The words are
// a part of the reason, since the file's path, which differs in each run, may stand in it too.
TEST_P(RefusedSettings, sayWhy) {
    const RefusedCase& row = GetParam();
    const Status status = load(row.text, row.mode);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::settings) << status.reason();
    EXPECT_NE(status.reason().find(row.reasonPart), std::string::npos) << status.reason();
    // The reason must stay on one line whatever the file holds, including texts with bare CRs or
    // control characters.
    EXPECT_EQ(status.reason().find_first_of("\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(rows, RefusedSettings, ::testing::ValuesIn(refusedCases), RowName());

// A key that is another word is no misspelling of the missing one, nor
// reason to name some third key.
TEST_F(SettingsFile, anUnrelatedKeyIsNotOfferedForAMissingOne) {
    // Server is too far from Host to be a misspelling of it. Comparing the end of the reason shows
    // that no hint follows.
    const Status status = load("[UpdateSource]\nServer=h\nUserName=u\nPassword=p\n", 0600);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.reason().ends_with("[UpdateSource] Host is missing")) << status.reason();
}

// A file that others may read or change is refused whatever it holds, but
// its reason only says it holds a password when it does.
struct ModeCase {
    const char* name;
    std::string text;
    mode_t mode;
    // Compared as a whole, together with the path on both sides, so an extra or missing clause
    // fails the row.
    const char* said; // between the file's name and "; run: chmod 600 <file>"
};

// The same as the accepted text but for the Password line. It leaves the section open, so rows can
// add an empty or commented Password, or another section.
const std::string noPassword = "[UpdateSource]\nHost=ftp.example\nUserName=u\n";
const char* holdsAPassword = " holds a password but other users may read or change it";
// Takes precedence over the wording for readable files: mode 0666 lets others both read and write,
// and its row expects this one.
const char* othersMayChange =
    " may be changed by other users, who could make the check send your password to a server "
    "of theirs";
const char* othersMayRead = " may be read by other users, and it must be readable by you alone";

class OpenToOthers : public SettingsFile, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenToOthers, isRefusedWithWhatIsTrue) {
    const ModeCase& row = GetParam();
    const Status status = load(row.text, row.mode);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::settings);
    // The path appears twice, once as the subject and once in the command to run.
    EXPECT_EQ(status.reason(), file().string() + row.said + "; run: chmod 600 " + file().string());
}

// A Password in any section counts as one held, even under [Notify]; an empty one or one in a
// comment does not. The last row's text does hold a password, but as UTF-16 it cannot be parsed,
// so the reason falls back on what the mode alone shows: 0622 lets others write.
INSTANTIATE_TEST_SUITE_P(
    rows, OpenToOthers,
    ::testing::Values(
        ModeCase{"passwordReadable", good, 0644, holdsAPassword},
        ModeCase{"passwordWritable", good, 0620, holdsAPassword},
        ModeCase{"passwordInAnotherSection", noPassword + "[Notify]\nPassword=p\n", 0604,
                 holdsAPassword},
        ModeCase{"noPasswordWritable", noPassword, 0620, othersMayChange},
        ModeCase{"noPasswordOpenToAll", noPassword, 0666, othersMayChange},
        ModeCase{"noPasswordReadable", noPassword, 0644, othersMayRead},
        ModeCase{"emptyPasswordReadable", noPassword + "Password =\n", 0640, othersMayRead},
        ModeCase{"commentedPasswordWritable", noPassword + "; Password = p\n", 0602,
                 othersMayChange},
        // What cannot be read says nothing of a password.
        ModeCase{"unreadableTextWritable", utf16(good, false, true), 0622, othersMayChange}),
    RowName());

// What the file holds besides the settings taken is said, line by line, and
// what it most likely stands for.
TEST_F(SettingsFile, noticesSayWhatIsIgnoredAndWhatCounts) {
    SettingsRemarks remarks;
    // The numbers at the right are the file's line numbers, which the expected notices quote.
    // Adding or moving a line here means renumbering the notices.
    writeSettingsFile(file(), "[UpdateSource]\n"             // 1
                              "Host=h\n"                     // 2
                              "UserName=u\n"                 // 3
                              "Password=a\n"                 // 4
                              "Command=/bin/true\n"          // 5
                              "Password=p\n"                 // 6
                              "User=v\n"                     // 7
                              "[Notfy]\n"                    // 8
                              "Command=/bin/true\n"          // 9
                              "[Other]\n"                    // 10
                              "Shape=round\n"                // 11
                              "[updatesource]\n"             // 12
                              "host=h2\n"                    // 13
                              "Pass=q\n"                     // 14
                              "TlsVersion=1.3\n"             // 15
                              "[Notify]\nCommand=/bin/x\n"); // 16, 17
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    EXPECT_EQ(settings_.host, "h2");
    EXPECT_EQ(settings_.password, "p");
    const std::string name = file().string();
    EXPECT_EQ(remarks.notices,
              (std::vector<std::string>{
                  name + " line 5: Command belongs in [Notify], not [UpdateSource], and is "
                         "ignored here; move it into the [Notify] section",
                  name + " line 7: unknown key \"User\" in [UpdateSource], ignored (did you mean "
                         "UserName?)",
                  name + " line 14: unknown key \"Pass\" in [UpdateSource], ignored (did you mean "
                         "Password?)",
                  // A newer program's key may run on from a known one.
                  name + " line 15: unknown key \"TlsVersion\" in [UpdateSource], ignored",
                  name + ": [UpdateSource] Password is given on lines 4 and 6; the last one, on "
                         "line 6, counts",
                  name + ": [UpdateSource] Host is given on lines 2 and 13; the last one, on line "
                         "13, counts",
                  name + " line 8: unknown section [Notfy], ignored with its settings (did you "
                         "mean [Notify]?)",
                  name + " line 10: unknown section [Other], ignored with its settings"}));
}

TEST_F(SettingsFile, aSectionThatMayHoldThePasswordIsNotShown) {
    SettingsRemarks remarks;
    writeSettingsFile(file(), "[UpdateSource]\nHost=h\nUserName=u\nPassword=hunter2\n"
                              "[xhunter2 x]\n");
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    EXPECT_EQ(remarks.notices, (std::vector<std::string>{
                                   file().string() + " line 5: unknown section (not shown, as it "
                                                     "may hold the password), ignored with its "
                                                     "settings"}));
}

// A " ;" in the password starts a comment; a refused login's reason says so.
struct CommentCase {
    const char* name;
    std::string lines;
    std::string password;
    // Whether the Password line that counts was ended by a comment, which is what
    // passwordCommentCut must say.
    bool cut;
};

class PasswordComment : public SettingsFile, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(PasswordComment, isToldToTheLoginsReason) {
    const CommentCase& row = GetParam();
    SettingsRemarks remarks;
    writeSettingsFile(file(), "[UpdateSource]\nHost=h\nUserName=u\n" + row.lines);
    // The file is accepted although the value was cut: a shortened password is still a password,
    // so the cut is passed on as a remark and not as an error.
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    EXPECT_EQ(settings_.password, row.password);
    EXPECT_EQ(remarks.passwordCommentCut, row.cut);
}

// "sec ;ret" is read as sec and flagged, while "sec;ret" is kept whole. A semicolon at the very
// end counts as a cut even with nothing after it. The flag belongs to the last Password line: "a
// ;b" followed by a plain "secret" leaves it false, and so does a comment after Port.
INSTANTIATE_TEST_SUITE_P(
    rows, PasswordComment,
    ::testing::Values(
        CommentCase{"afterSpace", "Password = sec ;ret\n", "sec", true},
        CommentCase{"afterTab", "Password = sec\t;ret\n", "sec", true},
        CommentCase{"atTheEnd", "Password = secret ;\n", "secret", true},
        CommentCase{"withoutBlank", "Password = sec;ret\n", "sec;ret", false},
        CommentCase{"none", "Password = secret\n", "secret", false},
        CommentCase{"onAnEarlierLine", "Password = a ;b\nPassword = secret\n", "secret", false},
        CommentCase{"onAnotherKey", "Password = secret\nPort = 21 ;x\n", "secret", false}),
    RowName());

// An empty CaFile is the same as none, so the rule that refuses a certificate file without TLS
// does not apply.
TEST_F(SettingsFile, emptyCaFileNeedsNoTls) {
    ASSERT_TRUE(load(good + "CaFile=\n"));
    EXPECT_EQ(settings_.caFile, "");
    EXPECT_EQ(settings_.tls, TlsMode::off);
}

// The accepted side of the line limit, whose refused side is one byte longer. The lines end in CR
// LF and in LF, so neither ending may count towards the limit.
TEST_F(SettingsFile, longestLinesAreReadWhole) {
    // The longest DNS name, and a password that fills a line to the limit.
    const std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                             std::string(63, 'c') + "." + std::string(61, 'd');
    // Three labels of 63 letters, one of 61 and three dots make 253.
    ASSERT_EQ(host.size(), 253u);
    const std::string passwordLine = lineOf("Password=", settingsLineLimit);
    ASSERT_TRUE(load("[UpdateSource]\r\nHost = " + host + "\r\nUserName=u\n" + passwordLine));
    EXPECT_EQ(settings_.host, host);
    // Takes off the 9 bytes of "Password=" and the line end, 10 bytes in all. With a limit of 1024
    // the line has 1025 bytes and 1015 letters remain.
    EXPECT_EQ(settings_.password, passwordLine.substr(9, passwordLine.size() - 10));
}

// The whole file is capped like every local file the program reads.
struct SizeCase {
    const char* name;
    std::size_t size;
    bool accepted;
};

class SettingsSize : public SettingsFile, public ::testing::WithParamInterface<SizeCase> {};

// Hits each size to the byte, so that the limit itself is accepted and one byte more is refused.
TEST_P(SettingsSize, capsTheFile) {
    const SizeCase& row = GetParam();
    // The settings, then comment lines up to the size.
    std::string text = good;
    while (text.size() < row.size) {
        // Counts the line end. Lines of at most 100 bytes stay well under the line limit, so a
        // refusal can come only from the size of the file. The settings take 54 bytes, so 64 KiB
        // needs 654 full lines and one of 82.
        const std::size_t line = std::min<std::size_t>(row.size - text.size(), 100);
        // A single byte left has room for the line end alone; lineOf(";", 0) would wrap around in
        // its subtraction.
        text += line == 1 ? std::string("\n") : lineOf(";", line - 1, 'c');
    }
    // Guards the filling loop: a file off by one byte would test the wrong side of the limit.
    ASSERT_EQ(text.size(), row.size);
    const Status status = load(text);
    EXPECT_EQ(status.isOk(), row.accepted) << status.reason();
    if (!row.accepted) {
        // Checked for the size so that a refusal for another cause does not pass as the cap.
        EXPECT_NE(status.reason().find("larger than 64 KiB"), std::string::npos) << status.reason();
    }
}

// The last row, at 1 MiB, shows that a file far above the limit gets the same reason as one just
// past it.
INSTANTIATE_TEST_SUITE_P(rows, SettingsSize,
                         ::testing::Values(SizeCase{"atLimit", settingsSizeLimit, true},
                                           SizeCase{"pastLimit", settingsSizeLimit + 1, false},
                                           SizeCase{"farPastLimit", 16 * settingsSizeLimit, false}),
                         RowName());

// Has no name field: the kind itself names the row, both in the printed value and in the test's
// name.
struct FileKindCase {
    FileKind kind;
    bool accepted;
};

// GoogleTest finds this overload through the type's namespace. Without it a failing row would be
// printed as raw bytes.
void PrintTo(const FileKindCase& row, std::ostream* out) {
    *out << nameOf(row.kind);
}

class SettingsFileKind : public SettingsFile, public ::testing::WithParamInterface<FileKindCase> {};

// Opening a FIFO that has no writer blocks by default, so the loader must find out what it has
// without waiting. The text and the mode 0600 would be accepted in a regular file, which leaves
// the kind as the cause of the refusal.
TEST_P(SettingsFileKind, failsAtOnceUnlessRegular) {
    const FileKindCase& row = GetParam();
    ASSERT_TRUE(makeFileOfKind(row.kind, file(), good, 0600));
    // Taken after the file is made and before the load, so the comparison below sees just what the
    // load leaves open.
    const std::size_t descriptors = openDescriptorCount();
    // Starts as false and is filled in by the call below, so a load that came back late or not at
    // all fails the first check.
    bool returned = false;
    const Status status = readWithoutHanging(
        file(), [&] { return loadFile(); }, returned);
    EXPECT_TRUE(returned) << "the read blocked";
    // Holds for accepted and refused kinds alike: a refusal must close what it opened to look at
    // the file.
    EXPECT_EQ(openDescriptorCount(), descriptors);
    if (row.accepted) {
        ASSERT_TRUE(status) << status.reason();
        EXPECT_EQ(settings_.host, "ftp.example");
    } else {
        ASSERT_FALSE(status);
        EXPECT_NE(status.reason().find("not a regular file"), std::string::npos) << status.reason();
    }
}

// A link to a regular file is accepted, so it is what the link leads to that counts. A link to a
// device is refused by the same rule.
INSTANTIATE_TEST_SUITE_P(kinds, SettingsFileKind,
                         ::testing::Values(FileKindCase{FileKind::fifo, false},
                                           FileKindCase{FileKind::deviceLink, false},
                                           FileKindCase{FileKind::directory, false},
                                           FileKindCase{FileKind::regularLink, true}),
                         [](const auto& info) { return std::string(nameOf(info.param.kind)); });

TEST_F(SettingsFile, fileOfAnotherUserIsRefused) {
    // Only root can give a file away; 65534 is nobody on Debian.
    constexpr uid_t otherUser = 65534;
    // Giving a file away needs root, so an ordinary test run skips here before it writes anything.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file owned by another user";
    writeSettingsFile(file(), good);
    // A group of -1 leaves the group unchanged, so the owner is the one thing that differs from an
    // accepted file.
    ASSERT_EQ(::chown(file().c_str(), otherUser, static_cast<gid_t>(-1)), 0);
    // Loads the file as it is; load would write it again first.
    const Status status = loadFile();
    ASSERT_FALSE(status);
    // By name where the system knows one.
    const struct passwd* entry = ::getpwuid(otherUser);
    // getpwuid returns null for an id without an account, and the reason then gives the number.
    // Both wordings are accepted, as the systems that run the test differ in their accounts.
    const std::string owner =
        entry ? std::string("another user, ") + entry->pw_name : "another user (uid 65534)";
    EXPECT_EQ(status.reason(),
              file().string() + " belongs to " + owner + "; it must be yours or root's");
}

// Nothing has been written, so the folder exists and the file does not. The reason must name both,
// and the failure is of the settings kind like any other refusal.
TEST_F(SettingsFile, missingFileNamesTheFolderAndTheFile) {
    const Status status = loadFile();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::settings);
    EXPECT_NE(status.reason().find(std::string("there is no ") + updateSourceSettingsFile + " in " +
                                   directory_.path().string() + "; "),
              std::string::npos)
        << status.reason();
}

// Wherever the password is written, no reason quotes it, nor a piece of it.
TEST_F(SettingsFile, reasonsNeverShowThePassword) {
    // Each text holds the password in some place and is wrong in some way, so a reason has to be
    // given and has something to leak. Some spell it into a key or a second setting, where quoting
    // the faulty part would print it.
    for (const char* text : {
             "[UpdateSource]\nHost=bad host\nUserName=u\nPassword=hunter2\n",
             "[UpdateSource]\nHost=u:hunter2@h\nUserName=u\nPassword=p\n",
             "[UpdateSource]\nHost=ftp://u:hunter2@h/\nUserName=u\nPassword=p\n",
             "[UpdateSource]\nHost=h\nUserName=u\nPassword=hunter2\x1b\n",
             "[UpdateSource]\nHost=h\nUserName=u\nPasword=hunter2\n",
             // The password made a key: a forgotten '=', or a line of its own.
             "[UpdateSource]\nHost=h\nUserName=u\nPassword hunter2:x\n",
             "[UpdateSource]\nUserName=u\nPassword=hunter2\nhunter2x:1\n",
             // Two settings on one line: the value quoted back would hold it.
             "[UpdateSource]\nHost=h Password=hunter2\nUserName=u\nPassword=hunter2\n",
             "[UpdateSource]\nHost=h\nUserName=u\nPassword=hunter2\nPort=21 Password=hunter2\n",
             "[UpdateSource]\nHost=h\nUserName=u\nPassword=hunter2\nTls=Hunter2\n",
             "[UpdateSource]\nHost=h\nUserName=u Password=hunter2\x01\nPassword=hunter2\x01\n",
         }) {
        // Names the text that failed, since the two checks below are the same for all of them.
        SCOPED_TRACE(text);
        // With 0600 the content is what gets refused, with 0644 the mode already is. The two lead
        // to different reasons, and neither may quote the password.
        for (const mode_t mode : {0600, 0644}) {
            const Status status = load(text, mode);
            ASSERT_FALSE(status);
            // Looks for the first six letters, not the whole password, so a reason that quotes a
            // shortened piece is caught as well.
            EXPECT_EQ(status.reason().find("hunter"), std::string::npos) << status.reason();
        }
    }
}

// Keys the program does not know are said, not refused, so that a newer
// program's file still works here.
TEST_F(SettingsFile, aKeyThatMayHoldThePasswordIsNotShown) {
    SettingsRemarks remarks;
    writeSettingsFile(file(), "[UpdateSource]\nHost=h\nUserName=u\nPassword=hunter2\n"
                              "xhunter2:1\nPassword hunter2=x\n");
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    // One notice for each of the two lines. Without this count the loop would pass with no notices
    // at all.
    ASSERT_EQ(remarks.notices.size(), 2U);
    for (const std::string& notice : remarks.notices) {
        EXPECT_EQ(notice.find("hunter"), std::string::npos) << notice;
        EXPECT_NE(notice.find("unknown key (not shown, as it may hold the password)"),
                  std::string::npos)
            << notice;
    }
}

// Prot is Port with two letters swapped, so it gets a hint; Colour is close to no key and gets
// none. Shape has no notice, as the one for its section covers it.
TEST_F(SettingsFile, unknownKeysGiveNoticesWithTheirLines) {
    SettingsRemarks remarks;
    writeSettingsFile(file(), "[UpdateSource]\nHost=h\nColour=blue\nUserName=u\nPassword=p\n"
                              "Prot=2121\n[Other]\nShape=round\n");
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    const std::string name = file().string();
    EXPECT_EQ(remarks.notices,
              (std::vector<std::string>{
                  name + " line 3: unknown key \"Colour\" in [UpdateSource], ignored",
                  name + " line 6: unknown key \"Prot\" in [UpdateSource], ignored (did you mean "
                         "Port?)",
                  name + " line 7: unknown section [Other], ignored with its settings"}));
    // The hint is only said, not acted on: the 2121 given under Prot is ignored and the port keeps
    // its default.
    EXPECT_EQ(settings_.port, 21);
    // The section has its Password, so there is no misspelling to keep for a later reason.
    EXPECT_TRUE(remarks.misspeltPassword.empty());
}

// With the secret store to ask, a missing Password is no refusal here; the
// reason the check gives when the store has none names the likely misspelling.
TEST_F(SettingsFile, aMisspeltPasswordIsKeptForTheStoresReason) {
    SettingsRemarks remarks;
    writeSettingsFile(file(), "[UpdateSource]\nHost=h\nUserName=u\nPassWrd=hunter2\n");
    // With a required password this file would be refused here. As it is optional, the load
    // succeeds and the likely misspelling goes into the remarks.
    ASSERT_TRUE(loadFile(PasswordInFile::optional, &remarks));
    EXPECT_EQ(settings_.password, "");
    // Joins the file's name, the store's own reason and the kept misspelling. The key PassWrd and
    // its line are quoted, but not the value hunter2 that stands beside it.
    const std::string reason = missingPasswordReason("bot.ini", "no secret store", remarks);
    EXPECT_EQ(reason, "bot.ini: [UpdateSource] Password is missing, and the secret store has "
                      "none: no secret store; the section holds the unknown key \"PassWrd\" on "
                      "line 4: did you mean Password?");
}

struct QuoteCase {
    const char* name;
    std::string password;
    // Whether quotedPassword must be set: true when the same quote mark stands at both ends of the
    // value.
    bool quoted;
};

class QuotedPassword : public SettingsFile, public ::testing::WithParamInterface<QuoteCase> {};

// Quotes are not syntax in this file, so a password that really has them still works. The remark
// records that they may have been meant as wrapping.
TEST_P(QuotedPassword, keepsTheQuotesAndSaysSo) {
    const QuoteCase& row = GetParam();
    SettingsRemarks remarks;
    writeSettingsFile(file(),
                      "[UpdateSource]\nHost=h\nUserName=u\nPassword = " + row.password + "\n");
    ASSERT_TRUE(loadFile(PasswordInFile::required, &remarks));
    EXPECT_EQ(settings_.password, row.password);
    EXPECT_EQ(remarks.quotedPassword, row.quoted);
}

// Both ends must carry the same mark, and they must be two separate characters: a lone quote is
// its own first and last character, yet counts as not quoted.
INSTANTIATE_TEST_SUITE_P(rows, QuotedPassword,
                         ::testing::Values(QuoteCase{"double", "\"secret\"", true},
                                           QuoteCase{"single", "'secret'", true},
                                           QuoteCase{"onlyOpening", "\"secret", false},
                                           QuoteCase{"mixed", "\"secret'", false},
                                           QuoteCase{"inside", "se\"cr\"et", false},
                                           QuoteCase{"loneQuote", "\"", false}),
                         RowName());

// Distance is counted in inserted, removed, replaced or swapped letters, ignoring case: from
// nothing to Tls takes 3. CAfle lacks one letter of CaFile, and Tsl is Tls with a swap. User is 4
// edits away from UserName, half of that name, yet is still matched to it, so a small limit on the
// distance alone would not be enough.
TEST(KeyDistance, countsEditsInAnyCase) {
    EXPECT_EQ(keyDistance("Hots", "Host"), 1U) << "a swap is one edit";
    EXPECT_EQ(keyDistance("pasword", "Password"), 1U);
    EXPECT_EQ(keyDistance("USERNAME", "UserName"), 0U);
    EXPECT_EQ(keyDistance("", "Tls"), 3U);
    EXPECT_EQ(nearestKey("CAfle", updateSourceKeys), "CaFile");
    EXPECT_EQ(nearestKey("Tsl", updateSourceKeys), "Tls");
    EXPECT_EQ(nearestKey("User", updateSourceKeys), "UserName");
}

} // namespace
