// The real clock's side time: the caller's errands between the edges end a wait before the edge's
// spin, never within it; the spin's length from what the hops have shown; a stop signal ends a
// wait wherever it comes.
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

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

TEST_F(RealClock, ASideTimeInTheSpinWaitsForTheEdge) {
    // However the spin is sized, it covers the last 20 us of a wait of 100 us or more: a side
    // time there is the caller's after the edge.
    struct Case {
        long long llWaitNs, llSideBeforeNs;
    };
    for (Case c : {Case{100000, 5000}, Case{2000000, 10000}, Case{20000000, 15000}})
        for (int k = 0; k < 10; ++k) {
            WaitAlso st;
            long long llDeadline = clockNowNs() + c.llWaitNs;
            st.llSideNs = llDeadline - c.llSideBeforeNs;
            EXPECT_EQ(clockWaitUntil(llDeadline, st), WAIT_REACHED) << c.llWaitNs << " " << k;
            EXPECT_GE(clockNowNs(), llDeadline) << c.llWaitNs << " " << k;
        }
}

TEST_F(RealClock, AStopSignalEndsAWaitWhereverItComes) {
    // Before the wait: the flag, with no sleep at all.
    raise(SIGTERM);
    long long llStart = clockNowNs();
    EXPECT_EQ(clockWaitUntil(llStart + 1000000000LL, WaitAlso{}), WAIT_STOP);
    EXPECT_EQ(clockWaitInput(-1, WaitAlso{}), WAIT_STOP);
    EXPECT_LT(clockNowNs() - llStart, 100000000LL);
    stopDisarm();
    // During the sleep, sent to this thread from another: each kind of wait ends within a
    // fraction of its second.
    for (int iKind = 0; iKind < 2; ++iKind) {
        ASSERT_TRUE(stopArm());
        pthread_t threadWaiting = pthread_self();
        std::thread sender([threadWaiting] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(threadWaiting, SIGTERM);
        });
        llStart = clockNowNs();
        WaitEnd e = iKind == 0 ? clockWaitUntil(llStart + 1000000000LL, WaitAlso{})
                               : clockWaitInput(-1, WaitAlso{}, 1000000000LL);
        long long llTook = clockNowNs() - llStart;
        sender.join();
        EXPECT_EQ(e, WAIT_STOP) << iKind;
        EXPECT_EQ(stopSignal(), SIGTERM) << iKind;
        EXPECT_LT(llTook, 500000000LL) << iKind;
        stopDisarm();
    }
    ASSERT_TRUE(stopArm());
}

// The spin's length as a pure function of the overshoots seen, the rule and the wait.
TEST(SpinSize, FollowsTheQuantileWithinTheFloorTheCapAndTheGapsShare) {
    const SpinRule stRule = {0.99, 20000, 250000, 8};
    struct Case {
        const char *pszName;
        std::vector<long long> vOvershoots;
        long long llGapNs;
        long long llSpinNs;
        SpinRule stRule;
    };
    auto many = [](size_t n, long long ll, std::vector<long long> vMore = {}) {
        std::vector<long long> v(n, ll);
        v.insert(v.begin() + (long)(n / 2), vMore.begin(), vMore.end());
        return v;
    };
    std::vector<long long> vRamp;
    for (long long ll = 1; ll <= 100; ++ll)
        vRamp.push_back(ll * 1000);
    const Case kCases[] = {
        {"nothing seen: the cap", {}, 10000000, 250000, stRule},
        {"nothing seen, a short wait: its eighth", {}, 1000000, 125000, stRule},
        {"punctual hops", many(100, 30000), 10000000, 30000, stRule},
        {"one slow hop in a hundred is the 1 %", many(99, 30000, {200000}), 10000000, 30000,
         stRule},
        {"two in a hundred are not", many(98, 30000, {200000, 180000}), 10000000, 180000, stRule},
        {"below the floor", many(100, 5000), 10000000, 20000, stRule},
        {"above the cap", many(100, 1000000), 10000000, 250000, stRule},
        {"a sequence's 250 us wait", many(100, 100000), 250000, 31250, stRule},
        {"no wait at all", many(100, 100000), 0, 0, stRule},
        {"the median of a ramp", vRamp, 10000000, 50000, {0.5, 1000, 250000, 8}},
        {"a ramp's 90 %, a quarter of the wait", vRamp, 320000, 80000, {0.9, 1000, 250000, 4}},
    };
    for (const Case &c : kCases) {
        std::vector<long long> v = c.vOvershoots;
        EXPECT_EQ(clockSpinNs(v.data(), v.size(), c.llGapNs, c.stRule), c.llSpinNs) << c.pszName;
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
