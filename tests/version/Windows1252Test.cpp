#include "version/Windows1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Windows1252, decodesTheCodePage) {
    EXPECT_EQ(windows1252ToUtf8("6.8"), "6.8");
    // The range where the code page differs from Latin-1, an unassigned byte
    // among it.
    EXPECT_EQ(windows1252ToUtf8("\x80\xE9\x9F\x81"), "\u20AC\u00E9\u0178\u0081");
}

} // namespace
