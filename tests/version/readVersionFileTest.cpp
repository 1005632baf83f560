#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"
#include "version/FirstFieldReader.h"
#include "version/Version.h"

namespace {

struct ReadCase {
    const char* name;
    std::string bytes;
    bool found;
    std::string field;
};

const ReadCase readCases[] = {
    {"lineWithCrLf", "6.8\r\n", true, "6.8"},
    {"noLineEnd", "6.8", true, "6.8"},
    {"quoted", "\"6.8\"\r\n", true, "6.8"},
    {"quotedComma", "\"6,8\",x\r\n", true, "6,8"},
    {"quotedKeepsBlanks", "\" 6.8 \"\r\n", true, " 6.8 "},
    {"afterClosingQuoteIgnored", "\"6.8\"junk\r\n7.0", true, "6.8"},
    {"unclosedQuoteTakesRestOfLine", "\"6.8 final\r\n7.0", true, "6.8 final"},
    {"unclosedQuoteAtEnd", "\"6.8", true, "6.8"},
    {"commaEndsField", "6.8,final\r\n", true, "6.8"},
    {"onlyFirstLine", "6.8\r\n7.0\r\n", true, "6.8"},
    {"loneLineFeed", "6.8\n7.0\n", true, "6.8"},
    {"loneCarriageReturn", "6.8\r7.0", true, "6.8"},
    {"leadingBlanksSkipped", "  \t6.8\r\n", true, "6.8"},
    {"trailingBlanksDropped", "6.8 \t \r\n", true, "6.8"},
    {"innerBlankKept", "6 8\r\n", true, "6 8"},
    {"byteOrderMarkSkipped",
     "\xEF\xBB\xBF"
     "6.8\r\n",
     true, "6.8"},
    {"byteOrderMarkOnlyAtStart",
     " \xEF\xBB\xBF"
     "6.8",
     true,
     "\xEF\xBB\xBF"
     "6.8"},
    {"startLikeByteOrderMark",
     "\xEF\xBB"
     "6.8",
     true,
     "\xEF\xBB"
     "6.8"},
    {"highBytesKept", "6.8\xE9\r\n", true, "6.8\xE9"},
    {"emptyFirstLine", "\r\n6.8\r\n", true, ""},
    {"emptyFirstLineLf", "\n6.8", true, ""},
    {"leadingComma", ",6.8", true, ""},
    {"emptyQuotes", "\"\"", true, ""},
    {"zeroBytes", "", false, ""},
    {"blanksOnly", "   \t ", false, ""},
    {"byteOrderMarkOnly", "\xEF\xBB\xBF", false, ""},
    {"byteOrderMarkAndBlanks", "\xEF\xBB\xBF  ", false, ""},
};

class VersionFileFixture : public ::testing::Test {
protected:
    std::filesystem::path file(const char* name) const { return directory_.path() / name; }
    TemporaryDirectory directory_;
};

// Both the in-memory reader and the file reader follow the same table; the
// file reader is also fed in one-byte pieces to show no state leaks at a
// piece boundary.
TEST_F(VersionFileFixture, readsTheFirstField) {
    for (const ReadCase& row : readCases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = file("version.ver");
        writeFile(path, row.bytes);

        VersionText fromFile = "unchanged";
        const Status status = readVersionFile(path, fromFile);
        EXPECT_EQ(status.isOk(), row.found) << status.reason();
        EXPECT_EQ(fromFile, row.found ? row.field : "unchanged");

        FirstFieldReader bytewise;
        for (char c : row.bytes)
            bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytewise.finish(), row.found);
        if (row.found) {
            EXPECT_EQ(bytewise.field(), row.field);
        }
    }
}

TEST_F(VersionFileFixture, missingFileFailsAndLeavesTargetAlone) {
    VersionText target = "0";
    const Status status = readVersionFile(file("version.ver"), target);
    ASSERT_FALSE(status);
    EXPECT_EQ(target, "0");
    EXPECT_NE(status.reason().find("version.ver"), std::string::npos) << status.reason();
}

TEST_F(VersionFileFixture, directoryFails) {
    std::filesystem::create_directory(file("version.ver"));
    VersionText target = "0";
    EXPECT_FALSE(readVersionFile(file("version.ver"), target));
    EXPECT_EQ(target, "0");
}

TEST_F(VersionFileFixture, readsPastLargeLeadingBlanksAndStopsAtFirstField) {
    // The field starts after more blanks than one read buffer holds, and a huge
    // rest of file must not be needed.
    std::string bytes(40000, ' ');
    bytes += "6.8,";
    bytes += std::string(1 << 20, 'x');
    writeFile(file("version.ver"), bytes);
    VersionText target;
    ASSERT_TRUE(readVersionFile(file("version.ver"), target));
    EXPECT_EQ(target, "6.8");
}

} // namespace
