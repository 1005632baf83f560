#include "transfer/Operation.h"

#include <gtest/gtest.h>

namespace {

TEST(parseOperation, acceptsTheTwoOperationTexts) {
    const auto get = parseOperation("GET public_html/version.ver newestversion.ver");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->kind, Operation::Kind::get);
    EXPECT_EQ(get->remotePath, "public_html/version.ver");
    EXPECT_EQ(get->localFile, "newestversion.ver");

    const auto close = parseOperation("Close");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->kind, Operation::Kind::close);
}

TEST(parseOperation, refusesEverythingElse) {
    const char* refused[] = {
        "",
        "GET",
        "GET ",
        "GET a",
        "GET a ",
        "GET  a b",
        "GET a  b",
        "GET a b ",
        "GET a b c",
        "GET \"a\" b",
        "GET /etc/passwd b",
        "GET a\tb",
        "GET a b\r\nDELE a",
        "get a b",
        "close",
        "Close ",
        "CLOSE",
        "PUT a b",
        "DELE public_html/version.ver",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseOperation(text));
    }
}

} // namespace
