// The real clock's side time: the caller's errands between the edges end a wait before the edge's
// last stretch, never within it.
#include <gtest/gtest.h>

#include "clock.h"
#include "stop.h"

namespace {

struct RealClock : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(stopArm());
        clockUse(CLOCK_KIND_REAL);
        clockStart();
    }
    void TearDown() override {
        stopDisarm();
    }
};

} // namespace

TEST_F(RealClock, ASideTimeWellBeforeTheEdgeEndsTheWaitThere) {
    WaitAlso st;
    long long llNow = clockNowNs();
    st.llSideNs = llNow + 1000000;
    // A second to the edge: only a hold-up of most of it could make the side time come late.
    EXPECT_EQ(clockWaitUntil(llNow + 1000000000LL, st), WAIT_SIDE);
    EXPECT_GE(clockNowNs(), st.llSideNs);
    // One already past ends it at once.
    EXPECT_EQ(clockWaitUntil(clockNowNs() + 1000000000LL, st), WAIT_SIDE);
}

TEST_F(RealClock, ASideTimeInTheLastStretchWaitsForTheEdge) {
    // The edge 100 us away: every wait there is the spin, which nothing but a stop signal ends.
    for (int k = 0; k < 20; ++k) {
        WaitAlso st;
        long long llDeadline = clockNowNs() + 100000;
        st.llSideNs = llDeadline - 60000;
        EXPECT_EQ(clockWaitUntil(llDeadline, st), WAIT_REACHED) << k;
        EXPECT_GE(clockNowNs(), llDeadline) << k;
    }
}

TEST(VirtualClock, MovesToASideTimeBeforeTheDeadlineAndNoFurther) {
    clockUse(CLOCK_KIND_VIRTUAL);
    clockStart();
    WaitAlso st;
    st.llSideNs = 3000000;
    EXPECT_EQ(clockWaitUntil(10000000, st), WAIT_SIDE);
    EXPECT_EQ(clockNowNs(), 3000000);
    st.llSideNs = 10000000; // at the deadline: the edge first
    EXPECT_EQ(clockWaitUntil(10000000, st), WAIT_REACHED);
    EXPECT_EQ(clockNowNs(), 10000000);
    clockUse(CLOCK_KIND_REAL);
}
