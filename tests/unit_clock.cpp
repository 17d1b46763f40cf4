#include <gtest/gtest.h>

#include "clock.h"

namespace {

const long long kMs = 1000000;

struct DeadlineCase {
    const char *pszName;
    long long llGrid, llLastEdge;
    bool bAfterRise;
    long long llWait, llPause, llExpected;
};

void PrintTo(const DeadlineCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Deadline : public testing::TestWithParam<DeadlineCase> {};

} // namespace

TEST_P(Deadline, KeepsTheGridAndGivesALateRiseItsFullPulse) {
    const DeadlineCase &c = GetParam();
    EXPECT_EQ(clockDeadlineNs(c.llGrid, c.llLastEdge, c.bAfterRise, c.llWait, c.llPause),
              c.llExpected);
}

// A 50 Hz train with 10 ms pulses: the rise of pulse 3 is due at 60 ms, its fall at 70 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, Deadline,
    testing::Values(
        DeadlineCase{"FallOnTime", 70 * kMs, 60 * kMs, true, 10 * kMs, 10 * kMs, 70 * kMs},
        DeadlineCase{"FallAfterASlightlyLateRise", 70 * kMs, 60 * kMs + 300, true, 10 * kMs,
                     10 * kMs, 70 * kMs + 300},
        DeadlineCase{"FallAfterAnOverrunOfFourMs", 70 * kMs, 64 * kMs, true, 10 * kMs, 10 * kMs,
                     74 * kMs},
        DeadlineCase{"FallAfterAnOverrunLongerThanThePause", 70 * kMs, 73 * kMs, true, 10 * kMs,
                     10 * kMs, 80 * kMs},
        DeadlineCase{"RiseStaysOnTheGridAfterAMovedFall", 80 * kMs, 74 * kMs, false, 10 * kMs,
                     10 * kMs, 80 * kMs},
        DeadlineCase{"RiseAfterAFallPastIt", 80 * kMs, 80 * kMs + 5, false, 10 * kMs, 10 * kMs,
                     80 * kMs},
        DeadlineCase{"NoPauseNoMove", 4 * kMs, 2 * kMs + 700, true, 2 * kMs, 0, 4 * kMs}),
    [](const testing::TestParamInfo<DeadlineCase> &info) { return info.param.pszName; });
