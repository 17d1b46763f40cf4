#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

struct LineCase {
    const char *pszName;
    long long llNowMs;
    unsigned long long ullPulses;
    long long llRiseMs;
    const char *pszExpected;
    int iColumns = 80;
};

void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Line : public testing::TestWithParam<LineCase> {};

} // namespace

// A train of 100 pulses at 50 Hz (20 ms periods), mask 101.
TEST_P(Line, ShowsTimeGoneDownAndTimeLeftUp) {
    const LineCase &c = GetParam();
    progressPlan("101", 100, 20 * 1000000LL);
    char ach[512];
    int n = progressLine(ach, sizeof ach, c.llNowMs * 1000000, c.ullPulses, c.llRiseMs * 1000000,
                         c.iColumns);
    EXPECT_EQ(std::string(ach, (size_t)n), c.pszExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Line,
    testing::Values(LineCase{"BeforeTheFirstPulse", 0, 0, 0,
                             "Elapsed 0:00:00, left 0:00:02, pulses 0 of 100, mask 101"},
                    LineCase{"HalfWay", 1010, 51, 1000,
                             "Elapsed 0:00:01, left 0:00:01, pulses 51 of 100, mask 101"},
                    // The last pulse has risen: its period is still to run, so a second is left.
                    LineCase{"LastPeriodRunning", 1990, 100, 1980,
                             "Elapsed 0:00:01, left 0:00:01, pulses 100 of 100, mask 101"},
                    LineCase{"Over", 2000, 100, 1980,
                             "Elapsed 0:00:02, left 0:00:00, pulses 100 of 100, mask 101"},
                    // A stall: the end moves, and time left never goes below the pulses left.
                    LineCase{"AfterAStall", 5000, 10, 4990,
                             "Elapsed 0:00:05, left 0:00:02, pulses 10 of 100, mask 101"},
                    // A narrow terminal: what matters most instead of a line cut mid-word.
                    LineCase{"Compact", 1010, 51, 1000, "Left 0:00:01, 51/100, mask 101", 59},
                    LineCase{"FullAtSixty", 0, 0, 0,
                             "Elapsed 0:00:00, left 0:00:02, pulses 0 of 100, mask 101", 60}),
    [](const testing::TestParamInfo<LineCase> &info) { return info.param.pszName; });

// Over a whole train, time gone and time left together never show more than the run: 50 Hz and
// 30 Hz (33 ms periods, a run shorter than asked), every millisecond, as the pulses rise.
TEST(LineOverATrain, TimeGonePlusTimeLeftNeverExceedsTheRun) {
    for (unsigned uFreq : {50u, 30u}) {
        progressPlan("1", 3ULL * uFreq, (1000 / uFreq) * 1000000LL);
        const long long llPeriodMs = 1000 / uFreq, llRunMs = 3 * uFreq * llPeriodMs;
        for (long long llNowMs = 0; llNowMs <= llRunMs; ++llNowMs) {
            unsigned long long ullPulses = std::min<unsigned long long>(
                3 * uFreq, (unsigned long long)(llNowMs / llPeriodMs) + 1);
            long long llRiseMs = (long long)(ullPulses - 1) * llPeriodMs;
            char ach[512];
            int n =
                progressLine(ach, sizeof ach, llNowMs * 1000000, ullPulses, llRiseMs * 1000000, 80);
            int aiGone[3] = {}, aiLeft[3] = {};
            ASSERT_EQ(sscanf(std::string(ach, (size_t)n).c_str(), "Elapsed %d:%d:%d, left %d:%d:%d",
                             &aiGone[0], &aiGone[1], &aiGone[2], &aiLeft[0], &aiLeft[1],
                             &aiLeft[2]),
                      6);
            int iShown = aiGone[0] * 3600 + aiGone[1] * 60 + aiGone[2] + aiLeft[0] * 3600 +
                         aiLeft[1] * 60 + aiLeft[2];
            EXPECT_LE(iShown * 1000LL, (llRunMs + 999) / 1000 * 1000)
                << uFreq << " Hz at " << llNowMs << " ms: " << ach;
        }
    }
}

// An armed stop input and a running watchdog get a word each, in both forms, until the next
// train says otherwise.
TEST(LineOfABench, NamesTheStopInputAndTheWatchdog) {
    progressPlan("101", 100, 20 * 1000000LL);
    char ach[512];
    progressBench(true, true);
    int n = progressLine(ach, sizeof ach, 0, 0, 0, 80);
    EXPECT_EQ(std::string(ach, (size_t)n),
              "Elapsed 0:00:00, left 0:00:02, pulses 0 of 100, mask 101, stop, watchdog");
    n = progressLine(ach, sizeof ach, 0, 0, 0, 40);
    EXPECT_EQ(std::string(ach, (size_t)n), "Left 0:00:02, 0/100, mask 101, stop, watchdog");
    progressBench(false, true);
    n = progressLine(ach, sizeof ach, 0, 0, 0, 40);
    EXPECT_EQ(std::string(ach, (size_t)n), "Left 0:00:02, 0/100, mask 101, watchdog");
    progressBench(false, false);
    n = progressLine(ach, sizeof ach, 0, 0, 0, 40);
    EXPECT_EQ(std::string(ach, (size_t)n), "Left 0:00:02, 0/100, mask 101");
}
