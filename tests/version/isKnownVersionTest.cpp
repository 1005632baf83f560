/*
 * Checks which texts isKnownVersion accepts as a number other than zero, first with the decimal
 * separator passed in and then with the one from the process locale. The table runs without
 * touching the locale. The fixture switches LC_NUMERIC for the whole process and has to put it
 * back, because the last test relies on a decimal point.
 */
#include <clocale>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "version/Version.h"

namespace {

using test_rows::PrintTo;

struct UsabilityCase {
    const char* name;
    // Holds its own length, so the embeddedNul row keeps all three bytes. A C string would end
    // after the 6 and look usable.
    std::string text;
    std::string_view localeSeparator;
    bool usable;
};

// The embeddedNul literal is split because \0 followed directly by 7 would be read as one octal
// escape. A point stays valid in a comma locale, but a point and a comma together do not.
const UsabilityCase usabilityCases[] = {
    {"plain", "6.7", ".", true},
    {"integer", "1", ".", true},
    {"negative", "-2", ".", true},
    {"explicitPlus", "+6.8", ".", true},
    {"surroundingBlanks", "  6.7\t", ".", true},
    {"exponent", "6.7e1", ".", true},
    {"signedExponent", "67E-1", ".", true},
    {"leadingSeparator", ".5", ".", true},
    {"trailingSeparator", "5.", ".", true},
    {"tinyButNotZero", "1e-300", ".", true},
    {"zero", "0", ".", false},
    {"zeroPointZero", "0.0", ".", false},
    {"doubleZero", "00", ".", false},
    {"negativeZero", "-0", ".", false},
    {"zeroExponent", "0e5", ".", false},
    {"empty", "", ".", false},
    {"blanksOnly", "   ", ".", false},
    {"letters", "abc", ".", false},
    {"trailingLetters", "6.7beta", ".", false},
    {"twoPoints", "6.7.1", ".", false},
    {"separatorOnly", ".", ".", false},
    {"signOnly", "-", ".", false},
    {"danglingExponent", "6e", ".", false},
    {"overflow", "1e999", ".", false},
    {"underflowsToZero", "1e-999", ".", false},
    {"infinity", "inf", ".", false},
    {"notANumber", "nan", ".", false},
    {"hexadecimal", "0x1A", ".", false},
    {"innerBlank", "6 7", ".", false},
    {"embeddedNul",
     std::string("6\0"
                 "7",
                 3),
     ".", false},
    {"commaInPointLocale", "6,7", ".", false},
    {"commaInCommaLocale", "6,7", ",", true},
    {"pointInCommaLocale", "6.7", ",", true},
    {"zeroCommaZero", "0,0", ",", false},
    {"thousandsGroupInCommaLocale", "1.234,5", ",", false},
};

class IsKnownVersion : public ::testing::TestWithParam<UsabilityCase> {};

TEST_P(IsKnownVersion, followsTheNumericRule) {
    const UsabilityCase& row = GetParam();
    EXPECT_EQ(isKnownVersion(row.text, row.localeSeparator), row.usable) << '"' << row.text << '"';
}

INSTANTIATE_TEST_SUITE_P(rows, IsKnownVersion, ::testing::ValuesIn(usabilityCases), RowName());

// The one-argument form takes the separator from the process locale.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // With a null name setlocale only reports the current locale. The result is copied because
        // a later call may overwrite it.
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        // Systems spell locale names differently. A refused name returns null and changes nothing,
        // so the first accepted one stays in force.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_NUMERIC, name))
                return;
        }
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // gtest calls this even when SetUp skipped the test; the saved name is then simply set again.
    void TearDown() override { std::setlocale(LC_NUMERIC, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(DecimalCommaLocale, acceptsTheLocaleSeparatorAndAPoint) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_TRUE(isKnownVersion("6,7"));
    EXPECT_TRUE(isKnownVersion("6.7"));
    EXPECT_FALSE(isKnownVersion("0,0"));
    EXPECT_FALSE(isKnownVersion("6,7beta"));
}

TEST(isKnownVersion, pointLocaleRefusesAComma) {
    // Holds in the "C" locale that a program starts with.
    ASSERT_STREQ(std::localeconv()->decimal_point, ".");
    EXPECT_TRUE(isKnownVersion("6.7"));
    EXPECT_FALSE(isKnownVersion("6,7"));
}

} // namespace
