#include <gtest/gtest.h>

#include <cstring>

#include "progress.h"
#include "support.h"

namespace {

struct FitCase {
    const char *pszName;
    std::string sText; // UTF-8; converted to KOI8-R where bUtf8 is false
    bool bUtf8;
    int iColumns;
    std::string sExpected;
};

void PrintTo(const FitCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Fit : public testing::TestWithParam<FitCase> {};

} // namespace

TEST_P(Fit, CutsFromTheRightToOneColumnLessThanTheWidth) {
    const FitCase &c = GetParam();
#ifdef NOZW_QEMU_USER
    if (!c.bUtf8)
        GTEST_SKIP() << "no KOI8-R converter for this target's C library under qemu-user";
#endif
    std::string sIn = c.bUtf8 ? c.sText : iconvTo("KOI8-R", c.sText);
    std::string sWant = c.bUtf8 ? c.sExpected : iconvTo("KOI8-R", c.sExpected);
    std::vector<char> v(sIn.begin(), sIn.end());
    v.push_back('\0');
    int n = progressFit(v.data(), (int)sIn.size(), c.iColumns, c.bUtf8);
    EXPECT_EQ(std::string(v.data(), (size_t)n), sWant);
    EXPECT_EQ(strlen(v.data()), (size_t)n);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fit,
    testing::Values(FitCase{"FitsAsItIs", "Прошло 0:00:01", true, 80, "Прошло 0:00:01"},
                    FitCase{"ExactlyOneColumnShort", "Прошло", true, 7, "Прошло"},
                    FitCase{"CutBetweenLettersNotInsideOne", "Прошло 0:00:01", true, 5, "Прош"},
                    FitCase{"SingleByteSetCountsBytes", "Прошло 0:00:01", false, 5, "Прош"},
                    FitCase{"NoRoomAtAll", "Прошло", true, 1, ""},
                    FitCase{"LatinOnly", "pulses 1 of 100", true, 7, "pulses"}),
    [](const testing::TestParamInfo<FitCase> &info) { return info.param.pszName; });
