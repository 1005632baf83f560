#include <ostream>

#include <gtest/gtest.h>

#include "support/FileKinds.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "version/Version.h"

namespace {

using test_rows::PrintTo;

struct ReadCase {
    const char* name;
    std::string bytes;
    bool found;
    // Expected text when found is true; not looked at otherwise.
    std::string field;
};

// An empty field is not the same as no field: a line end, a comma or a pair of quotes at the start
// gives an empty text that counts as found, while nothing but blanks or a byte order mark counts
// as not found. The byte order mark literals are split before 6.8 because a hex escape takes in
// every hex digit after it, so \xBF6 would be one escape.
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
    // Made anew for each test, so the same file name can be used throughout without one test
    // seeing another's file.
    TemporaryDirectory directory_;
};

class FirstFieldOfFile : public VersionFileFixture,
                         public ::testing::WithParamInterface<ReadCase> {};

// The file reader and the reader of bytes in memory follow the same table.
TEST_P(FirstFieldOfFile, readsTheFirstField) {
    const ReadCase& row = GetParam();
    const std::filesystem::path path = file("version.ver");
    writeFile(path, row.bytes);

    const Result<VersionText> fromFile = readVersionFile(path);
    EXPECT_EQ(fromFile.isOk(), row.found) << fromFile.status().reason();
    if (fromFile && row.found) {
        EXPECT_EQ(*fromFile, row.field);
    }

    const std::optional<FirstField> inMemory = findFirstField(row.bytes);
    EXPECT_EQ(inMemory.has_value(), row.found);
    if (inMemory && row.found) {
        EXPECT_EQ(inMemory->text, row.field);
    }
}

INSTANTIATE_TEST_SUITE_P(rows, FirstFieldOfFile, ::testing::ValuesIn(readCases), RowName());

TEST_F(VersionFileFixture, missingFileFailsAndNamesIt) {
    const Status status = readVersionFile(file("version.ver")).status();
    ASSERT_FALSE(status);
    EXPECT_NE(status.reason().find("version.ver"), std::string::npos) << status.reason();
}

TEST_F(VersionFileFixture, readsPastLargeLeadingBlanksAndStopsAtFirstField) {
    // The field starts after more blanks than one read buffer holds, and a huge
    // rest of file must not be needed.
    std::string bytes(40000, ' ');
    bytes += "6.8,";
    bytes += std::string(1 << 20, 'x');
    writeFile(file("version.ver"), bytes);
    const Result<VersionText> read = readVersionFile(file("version.ver"));
    ASSERT_TRUE(read) << read.status().reason();
    EXPECT_EQ(*read, "6.8");
}

// What may stand where version.ver is expected: only a regular file is read,
// anything else fails at once instead of blocking or being read for ever.
struct FileKindCase {
    FileKind kind;
    const char* reasonPart; // empty when the read succeeds
};

// Found by gtest through the namespace of FileKindCase, so that a failing row is shown by the name
// of its kind.
void PrintTo(const FileKindCase& row, std::ostream* out) {
    *out << nameOf(row.kind);
}

class VersionFileKind : public VersionFileFixture,
                        public ::testing::WithParamInterface<FileKindCase> {};

TEST_P(VersionFileKind, failsAtOnceUnlessRegular) {
    const FileKindCase& row = GetParam();
    const std::filesystem::path path = file("version.ver");
    ASSERT_TRUE(makeFileOfKind(row.kind, path, "6.8\r\n", 0644));
    const std::size_t descriptors = openDescriptorCount();

    bool returned = false;
    const Result<VersionText> read = readWithoutHanging(
        path, [&] { return readVersionFile(path); }, returned);
    EXPECT_TRUE(returned) << "the read blocked";
    EXPECT_EQ(openDescriptorCount(), descriptors);
    const Status& status = read.status();
    if (*row.reasonPart == '\0') {
        ASSERT_TRUE(read) << status.reason();
        EXPECT_EQ(*read, "6.8");
        return;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(status.reason().find(row.reasonPart), std::string::npos) << status.reason();
    EXPECT_NE(status.reason().find("version.ver"), std::string::npos) << status.reason();
}

// These rows have no name field, so the test name is taken from the kind.
INSTANTIATE_TEST_SUITE_P(kinds, VersionFileKind,
                         ::testing::Values(FileKindCase{FileKind::fifo, "not a regular file"},
                                           FileKindCase{FileKind::deviceLink, "not a regular file"},
                                           FileKindCase{FileKind::directory, "not a regular file"},
                                           FileKindCase{FileKind::regularLink, ""}),
                         [](const auto& info) { return std::string(nameOf(info.param.kind)); });

// Where the first field has to end, counted from the start of the file.
struct LimitCase {
    const char* name;
    std::string bytes;
    bool found;
    // Length of the expected field, quotes not counted; 0 and unused when found is false.
    std::size_t fieldSize;
};

// Has to stand before limitCases: both are built at run time in the order they are written, and
// the rows append this text.
const std::string past = ",rest of the file\r\n";

// Blanks, quotes and the end mark all count towards the limit. With the limit as L, a quoted field
// has room for L - 2 digits, since 1 + (L - 2) + 1 = L. L digits pass only if the file ends there;
// followed by a line end, which would be byte L + 1, they fail.
const LimitCase limitCases[] = {
    {"lineEndIsLastByteWithin", std::string(versionFieldLimit - 1, '7') + "\n" + past, true,
     versionFieldLimit - 1},
    {"commaIsLastByteWithin", std::string(versionFieldLimit - 1, '7') + past, true,
     versionFieldLimit - 1},
    {"endOfFileAtLimit", std::string(versionFieldLimit, '7'), true, versionFieldLimit},
    {"closingQuoteIsLastByteWithin", "\"" + std::string(versionFieldLimit - 2, '7') + "\"" + past,
     true, versionFieldLimit - 2},
    {"lineEndJustPastLimit", std::string(versionFieldLimit, '7') + "\r\n", false, 0},
    {"noLineEndPastLimit", std::string(versionFieldLimit + 1, '7'), false, 0},
    {"noLineEndFarPastLimit", std::string(4 * versionFieldLimit, '7'), false, 0},
    {"blanksPastLimit", std::string(versionFieldLimit, ' ') + "6.8\r\n", false, 0},
};

class VersionFieldLimit : public VersionFileFixture,
                          public ::testing::WithParamInterface<LimitCase> {};

TEST_P(VersionFieldLimit, boundsTheFirstField) {
    const LimitCase& row = GetParam();
    writeFile(file("version.ver"), row.bytes);
    const Result<VersionText> read = readVersionFile(file("version.ver"));
    const Status& status = read.status();
    ASSERT_EQ(read.isOk(), row.found) << status.reason();
    if (row.found) {
        EXPECT_EQ(*read, std::string(row.fieldSize, '7'));
    } else {
        EXPECT_NE(status.reason().find("64 KiB"), std::string::npos) << status.reason();
    }
}

INSTANTIATE_TEST_SUITE_P(rows, VersionFieldLimit, ::testing::ValuesIn(limitCases), RowName());

} // namespace
