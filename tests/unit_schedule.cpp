// A step's schedule: its edges, and the figures worked out beside them, which must be what the
// edges add up to.
#include <gtest/gtest.h>

#include <climits>

#include "schedule.h"
#include "support.h"

namespace {

Step pulses(byte bMask, word wFreq, word wLength, unsigned long long ullCount, Pattern e,
            std::vector<int> vOrder = {}) {
    Step st = scheduleProgramStep(bMask, wFreq, wLength, 0);
    st.bCount = true;
    st.ullCount = ullCount;
    st.ePattern = e;
    for (size_t k = 0; k < vOrder.size(); ++k)
        st.aiOrder[k] = vOrder[k];
    return st;
}

std::vector<ScheduleEdge> edgesOf(const Step &st) {
    Schedule sc;
    scheduleBegin(sc, st);
    std::vector<ScheduleEdge> v;
    for (ScheduleEdge e; scheduleNext(sc, e);)
        v.push_back(e);
    return v;
}

struct FiguresCase {
    const char *pszName;
    Step st;
};

void PrintTo(const FiguresCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Figures : public testing::TestWithParam<FiguresCase> {};

} // namespace

// What the edges add up to, each line's pulses, the span, the writes, is what the figures say;
// every interval is one the train can wait (none negative), the port ends at 0, and no line is
// given a pulse while it is open.
TEST_P(Figures, AreWhatTheEdgesAddUpTo) {
    const Step &st = GetParam().st;
    StepFigures f = scheduleFigures(st);
    std::vector<ScheduleEdge> v = edgesOf(st);
    ASSERT_FALSE(v.empty());
    unsigned long long aullGiven[8] = {}, ullStatus = 0;
    byte bPort = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        if (k > 0) {
            EXPECT_GE(v[k].llAtNs, v[k - 1].llAtNs) << "edge " << k;
        }
        EXPECT_EQ(v[k].bOpens & bPort, 0) << "edge " << k << " opens a line already open";
        EXPECT_EQ(v[k].bOpens & ~v[k].bPort, 0) << "edge " << k;
        for (int m = 0; m < 8; ++m)
            aullGiven[m] += v[k].bOpens >> m & 1;
        ullStatus += v[k].bPulse;
        bPort = v[k].bPort;
    }
    EXPECT_EQ(bPort, 0);
    for (int m = 0; m < 8; ++m)
        EXPECT_EQ(aullGiven[m], (st.bMask >> m & 1) != 0 ? f.ullPulses : 0) << "D" << m;
    EXPECT_EQ(ullStatus, f.ullStatusPulses);
    EXPECT_EQ(v.back().llAtNs, f.llSpanNs);
    EXPECT_LE(v.size(), f.ullWritesMax);
    if (st.ePattern != PATTERN_SEQUENCE || st.nOrder == 1) {
        EXPECT_EQ(v.size(), f.ullWritesMax) << "together and each write every edge";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Figures,
    testing::Values(FiguresCase{"TogetherTimed", scheduleProgramStep(5, 50, 10, 2)},
                    FiguresCase{"TogetherNoPulse", scheduleProgramStep(1, 200, 4, 0)},
                    FiguresCase{"TogetherBackToBack", scheduleProgramStep(1, 400, 2, 1)},
                    FiguresCase{"Counted", pulses(0x81, 200, 4, 7, PATTERN_TOGETHER)},
                    // P/3 of 20 ms is no whole number of microseconds.
                    FiguresCase{"SequenceOfThreeAt50Hz", pulses(7, 50, 2, 9, PATTERN_SEQUENCE)},
                    FiguresCase{"SequenceOrdered", pulses(6, 50, 5, 4, PATTERN_SEQUENCE, {2, 1})},
                    // The last injector's pulse ends after the period: that fall is the step's end.
                    FiguresCase{"SequenceEndingOnAFall", pulses(3, 100, 8, 3, PATTERN_SEQUENCE)},
                    FiguresCase{"SequenceOfEight", pulses(255, 200, 4, 5, PATTERN_SEQUENCE)},
                    FiguresCase{"SequenceOfOne", pulses(16, 50, 2, 3, PATTERN_SEQUENCE)},
                    FiguresCase{"Each", pulses(6, 50, 5, 4, PATTERN_EACH, {2, 1})},
                    FiguresCase{"EachOfEight", pulses(255, 10, 30, 2, PATTERN_EACH)}),
    [](const testing::TestParamInfo<FiguresCase> &info) { return info.param.pszName; });

// The program's own train, as cleaning writes it: mask on, the pulse, 0, the pause, and 0 once
// more at the last period's end; the pause 0 ms where the period is the pulse, back to back.
TEST(Schedule, TogetherIsTheProgramsOwnTrain) {
    std::vector<ScheduleEdge> v = edgesOf(scheduleProgramStep(5, 400, 2, 0));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].llAtNs, 0);
    EXPECT_EQ(v[0].bPort, 0);
    Step st = scheduleProgramStep(5, 400, 2, 1);
    v = edgesOf(st);
    ASSERT_EQ(v.size(), 801u);
    for (size_t k = 0; k + 1 < v.size(); ++k) {
        EXPECT_EQ(v[k].llAtNs, (long long)(k + 1) / 2 * 2000000) << k;
        EXPECT_EQ(v[k].bPort, k % 2 == 0 ? 5 : 0) << k;
    }
    EXPECT_EQ(v.back().llAtNs, 400 * 2000000LL);
    EXPECT_EQ(v.back().bPort, 0);
}

// Each injector of a sequence of three at 50 Hz opens j P/3 after the period's start, to the
// microsecond below; the status line counts periods.
TEST(Schedule, ASequenceOpensEachInjectorAtItsShareOfThePeriod) {
    std::vector<ScheduleEdge> v = edgesOf(pulses(7, 50, 2, 2, PATTERN_SEQUENCE));
    std::vector<std::pair<long long, unsigned>> vGot;
    for (const ScheduleEdge &e : v)
        vGot.emplace_back(e.llAtNs / 1000, e.bPort);
    std::vector<std::pair<long long, unsigned>> vWant = {
        {0, 1},     {2000, 0},  {6666, 2},  {8666, 0},  {13333, 4}, {15333, 0}, {20000, 1},
        {22000, 0}, {26666, 2}, {28666, 0}, {33333, 4}, {35333, 0}, {40000, 0}};
    EXPECT_EQ(vGot, vWant);
    EXPECT_TRUE(v[0].bPulse && !v[2].bPulse && v[6].bPulse);
}

// However many steps a run has, their sums saturate instead of overflowing: 10,000 waits each
// leave room for eleven days.
TEST(Schedule, SumsOfManyLongStepsSaturate) {
    Step stWait;
    stWait.eKind = STEP_WAIT;
    long long llRoom = 0;
    unsigned long long ullWrites = 0;
    for (int k = 0; k < 10000; ++k) {
        StepFigures f = scheduleFigures(stWait);
        llRoom = scheduleAdd(llRoom, f.llRoomNs);
        ullWrites = scheduleAdd(ullWrites, f.ullWritesMax);
    }
    EXPECT_EQ(llRoom, LLONG_MAX);
    EXPECT_EQ(ullWrites, 10000u);
    EXPECT_EQ(scheduleFigures(stWait).llSpanNs, 0) << "a wait is the operator's time";
    EXPECT_EQ(scheduleAdd(ULLONG_MAX - 1, 5), ULLONG_MAX);
}

// The together schedule is the train cleaning writes, write for write, as the trace of its run
// shows it (cleaning's own trace is held to the same lines in unit_cleaning).
TEST(Schedule, TogetherIsWhatCleaningWrites) {
    struct Case {
        unsigned uMask, uFreq, uLength, uWorking;
    };
    for (Case c :
         {Case{5, 50, 10, 1}, Case{0x81, 200, 4, 2}, Case{1, 400, 2, 1}, Case{3, 150, 2, 10},
          Case{3, 30, 2, 3}, Case{255, 1, 30, 2}, Case{1, 200, 4, 0}}) {
        std::string sTrace;
        for (const ScheduleEdge &e : edgesOf(scheduleProgramStep(
                 (byte)c.uMask, (word)c.uFreq, (word)c.uLength, (word)c.uWorking))) {
            char ach[40];
            snprintf(ach, sizeof ach, "%lld %02x\n", e.llAtNs, e.bPort);
            sTrace += ach;
        }
        EXPECT_EQ(sTrace, expectedTrace(c.uMask, c.uFreq, c.uLength, c.uWorking))
            << c.uMask << " " << c.uFreq << " " << c.uLength << " " << c.uWorking;
    }
}
