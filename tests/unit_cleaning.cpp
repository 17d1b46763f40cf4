#include <gtest/gtest.h>

#include "cleaning.h"
#include "clock.h"
#include "schedule.h"
#include "support.h"
#include "train.h"

namespace {

struct TrainCase {
    unsigned uMask, uFreq, uLength, uWorking;
};

// Runs cleaning on a simulated port with the virtual clock and returns its trace.
std::string runTrain(const ScratchDir &dir, const TrainCase &c) {
    Settings st;
    st.ePort = PORT_SIMULATED;
    st.sPath = dir.file("trace");
    st.eClock = CLOCK_KIND_VIRTUAL;
    EXPECT_TRUE(trainOpenWith(st, 0x378, (byte)c.uMask, "1", (word)c.uFreq, (word)c.uLength,
                              (word)c.uWorking));
    EXPECT_EQ(cleaning((byte)c.uMask, (word)c.uFreq, (word)c.uLength, (word)c.uWorking), 0);
    EXPECT_TRUE(trainClose());
    return readFile(st.sPath);
}

void PrintTo(const TrainCase &c, std::ostream *os) {
    *os << c.uMask << " " << c.uFreq << " " << c.uLength << " " << c.uWorking;
}

class Cleaning : public testing::TestWithParam<TrainCase> {};

} // namespace

TEST_P(Cleaning, WritesTheScheduleOfWholeMillisecondPeriods) {
    ScratchDir dir;
    const TrainCase &c = GetParam();
    EXPECT_EQ(runTrain(dir, c), expectedTrace(c.uMask, c.uFreq, c.uLength, c.uWorking));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cleaning,
    testing::Values(TrainCase{5, 50, 10, 1},    // the typical run, shortened
                    TrainCase{0x81, 200, 4, 2}, // pause of 1 ms
                    TrainCase{1, 400, 2, 1},    // pause of 0 ms: cleared and set back to back
                    TrainCase{3, 150, 2, 10},   // 6 ms period: 1500 pulses in about 9 s
                    TrainCase{3, 30, 2, 3},     // 33 ms period
                    TrainCase{255, 1, 30, 2},   // 1 Hz: pause of 970 ms
                    TrainCase{1, 200, 4, 0}));  // no pulse, one 0

TEST(CleaningLong, FiveHoursAt200HzAreNotCutTo16Bits) {
    ScratchDir dir;
    std::string sTrace = runTrain(dir, {1, 200, 4, 18000});
    size_t nLines = 0;
    for (char c : sTrace)
        nLines += c == '\n';
    EXPECT_EQ(nLines, 2u * 3600000u + 1u);
    EXPECT_TRUE(sTrace.ends_with("\n17999995000000 01\n17999999000000 00\n18000000000000 00\n"));
}

// The stall rule, with every port write taking its time on the virtual clock: a write late by
// less than the tolerance leaves the grid where it was (waits to absolute deadlines); one late by
// more moves what follows by its lateness, so that no interval comes out shorter than asked.
TEST(CleaningLag, KeepsTheGridWithinTheToleranceAndMovesTheRestPastIt) {
    struct Case {
        long long llLagNs;
        bool bMoves;
    };
    for (const Case &c : {Case{30000, false}, Case{50000, false}, Case{80000, true}}) {
        ScratchDir dir;
        clockVirtualLag(c.llLagNs);
        std::string sTrace = runTrain(dir, {5, 50, 10, 1});
        clockVirtualLag(0);
        if (!c.bMoves) {
            EXPECT_EQ(sTrace, expectedTrace(5, 50, 10, 1)) << c.llLagNs << " ns late";
            continue;
        }
        std::vector<Edge> v = traceEdges(dir.file("trace"));
        ASSERT_EQ(v.size(), 101u);
        for (size_t k = 1; k < v.size(); ++k)
            EXPECT_EQ(v[k].llNs - v[k - 1].llNs, 10 * kMs + (k > 1 ? c.llLagNs : 0))
                << "interval " << k << ", the first edge being time 0 once written";
    }
}

// The guard against the period the train runs: every pulse and frequency it lets through has its
// injector shut a fifth of each whole-millisecond period at least, as the trace of that train
// shows; inside 10-200 Hz it refuses 52 pairs that the exact period alone let through.
TEST(DutyOfTheTrain, LetsThroughOnlyTrainsClosedAFifthOfEachPeriod) {
    int nNewlyRefused = 0;
    for (unsigned uFreq = 1; uFreq <= 65535; ++uFreq)
        for (unsigned uLength = 1; uLength <= 30; ++uLength) {
            bool bRefused = scheduleDutyAbove80((word)uLength, (word)uFreq);
            if (uFreq >= 10 && uFreq <= 200 && uLength * uFreq <= 800 && bRefused)
                ++nNewlyRefused;
            if (bRefused || uFreq % 97 != 1)
                continue; // the trains let through: a sample, each checked on its own trace
            std::vector<Edge> v;
            std::string sTrace = expectedTrace(1, uFreq, uLength, 1);
            long long llRise = 0, llFall = 0, llNextRise = 0;
            sscanf(sTrace.c_str(), "%lld %*x\n%lld %*x\n%lld", &llRise, &llFall, &llNextRise);
            EXPECT_GE((llNextRise - llFall) * 4, llFall - llRise) << uLength << " ms at " << uFreq;
        }
    EXPECT_EQ(nNewlyRefused, 52);
}
