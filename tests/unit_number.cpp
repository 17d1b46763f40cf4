/*
 * Table-driven checks of how text is read as a decimal number. Each row is one test: a single
 * numRead call whose verdict and stored value are both compared. The last test looks only at the
 * form of the text, through numLeadingZero.
 */
#include <gtest/gtest.h>

#include "number.h"

struct NumberCase {
    const char *pszText;
    bool bNumber;
    // Magnitudes past 10^12 are expected as 10^12 with their sign, so 1000000000001 gives
    // 1000000000000. In refused rows this field is not compared.
    long long llExpected; // where it is one
};

// googletest finds this by argument-dependent lookup, so it must stay in NumberCase's namespace.
// PrintToString escapes tabs and newlines, keeping the white-space row legible.
void PrintTo(const NumberCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.pszText));
}

class NumberRead : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberRead, TakesOnlyAWholeDecimalNumberAndNeverWraps) {
    const NumberCase &c = GetParam();
    // No row expects this value, so a numRead that stored 0 before refusing "abc" would be caught.
    long long llValue = -12345;
    EXPECT_EQ(numRead(c.pszText, llValue), c.bNumber) << c.pszText;
    EXPECT_EQ(llValue, c.bNumber ? c.llExpected : -12345) << "a refusal leaves the value alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberRead,
    testing::Values(
        // Numbers.
        NumberCase{"0", true, 0}, NumberCase{"42", true, 42}, NumberCase{"007", true, 7},
        NumberCase{" \t\n\v\f\r42", true, 42}, NumberCase{"+7", true, 7},
        NumberCase{"-7", true, -7}, NumberCase{"-0", true, 0}, NumberCase{"65541", true, 65541},
        NumberCase{"4294967306", true, 4294967306LL},
        // Beyond the bound they stay beyond every range, whatever their low bits.
        NumberCase{"1000000000000", true, 1000000000000LL},
        NumberCase{"1000000000001", true, 1000000000000LL},
        NumberCase{"99999999999999999999999999", true, 1000000000000LL},
        NumberCase{"-18446744073709551617", true, -1000000000000LL},
        // Not numbers: nothing, no digits, two signs, anything after the digits.
        NumberCase{"", false, 0}, NumberCase{"   ", false, 0}, NumberCase{"+", false, 0},
        NumberCase{"abc", false, 0}, NumberCase{"+-7", false, 0}, NumberCase{"- 7", false, 0},
        NumberCase{"2,5", false, 0}, NumberCase{"2.5", false, 0}, NumberCase{"1e3", false, 0},
        NumberCase{"0x0F", false, 0}, NumberCase{"12abc", false, 0}, NumberCase{"7 ", false, 0},
        NumberCase{"7 8", false, 0},
        NumberCase{"\xa0"
                   "5",
                   false, 0})); // only the six C white-space bytes lead

TEST(NumberLeadingZero, IsAZeroFollowedByMoreDigits) {
    for (const char *psz : {"05", "00000101", " +05", "-007", "00"})
        EXPECT_TRUE(numLeadingZero(psz)) << psz;
    // A lone zero does not count, even after a sign or blank.
    for (const char *psz : {"0", "5", "50", "-0", " 0", "10"})
        EXPECT_FALSE(numLeadingZero(psz)) << psz;
}
