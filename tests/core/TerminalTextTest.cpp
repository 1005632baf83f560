/*
 * Checks that text meant for a terminal comes out without control characters: they turn into '?',
 * whole characters pass unchanged and long lines are cut with a marker. A table of inputs and
 * expected lines drives the parameterized test. Separate tests cover the length limit,
 * Windows-1252 decoding, a locale that is not UTF-8 and the check for control bytes. The charset
 * in force is shared by the whole program, so the test that changes it sets UTF-8 again before it
 * ends.
 */
#include "core/TerminalText.h"

#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "version/Windows1252.h"

namespace {

using test_rows::PrintTo;

// One '?' stands for each replaced byte, except that a C1 control encoded in UTF-8 turns its two
// bytes into a single '?'.
struct CleanCase {
    const char* name;
    std::string text;
    std::string line;
};

// Some literals are split after a hex escape because the escape takes every hex digit that
// follows: "\x07b" would be read as the one byte 0x7B.
const CleanCase cleanCases[] = {
    {"empty", "", ""},
    {"plain", "530 Login incorrect.", "530 Login incorrect."},
    {"escape", "a\x1b[2Jb", "a?[2Jb"},
    {"bell",
     "a\x07"
     "b",
     "a?b"},
    {"delete",
     "a\x7f"
     "b",
     "a?b"},
    {"lineEnds", "a\r\nb\tc", "a??b?c"},
    {"rawCsi",
     "a\x9b"
     "31mb",
     "a?31mb"},
    {"rawOsc",
     "\x9d"
     "0;owned\x9c",
     "?0;owned?"},
    {"utf8Csi",
     "a\xc2\x9b"
     "31mb",
     "a?31mb"},
    {"utf8Osc",
     "\xc2\x9d"
     "0;owned\xc2\x9c",
     "?0;owned?"},
    {"firstAndLastC1", "\xc2\x80\xc2\x9f", "??"},
    {"eAcute", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"euro", "5 \xe2\x82\xac", "5 \xe2\x82\xac"},
    {"noBreakSpaceAfterC1", "\xc2\xa0", "\xc2\xa0"},
    {"fourByteCharacter", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"latin1Byte", "caf\xe9", "caf?"},
    {"loneLead", "\xc2", "?"},
    {"leadBeforeControl", "\xc2\x1b", "??"},
    // Overlong forms and surrogates are no UTF-8, whatever they would spell.
    {"overlongEscape", "\xc0\x9b", "??"},
    {"overlongThreeBytes", "\xe0\x82\x9b", "???"},
    {"surrogate", "\xed\xa0\x80", "???"},
    {"pastUnicode", "\xf4\x90\x80\x80", "????"},
    {"cutSequence", "\xe2\x82", "??"},
};

class TerminalLine : public ::testing::TestWithParam<CleanCase> {};

TEST_P(TerminalLine, keepsCharactersAndHidesControls) {
    EXPECT_EQ(terminalLine(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(rows, TerminalLine, ::testing::ValuesIn(cleanCases), RowName());

TEST(TerminalLineLength, aLongLineIsCutWithItsMarker) {
    const std::string line = terminalLine(std::string(5 * 1024, 'x'));
    EXPECT_EQ(line.size(), terminalLineLimit);
    EXPECT_TRUE(line.ends_with(lineCutMarker)) << line.substr(line.size() - 20);
    // The marker counts towards the limit, so the text before it is shorter than the limit by the
    // marker's size.
    EXPECT_EQ(line.find_first_not_of('x'), terminalLineLimit - lineCutMarker.size());
}

TEST(TerminalLineLength, aLineAtTheLimitIsWhole) {
    const std::string text(terminalLineLimit, 'x');
    EXPECT_EQ(terminalLine(text), text);
}

TEST(TerminalLineLength, cutsBetweenCharacters) {
    // Two-byte characters, the limit falling in the middle of one.
    std::string text;
    while (text.size() < 64)
        text += "\xc3\xa9";
    const std::string line = terminalLine(text, 20 + lineCutMarker.size());
    EXPECT_EQ(line, text.substr(0, 20) + std::string(lineCutMarker));
    // Room for 21 bytes would split the eleventh character, so the cut moves back to 20 and the
    // line ends one byte under its limit.
    const std::string odd = terminalLine(text, 21 + lineCutMarker.size());
    EXPECT_EQ(odd, text.substr(0, 20) + std::string(lineCutMarker));
}

TEST(TerminalLineLength, aReplacedByteCountsAsOne) {
    // Each raw C1 byte becomes one '?': the line stays within the limit.
    const std::string line = terminalLine(std::string(5 * 1024, '\x9b'));
    EXPECT_EQ(line.size(), terminalLineLimit);
    EXPECT_TRUE(line.ends_with(lineCutMarker));
}

// Version files are Windows-1252: byte 0x9B there is a printable '>'-like
// quote, while the bytes that decode to C1 controls go as any other.
TEST(TerminalLine, versionTextsAreDecodedOnceAndCleaned) {
    EXPECT_EQ(terminalText("6.8\x9b"), "6.8\u203A");
    // Windows-1252 gives these five bytes no character, so each ends as one '?'.
    EXPECT_EQ(terminalText("6.8\x81\x8d\x8f\x90\x9d"), "6.8?????");
    EXPECT_EQ(terminalText("\x1b]0;owned\x07"
                           "6.8"),
              "?]0;owned?6.8");
    EXPECT_EQ(terminalLine("6.8\x9b"), "6.8?") << "a raw byte is no character";
}

// "Û" is C3 9B in UTF-8, and 9B is a CSI to a terminal of 8-bit characters.
TEST(TerminalLine, aTerminalThatIsNotUtf8GetsNoByteAbove127) {
    ScopedEnvironment environment;
    environment.set("LC_ALL", "C");
    followTheLocalesCharset();
    // The bytes DB and 80 are "Û" and "€" in Windows-1252. Each character gives one '?', although
    // they take two and three bytes in UTF-8.
    const std::string ascii = terminalText("6.8\xdb\x80");
    environment.set("LC_ALL", "C.UTF-8");
    followTheLocalesCharset();
    EXPECT_EQ(ascii, "6.8??");
    EXPECT_EQ(terminalText("6.8\xdb\x80"), "6.8\u00DB\u20AC");
}

// Bytes from 0x80 up pass, so a password with "ö" is accepted, while a line end that would start a
// second command is not.
TEST(ControlBytes, onlyC0AndDeleteCount) {
    EXPECT_TRUE(isFreeOfControlBytes("p@ss w\xc3\xb6rd"));
    EXPECT_FALSE(isFreeOfControlBytes("p\r\nDELE x"));
    EXPECT_FALSE(isFreeOfControlBytes("p\x7f"));
    EXPECT_TRUE(isFreeOfControlBytes(""));
}

} // namespace
