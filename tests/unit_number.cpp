#include <gtest/gtest.h>

#include "number.h"

struct NumberCase {
    const char *pszText;
    std::int32_t iExpected;
};

void PrintTo(const NumberCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.pszText));
}

class NumberParse : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberParse, ReadsLikeAtolAndWrapsAt32Bits) {
    EXPECT_EQ(numParse(GetParam().pszText), GetParam().iExpected) << GetParam().pszText;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberParse,
    testing::Values(NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"0", 0},
                    NumberCase{"42", 42}, NumberCase{" \t\n\v\f\r42", 42}, NumberCase{"+7", 7},
                    NumberCase{"-7", -7}, NumberCase{"+-7", 0}, NumberCase{"- 7", 0},
                    NumberCase{"12abc", 12}, NumberCase{"0x0F", 0}, NumberCase{"7 8", 7},
                    NumberCase{"\xa0"
                               "5",
                               0}, // only the six C white-space bytes are skipped
                    NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", -2147483647 - 1},
                    NumberCase{"4294967296", 0}, NumberCase{"4294967301", 5},
                    NumberCase{"-2147483649", 2147483647}, NumberCase{"-4294967295", 1},
                    // (10^20 - 1) mod 2^32 = 1661992959
                    NumberCase{"99999999999999999999", 1661992959}));
