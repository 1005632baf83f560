/*
 * Checks how the update source's settings file is read and when it is refused. The fixture writes
 * a text into a fresh directory, gives it a mode and loads it into one settings object, which the
 * tests then compare. Refusals are tested for content, permissions, owner, size and kind of file.
 * Two rules run through them: the reason tells the user what is wrong without showing the
 * password, and a refused file leaves the settings as they were. For the second, tests put "kept"
 * in the host beforehand and look for it afterwards.
 */
#include "transfer/UpdateSourceSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"
#include "version/SpecialFiles.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return directory_.path() / updateSourceSettingsFile; }

    // Writes the file, sets its mode and loads it. The separate chmod gives the exact mode
    // whatever the umask, also when an earlier call left the file behind with other bits. The
    // default 0600 lets in the owner alone, which the loader insists on.
    Status load(std::string_view text, mode_t mode = 0600) {
        writeFile(file(), text);
        ::chmod(file().c_str(), mode);
        return loadUpdateSourceSettings(file(), settings_);
    }

    TemporaryDirectory directory_;
    // Outlives a single load, so a test that loads more than once must reset it or it would see
    // values from the time before.
    UpdateSourceSettings settings_;
};

TEST_F(SettingsFile, readsTheUpdateSource) {
    // The Host under [Other] comes first and must be passed over. The password keeps its @, colon,
    // slash and #, so no character in the middle of a value starts a comment, and the user name
    // keeps its blank.
    ASSERT_TRUE(load("; bot update source\n"
                     "[Other]\nHost = elsewhere.example\n"
                     "[UpdateSource]\n"
                     "Host = ftp.nuvex.example\n"
                     "UserName = bot owner\n"
                     "Password = p@ss:w/rd#1\n"));
    EXPECT_EQ(settings_.host, "ftp.nuvex.example");
    EXPECT_EQ(settings_.userName, "bot owner");
    EXPECT_EQ(settings_.password, "p@ss:w/rd#1");
    // The file names none of these three keys, so they show the defaults.
    EXPECT_EQ(settings_.port, 21);
    EXPECT_EQ(settings_.tls, TlsMode::off);
    EXPECT_EQ(settings_.caFile, "");
}

TEST_F(SettingsFile, readsTheOptionalKeys) {
    // The section, the keys and the value of Tls are matched in any case, and the blanks around =
    // may be left out.
    ASSERT_TRUE(load("[updatesource]\nhost=127.0.0.1\nusername=u\npassword=p\n"
                     "Port=2121\nTls=Required\nCaFile=certs/ca.pem\n"));
    EXPECT_EQ(settings_.port, 2121);
    EXPECT_EQ(settings_.tls, TlsMode::required);
    EXPECT_EQ(settings_.caFile, "certs/ca.pem");
}

struct RefusedCase {
    const char* name;
    // A std::string because the nulInPassword row holds a NUL byte, at which a C string would end.
    // That row passes its length, 46, for the same reason.
    std::string text;
    mode_t mode;
    const char* reasonPart;
};

// Must stand before refusedCases, whose rows are built from it when the program starts. It ends in
// a line feed so that a row can append one more setting.
const std::string good = "[UpdateSource]\nHost=ftp.example\nUserName=u\nPassword=p\n";

// Builds a line of size characters plus its line feed: size 99 with ";" gives the semicolon, 98
// fill characters and the feed, 100 bytes in all. The size must not be below the length of start,
// or the unsigned subtraction wraps round.
std::string lineOf(std::string_view start, std::size_t size, char fill = 'p') {
    return std::string(start) + std::string(size - start.size(), fill) + "\n";
}

// The mode rows each add a single permission bit to 0600, so each bit is shown to matter alone. In
// the hostSmuggledInLongValue row, "Password=" and 190 letters make 199 characters: a reader
// taking 199 at a time would find Host=evil.example at the start of its next piece.
const RefusedCase refusedCases[] = {
    {"noSection", "Host=ftp.example\nUserName=u\nPassword=p\n", 0600, "Host is missing"},
    {"noHost", "[UpdateSource]\nUserName=u\nPassword=p\n", 0600, "Host is missing"},
    {"noUserName", "[UpdateSource]\nHost=h\nPassword=p\n", 0600, "UserName is missing"},
    {"noPassword", "[UpdateSource]\nHost=h\nUserName=u\n", 0600, "Password is missing"},
    {"emptyPassword", "[UpdateSource]\nHost=h\nUserName=u\nPassword=\n", 0600,
     "Password is missing"},
    {"groupReadable", good, 0640, "chmod 600"},
    {"othersReadable", good, 0604, "chmod 600"},
    {"groupWritable", good, 0620, "chmod 600"},
    {"schemeInHost", "[UpdateSource]\nHost=ftp://h\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"pathInHost", "[UpdateSource]\nHost=h/x\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"accountInHost", "[UpdateSource]\nHost=a@h\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"portInHost", "[UpdateSource]\nHost=h:21\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"blankInHost", "[UpdateSource]\nHost=h x\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"controlInHost", "[UpdateSource]\nHost=h\x01x\nUserName=u\nPassword=p\n", 0600, "Host"},
    {"carriageReturnInUser", "[UpdateSource]\nHost=h\nUserName=u\rDELE x\nPassword=p\n", 0600,
     "UserName holds control"},
    {"nulInPassword", std::string("[UpdateSource]\nHost=h\nUserName=u\nPassword=p\0x\n", 46), 0600,
     "NUL"},
    {"deleteInPassword", "[UpdateSource]\nHost=h\nUserName=u\nPassword=p\x7Fx\n", 0600,
     "Password holds control"},
    {"badPort", good + "Port=21x\n", 0600, "Port"},
    {"portOutOfRange", good + "Port=70000\n", 0600, "Port"},
    {"badTls", good + "Tls=maybe\n", 0600, "Tls"},
    // A certificate file only means something with TLS; without it the
    // password would go out in clear text while the file says otherwise.
    {"caFileWithoutTls", good + "CaFile=certs/ca.pem\n", 0600, "CaFile is set but Tls is off"},
    {"caFileWithTlsOff", good + "Tls=off\nCaFile=certs/ca.pem\n", 0600,
     "CaFile is set but Tls is off"},
    {"brokenLine", "[UpdateSource\nHost=h\n", 0600, "line 1"},
    {"lineTooLong", "[UpdateSource]\nHost=h\nUserName=u\nPassword=" + std::string(300, 'p') + "\n",
     0600, "line 4 is longer"},
    // The tail of an overlong value must not be read as a setting of its own.
    {"hostSmuggledInLongValue",
     "[UpdateSource]\nHost=ftp.nuvex.example\nUserName=u\nPassword=" + std::string(190, 'p') +
         "Host=evil.example\n",
     0600, "line 4 is longer"},
};

TEST_F(SettingsFile, refusesMissingOrUnsafeSettings) {
    for (const RefusedCase& row : refusedCases) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture object, so each starts from defaults with only the marker
        // set.
        settings_ = UpdateSourceSettings{};
        settings_.host = "kept";
        const Status status = load(row.text, row.mode);
        ASSERT_FALSE(status);
        EXPECT_NE(status.reason().find(row.reasonPart), std::string::npos) << status.reason();
        // One row has a carriage return in the user name; quoted raw, it would let the file
        // rewrite the line the user sees.
        EXPECT_EQ(status.reason().find("\r"), std::string::npos);
        EXPECT_EQ(settings_.host, "kept");
    }
}

// An empty value counts as no certificate file, so the rule that CaFile needs Tls does not apply.
TEST_F(SettingsFile, emptyCaFileNeedsNoTls) {
    ASSERT_TRUE(load(good + "CaFile=\n"));
    EXPECT_EQ(settings_.caFile, "");
    EXPECT_EQ(settings_.tls, TlsMode::off);
}

TEST_F(SettingsFile, longestLineIsReadWhole) {
    // "Password=" takes 9 of the 198 characters, which leaves 189 for the password. Comparing the
    // whole value shows that nothing was cut from its end.
    const std::string password(198 - std::string("Password=").size(), 'p');
    ASSERT_TRUE(load("[UpdateSource]\r\nHost=h\r\nUserName=u\nPassword=" + password + "\n"));
    EXPECT_EQ(settings_.password, password);
    // The first two lines end in CR LF, and the carriage return must not become part of the value.
    EXPECT_EQ(settings_.host, "h");
}

// The whole file is capped like every local file the program reads.
struct SizeCase {
    const char* name;
    std::size_t size;
    bool accepted;
};

// Without it googletest would print a failing row as raw bytes.
void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << row.name;
}

class SettingsSize : public SettingsFile, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SettingsSize, capsTheFile) {
    const SizeCase& row = GetParam();
    // The settings, then comment lines up to the size.
    std::string text = good;
    // Fills up in lines of at most 100 bytes, short enough not to trip the limit on line length.
    // The settings take 54 bytes, so for a size of 65536 the loop adds 654 full lines and a last
    // one of 82.
    while (text.size() < row.size) {
        const std::size_t line = std::min<std::size_t>(row.size - text.size(), 100);
        // A single missing byte has room for a line feed only; lineOf would be asked for a line
        // shorter than its semicolon.
        text += line == 1 ? std::string("\n") : lineOf(";", line - 1, 'c');
    }
    ASSERT_EQ(text.size(), row.size);
    const Status status = load(text);
    EXPECT_EQ(status.isOk(), row.accepted) << status.reason();
    if (!row.accepted) {
        EXPECT_NE(status.reason().find("larger than 64 KiB"), std::string::npos) << status.reason();
    }
}

INSTANTIATE_TEST_SUITE_P(rows, SettingsSize,
                         ::testing::Values(SizeCase{"atLimit", settingsSizeLimit, true},
                                           SizeCase{"pastLimit", settingsSizeLimit + 1, false},
                                           SizeCase{"farPastLimit", 16 * settingsSizeLimit, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpecialCase {
    SpecialFile kind;
    bool accepted;
};

void PrintTo(const SpecialCase& row, std::ostream* out) {
    *out << nameOf(row.kind);
}

class SpecialSettingsFile : public SettingsFile,
                            public ::testing::WithParamInterface<SpecialCase> {};

// Opening a FIFO for reading normally waits for a writer, so the loader has to find out what it
// was given without getting stuck. A link to a regular file is accepted, and its settings are read
// through it.
TEST_P(SpecialSettingsFile, failsAtOnceUnlessRegular) {
    const SpecialCase& row = GetParam();
    ASSERT_TRUE(makeSpecialFile(row.kind, file(), good, 0600));
    // Counted after the file is made and compared after the load, so a descriptor left open shows
    // up on the refusing paths too.
    const std::size_t descriptors = openDescriptorCount();
    settings_.host = "kept";
    // Tells a read that blocked from one that came back with a failure, since both could leave a
    // failed status.
    bool returned = false;
    const Status status = readWithoutHanging(
        file(), [&] { return loadUpdateSourceSettings(file(), settings_); }, returned);
    EXPECT_TRUE(returned) << "the read blocked";
    EXPECT_EQ(openDescriptorCount(), descriptors);
    if (row.accepted) {
        ASSERT_TRUE(status) << status.reason();
        EXPECT_EQ(settings_.host, "ftp.example");
    } else {
        ASSERT_FALSE(status);
        EXPECT_NE(status.reason().find("not a regular file"), std::string::npos) << status.reason();
        EXPECT_EQ(settings_.host, "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, SpecialSettingsFile,
                         ::testing::Values(SpecialCase{SpecialFile::fifo, false},
                                           SpecialCase{SpecialFile::deviceLink, false},
                                           SpecialCase{SpecialFile::directory, false},
                                           SpecialCase{SpecialFile::regularLink, true}),
                         [](const auto& info) { return std::string(nameOf(info.param.kind)); });

TEST_F(SettingsFile, fileOfAnotherUserIsRefused) {
    // Only root can give a file away; 65534 is nobody on Debian.
    constexpr uid_t otherUser = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file owned by another user";
    writeFile(file(), good);
    ::chmod(file().c_str(), 0600);
    // A group of -1 leaves the group unchanged. The mode is still 0600, so the owner is the only
    // thing left to refuse.
    ASSERT_EQ(::chown(file().c_str(), otherUser, static_cast<gid_t>(-1)), 0);
    settings_.host = "kept";
    const Status status = loadUpdateSourceSettings(file(), settings_);
    ASSERT_FALSE(status);
    EXPECT_NE(status.reason().find("belongs to another user"), std::string::npos)
        << status.reason();
    EXPECT_EQ(settings_.host, "kept");
}

TEST_F(SettingsFile, missingFileNamesTheFile) {
    const Status status = loadUpdateSourceSettings(file(), settings_);
    ASSERT_FALSE(status);
    EXPECT_NE(status.reason().find(updateSourceSettingsFile), std::string::npos);
}

TEST_F(SettingsFile, reasonsNeverShowThePassword) {
    // The file has two faults, its mode and its host, so whichever is reported first must keep the
    // password out.
    const Status status =
        load("[UpdateSource]\nHost=bad host\nUserName=u\nPassword=hunter2\n", 0644);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.reason().find("hunter2"), std::string::npos) << status.reason();
}

} // namespace
