/*
 * Checks percentDecoded row by row: a percent sign and two hex digits become one byte, and one
 * malformed escape voids the whole text.
 */
#include "core/PercentEscapes.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

struct DecodeCase {
    const char* name;
    std::string text;
    // No value means refused, which is not the same as the empty string.
    std::optional<std::string> bytes;
};

// The explicit length 6 keeps the final NUL, which a plain literal would lose.
const DecodeCase decodeCases[] = {
    {"plain", "/run/user/1000/bus", "/run/user/1000/bus"},
    {"eitherCase", "a%2Cb%2cc", "a,b,c"},
    {"controlAndNul", "6.8%0D%0A%00", std::string("6.8\r\n\0", 6)},
    {"percentItself", "100%25", "100%"},
    {"empty", "", ""},
    {"loneAtEnd", "6.8%", std::nullopt},
    {"oneDigitAtEnd", "6.8%4", std::nullopt},
    {"notHex", "%zz1", std::nullopt},
    {"secondNotHex", "%4g", std::nullopt},
};

class PercentDecoded : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoded, givesTheBytesOrNothing) {
    EXPECT_EQ(percentDecoded(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(rows, PercentDecoded, ::testing::ValuesIn(decodeCases), RowName());

} // namespace
