/*
 * Checks that compareVersionTexts orders versions as plain text, byte by byte, and not by their
 * numeric value. Each row gives the order of a to b; the test compares the pair both ways round
 * and derives the reverse result itself, so no mirrored rows are needed.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "version/Version.h"

namespace {

using test_rows::PrintTo;

struct OrderCase {
    const char* name;
    std::string_view a;
    std::string_view b;
    VersionOrder order;
};

const OrderCase orderCases[] = {
    {"lowerMinor", "6.7", "6.8", VersionOrder::less},
    {"same", "6.8", "6.8", VersionOrder::equal},
    {"textNotNumber", "6.9", "6.10", VersionOrder::greater},
    {"prefixFirst", "6.6", "6.60", VersionOrder::less},
    {"againstEmpty", "6.8", "", VersionOrder::greater},
    {"bothEmpty", "", "", VersionOrder::equal},
    {"trailingSpaceCounts", "6.8", "6.8 ", VersionOrder::less},
    {"caseSensitive", "6.8A", "6.8a", VersionOrder::less},
    {"digitsBeforeLetters", "6.7", "abc", VersionOrder::less},
    {"zeroAfterVersion", "6.7", "0", VersionOrder::greater},
    {"numericallyEqualTextsDiffer", "6.8", "6.80", VersionOrder::less},
    // Bytes above 0x7F order after ASCII, never as negative chars.
    {"highByteAfterAscii", "6.8\xE9", "6.8z", VersionOrder::greater},
};

class CompareVersionTexts : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CompareVersionTexts, ordersByTextAlone) {
    const OrderCase& row = GetParam();
    EXPECT_EQ(compareVersionTexts(row.a, row.b), row.order);
    const VersionOrder mirrored = row.order == VersionOrder::less      ? VersionOrder::greater
                                  : row.order == VersionOrder::greater ? VersionOrder::less
                                                                       : VersionOrder::equal;
    EXPECT_EQ(compareVersionTexts(row.b, row.a), mirrored);
}

INSTANTIATE_TEST_SUITE_P(rows, CompareVersionTexts, ::testing::ValuesIn(orderCases), RowName());

} // namespace
