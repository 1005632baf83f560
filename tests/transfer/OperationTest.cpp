/*
 * Pins down the small grammar parseOperation accepts: "GET", one blank, a remote path, one blank,
 * a local file, or the single word "Close". One test reads the parts of both accepted texts, and a
 * table of near misses checks that the parser refuses them instead of repairing them.
 */
#include "transfer/Operation.h"

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

TEST(parseOperation, acceptsTheTwoOperationTexts) {
    const auto get = parseOperation("GET public_html/version.ver newestversion.ver");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->kind, Operation::Kind::get);
    EXPECT_EQ(get->remotePath, "public_html/version.ver");
    EXPECT_EQ(get->localFile, "newestversion.ver");

    const auto close = parseOperation("Close");
    // Only the kind is checked, as a close has no paths to carry.
    ASSERT_TRUE(close);
    EXPECT_EQ(close->kind, Operation::Kind::close);
}

struct RefusedCase {
    const char* name;
    const char* text;
};

// Case, blanks and quotes count exactly. The CR LF row matters because a line break ends an FTP
// command, so the rest could reach the server as a second one.
const RefusedCase refusedCases[] = {
    {"empty", ""},
    {"getAlone", "GET"},
    {"getThenBlank", "GET "},
    {"getOnePath", "GET a"},
    {"getOnePathThenBlank", "GET a "},
    {"twoBlanksAfterGet", "GET  a b"},
    {"twoBlanksBetween", "GET a  b"},
    {"trailingBlank", "GET a b "},
    {"threePaths", "GET a b c"},
    {"quotedPath", "GET \"a\" b"},
    {"absolutePath", "GET /etc/passwd b"},
    {"tabBetween", "GET a\tb"},
    {"secondCommandAfterCrLf", "GET a b\r\nDELE a"},
    {"lowerCaseGet", "get a b"},
    {"lowerCaseClose", "close"},
    {"closeThenBlank", "Close "},
    {"upperCaseClose", "CLOSE"},
    {"put", "PUT a b"},
    {"dele", "DELE public_html/version.ver"},
};

class ParseOperation : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ParseOperation, refusesEverythingElse) {
    // The quotes in the message make a trailing blank or an empty text visible.
    EXPECT_FALSE(parseOperation(GetParam().text)) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(rows, ParseOperation, ::testing::ValuesIn(refusedCases), RowName());

} // namespace
