// The bench's arithmetic against tables worked by hand: typed volumes, a measured set, a sweep's
// line, the CSV, and matched sets, the last also against an exhaustive search of small tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "measure.h"

namespace {

struct VolumeCase {
    const char *pszTyped;
    bool bTaken;
    double dMl; // where taken
};

void PrintTo(const VolumeCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.pszTyped));
}

class TypedVolume : public testing::TestWithParam<VolumeCase> {};

} // namespace

TEST_P(TypedVolume, IsADecimalWithAPointOrACommaAboveZeroAndSane) {
    const VolumeCase &c = GetParam();
    double d = -1;
    EXPECT_EQ(measureReadVolume(c.pszTyped, d), c.bTaken);
    // The nearest double to what was typed, as the compiler reads the same literal.
    EXPECT_EQ(d, c.bTaken ? c.dMl : -1) << "a typo leaves the value alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedVolume,
    testing::Values(
        VolumeCase{"12.4", true, 12.4}, VolumeCase{"12,4", true, 12.4}, VolumeCase{" 3 ", true, 3},
        VolumeCase{"\t7\r\n", true, 7}, VolumeCase{"0.05", true, 0.05},
        VolumeCase{"0012,50", true, 12.5}, VolumeCase{"10000", true, 10000},
        VolumeCase{"9999,999", true, 9999.999},
        VolumeCase{"123456789012.345", false, 0}, // within 15 digits, not sane
        VolumeCase{"10000.01", false, 0}, VolumeCase{"0", false, 0}, VolumeCase{"0,0", false, 0},
        VolumeCase{"-1", false, 0}, VolumeCase{"+1", false, 0}, VolumeCase{"1e3", false, 0},
        VolumeCase{"12..4", false, 0}, VolumeCase{"12.4.5", false, 0},
        VolumeCase{"12,4,5", false, 0}, VolumeCase{"1.2,3", false, 0}, VolumeCase{".5", false, 0},
        VolumeCase{"5.", false, 0}, VolumeCase{",", false, 0}, VolumeCase{"", false, 0},
        VolumeCase{"   ", false, 0}, VolumeCase{"12 4", false, 0}, VolumeCase{"12.4 ml", false, 0},
        VolumeCase{"abc", false, 0}, VolumeCase{"1234567890123456", false, 0}, // 16 digits
        VolumeCase{"0.000000000000001", false, 0}));

TEST(TypedTolerance, IsWithinATenthAndFiftyPercent) {
    const struct {
        const char *psz;
        bool bTaken;
        double dPct;
    } aCases[] = {{"5", true, 5},     {"0,1", true, 0.1}, {"0.1", true, 0.1},  {"50", true, 50},
                  {"2,5", true, 2.5}, {"0.09", false, 0}, {"50.01", false, 0}, {"0", false, 0},
                  {"5 %", false, 0},  {"", false, 0}};
    for (const auto &c : aCases) {
        double d = -1;
        EXPECT_EQ(measureReadTolerance(c.psz, d), c.bTaken) << c.psz;
        EXPECT_EQ(d, c.bTaken ? c.dPct : -1) << c.psz;
    }
}

// Four injectors, the third 10 % below the others. Worked by hand: 25 ml from 1000 pulses of
// 5 ms is 25 mm³ a pulse over 1000 × 5 / 60000 = 1/12 min of open time, 300 cm³/min; 2000
// pulses of 2.5 ms are the same open time, 500 of 5 ms half of it. The mean is
// (3 × 300 + 270) / 4 = 292.5; 300 is 7.5 / 292.5 = +2.564 % from it, 270 −22.5 / 292.5 =
// −7.692 %.
TEST(MeasureSet, GivesFlowDeviationVerdictAndTheWorstAsWorkedByHand) {
    std::vector<MeasureIn> vIn = {{0, "A1", 25, 1000, 5},
                                  {1, "A2", 25, 2000, 2.5},
                                  {2, "A3", 22.5, 1000, 5},
                                  {3, "", 12.5, 500, 5}};
    MeasureSet st;
    std::string sWhy;
    ASSERT_TRUE(measureSet(vIn, 5, st, sWhy)) << sWhy;
    const struct {
        double dMm3, dCcMin, dDeviationPct;
        Verdict eVerdict;
    } aExpected[] = {{25, 300, 100.0 / 39, VERDICT_OK},
                     {12.5, 300, 100.0 / 39, VERDICT_OK},
                     {22.5, 270, -100.0 / 13, VERDICT_LOW},
                     {25, 300, 100.0 / 39, VERDICT_OK}};
    ASSERT_EQ(st.vInjectors.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const MeasureOut &o = st.vInjectors[k];
        EXPECT_EQ(o.iLine, vIn[k].iLine);
        EXPECT_EQ(o.sName, vIn[k].sName);
        EXPECT_NEAR(o.dMm3PerPulse, aExpected[k].dMm3, 1e-9) << k;
        EXPECT_NEAR(o.dCcMin, aExpected[k].dCcMin, 1e-9) << k;
        EXPECT_NEAR(o.dDeviationPct, aExpected[k].dDeviationPct, 1e-9) << k;
        EXPECT_EQ(o.eVerdict, aExpected[k].eVerdict) << k;
    }
    EXPECT_NEAR(st.dMeanCcMin, 292.5, 1e-9);
    EXPECT_EQ(st.iWorstLine, 2);
    EXPECT_STREQ(measureVerdictName(st.vInjectors[2].eVerdict), "low");

    // At 2 %, the three at +2.564 % are high.
    ASSERT_TRUE(measureSet(vIn, 2, st, sWhy)) << sWhy;
    EXPECT_EQ(st.vInjectors[0].eVerdict, VERDICT_HIGH);
    EXPECT_STREQ(measureVerdictName(st.vInjectors[0].eVerdict), "high");
    EXPECT_EQ(st.vInjectors[2].eVerdict, VERDICT_LOW);
}

// 12000 pulses of 5 ms are one minute open: the flow is the volume. 105 and 95 are +5 % and
// −5 % of 100: within a 5 % tolerance, bounds included, and outside 4.99 %; of two equal
// deviations the lower line is the worst, whatever the order given.
TEST(MeasureSet, IncludesTheBoundsAndNamesTheLowerLineOfEqualWorsts) {
    std::vector<MeasureIn> vIn = {{5, "B", 95, 12000, 5}, {3, "A", 105, 12000, 5}};
    MeasureSet st;
    std::string sWhy;
    ASSERT_TRUE(measureSet(vIn, 5, st, sWhy)) << sWhy;
    EXPECT_EQ(st.vInjectors[0].dDeviationPct, -5);
    EXPECT_EQ(st.vInjectors[1].dDeviationPct, 5);
    EXPECT_EQ(st.vInjectors[0].eVerdict, VERDICT_OK);
    EXPECT_EQ(st.vInjectors[1].eVerdict, VERDICT_OK);
    EXPECT_EQ(st.iWorstLine, 3);
    ASSERT_TRUE(measureSet(vIn, 4.99, st, sWhy)) << sWhy;
    EXPECT_EQ(st.vInjectors[0].eVerdict, VERDICT_LOW);
    EXPECT_EQ(st.vInjectors[1].eVerdict, VERDICT_HIGH);
}

TEST(MeasureSet, RefusesWhatGivesNoFlow) {
    const MeasureIn stGood{0, "A", 10, 1000, 2};
    const struct {
        std::vector<MeasureIn> vIn;
        double dTolerancePct;
        const char *pszWhy;
    } aCases[] = {
        {{}, 5, "measure: no injectors"},
        {{stGood, {1, "B", 10, 0, 2}}, 5, "measure: D1: 0 pulses - no flow to compute"},
        {{stGood, {1, "B", 10, 1000, 0}}, 5, "measure: D1: the pulse width must be above 0"},
        {{{4, "B", 10, 1000, -2}}, 5, "measure: D4: the pulse width must be above 0"},
        {{stGood, {1, "B", NAN, 1000, 2}}, 5, "measure: D1: the volume cannot be negative"},
        {{stGood, {1, "B", -0.1, 1000, 2}}, 5, "measure: D1: the volume cannot be negative"},
        {{stGood, {8, "B", 10, 1000, 2}}, 5, "measure: line 8: the injectors' lines are D0-D7"},
        {{{-1, "B", 10, 1000, 2}}, 5, "measure: line -1: the injectors' lines are D0-D7"},
        {{stGood, stGood}, 5, "measure: D0 given twice"},
        {{{0, "A", 0, 1000, 2}, {1, "B", 0, 1000, 2}},
         5,
         "measure: no injector gave any fuel - no deviations to compute"},
        {{stGood}, 0, "measure: the tolerance must be above 0 percent"},
    };
    for (const auto &c : aCases) {
        MeasureSet st;
        st.dMeanCcMin = -7;
        std::string sWhy;
        EXPECT_FALSE(measureSet(c.vIn, c.dTolerancePct, st, sWhy)) << c.pszWhy;
        EXPECT_EQ(sWhy, c.pszWhy);
        EXPECT_EQ(st.dMeanCcMin, -7) << "a refusal leaves the set alone";
    }
    // A dead injector is a measure: 0 ml is 100 % low.
    MeasureSet st;
    std::string sWhy;
    ASSERT_TRUE(measureSet({stGood, {1, "B", 0, 1000, 2}}, 5, st, sWhy)) << sWhy;
    EXPECT_EQ(st.vInjectors[1].dDeviationPct, -100);
    EXPECT_EQ(st.iWorstLine, 0) << "+100 % and −100 %: the lower line";
}

namespace {

// A known injector: 240 cm³/min past a dead time of 0.90 ms, that is 4 mm³ for each ms past it.
// Its beakers after 2000 pulses at each width, each measure's mm3_per_pulse as measureSet gives
// it, with a noise in mm³ a pulse added.
std::vector<double> sweptMm3(const std::vector<double> &vWidths,
                             const std::vector<double> &vNoise) {
    std::vector<double> v;
    for (size_t k = 0; k < vWidths.size(); ++k) {
        double dMm3 = 4 * (vWidths[k] - 0.9) + (k < vNoise.size() ? vNoise[k] : 0);
        MeasureSet st;
        std::string sWhy;
        EXPECT_TRUE(measureSet({{0, "A1", dMm3 * 2000 / 1000, 2000, vWidths[k]}}, 5, st, sWhy));
        v.push_back(st.vInjectors.empty() ? 0 : st.vInjectors[0].dMm3PerPulse);
    }
    return v;
}

} // namespace

TEST(SweepFit, RecoversAKnownLine) {
    const std::vector<double> vWidths = {1.5, 2, 3, 4, 6};
    SweepFit st;
    std::string sWhy;
    ASSERT_TRUE(measureSweepFit(vWidths, sweptMm3(vWidths, {}), st, sWhy)) << sWhy;
    EXPECT_NEAR(st.dSlopeCcMin, 240, 0.5);
    EXPECT_NEAR(st.dDeadTimeMs, 0.90, 0.005);
    EXPECT_NEAR(st.dR2, 1, 1e-12);
    EXPECT_LT(st.dMaxResidualMm3, 1e-9);
}

// The noisy points 2.42, 4.37, 8.41, 12.43, 20.38 worked in fractions: slope 153501/640 =
// 239.8453 cm³/min, dead time 91891/102334 = 0.89795 ms, R² 0.99998731, the largest residual
// 181/5120 = 0.03535 mm³ (at 2 ms).
TEST(SweepFit, RecoversItThroughSmallNoiseAndReportsTheFit) {
    const std::vector<double> vWidths = {1.5, 2, 3, 4, 6};
    SweepFit st;
    std::string sWhy;
    ASSERT_TRUE(
        measureSweepFit(vWidths, sweptMm3(vWidths, {0.02, -0.03, 0.01, 0.03, -0.02}), st, sWhy))
        << sWhy;
    EXPECT_NEAR(st.dSlopeCcMin, 240, 0.5);
    EXPECT_NEAR(st.dDeadTimeMs, 0.90, 0.005);
    EXPECT_NEAR(st.dSlopeCcMin, 153501.0 / 640, 1e-9);
    EXPECT_NEAR(st.dDeadTimeMs, 91891.0 / 102334, 1e-9);
    EXPECT_LT(st.dR2, 1);
    EXPECT_NEAR(st.dR2, 0.9999873132950942, 1e-9);
    EXPECT_NEAR(st.dMaxResidualMm3, 181.0 / 5120, 1e-9);
}

TEST(SweepFit, RefusesTooFewWidthsWidthsThatDoNotIncreaseAndAFlatLine) {
    const char *const pszFlat =
        "sweep: the volume per pulse does not grow with the pulse width - no dead time to find";
    const struct {
        std::vector<double> vWidths, vMm3;
        bool bWidths; // a fault of the widths alone
        const char *pszWhy;
    } aCases[] = {
        {{}, {}, true, "sweep: at least three pulse widths are needed"},
        {{2, 3}, {4, 8}, true, "sweep: at least three pulse widths are needed"},
        {{2, 2, 3}, {4, 4, 8}, true, "sweep: the widths must increase (2.000, then 2.000)"},
        {{2, 4, 3.5}, {4, 12, 10}, true, "sweep: the widths must increase (4.000, then 3.500)"},
        {{0, 1, 2}, {0, 1, 2}, true, "sweep: the pulse width must be above 0"},
        {{1, 2, NAN}, {0, 1, 2}, true, "sweep: the pulse width must be above 0"},
        {{1, 2, 3}, {4, 8}, false, "sweep: a volume is needed for each pulse width"},
        {{1, 2, 3}, {4, INFINITY, 8}, false, "sweep: a volume is not a number"},
        {{1, 2, 3}, {5, 5, 5}, false, pszFlat},
        {{1, 2, 3}, {9, 6, 3}, false, pszFlat},
    };
    for (const auto &c : aCases) {
        SweepFit st;
        st.dR2 = -7;
        std::string sWhy;
        EXPECT_FALSE(measureSweepFit(c.vWidths, c.vMm3, st, sWhy)) << c.pszWhy;
        EXPECT_EQ(sWhy, c.pszWhy);
        EXPECT_EQ(st.dR2, -7) << "a refusal leaves the fit alone";
        // The programme reader's check of the widths alone says the same of them.
        std::string sWidths;
        EXPECT_EQ(measureSweepWidths(c.vWidths, sWidths), !c.bWidths) << c.pszWhy;
        EXPECT_EQ(sWidths, c.bWidths ? sWhy : "");
    }
}

TEST(SweepCsv, GivesTheFitAndThePointsWithFixedDecimals) {
    std::vector<SweepLine> v = {
        {0, "A1", {2.4, 4.4, 8.4}, {240, 0.9, 1, 0}},
        {3, "Bosch, \"0280\"", {2.41, 4.3849, 8.4}, {239.845312, -0.0001, 0.99998731, 0.0353515}},
        {7, "", {2.5, 4.5, 8.5}, {1234.5678, 12.3456, 0.123456, 1.2346}}};
    EXPECT_EQ(measureSweepCsv(v), "line,name,slope_cc_min,dead_time_ms,r2,max_residual_mm3\n"
                                  "D0,A1,240.00,0.900,1.0000,0.000\n"
                                  "D3,\"Bosch, \"\"0280\"\"\",239.85,0.000,1.0000,0.035\n"
                                  "D7,,1234.57,12.346,0.1235,1.235\n");
    EXPECT_EQ(measureSweepPointsCsv({1.5, 2, 3}, v), "width_ms,D0,D3,D7\n"
                                                     "1.500,2.400,2.410,2.500\n"
                                                     "2.000,4.400,4.385,4.500\n"
                                                     "3.000,8.400,8.400,8.500\n");
    EXPECT_EQ(measureSweepCsv({}), "line,name,slope_cc_min,dead_time_ms,r2,max_residual_mm3\n");
}

TEST(MatchSpread, IsTheRangeAgainstTheMiddleFlow) {
    EXPECT_NEAR(measureSpreadPct(100, 105), 5 / 102.5 * 100, 1e-12); // 4.878 %
    EXPECT_EQ(measureSpreadPct(300, 300), 0);
}

namespace {

std::vector<MatchIn> flows(const std::vector<double> &v) {
    std::vector<MatchIn> vIn;
    for (size_t k = 0; k < v.size(); ++k)
        vIn.push_back({"F" + std::to_string(k), v[k]});
    return vIn;
}

// The answer by the names' indices: each set's, then the apart.
std::vector<std::vector<size_t>> shape(const MatchOut &st) {
    std::vector<std::vector<size_t>> v;
    for (const MatchSet &s : st.vSets)
        v.push_back(s.vMembers);
    v.push_back(st.vApart);
    return v;
}

} // namespace

// In pairs at 1 %: chunking the sorted list pairs 105 with 110 (4.65 %) and leaves one set; the
// best leaves 105 apart, which fits nowhere (4.48 % to 100.4, 4.65 % to 110), and has two.
TEST(Match, LeavesAnOutlierApartSoThatTwoSetsFit) {
    MatchOut st = measureMatch(flows({110.5, 100, 105, 100.4, 110}), 2, 1);
    using V = std::vector<std::vector<size_t>>;
    EXPECT_EQ(shape(st), (V{{1, 3}, {4, 0}, {2}}));
    ASSERT_EQ(st.vSets.size(), 2u);
    EXPECT_NEAR(st.vSets[0].dSpreadPct, 0.4 / 100.2 * 100, 1e-12);
    EXPECT_NEAR(st.vSets[1].dSpreadPct, 0.5 / 110.25 * 100, 1e-12);
}

// In threes at 2 %: chunking gives {200, 201, 202} (0.995 %) and {203.5, 206, 207} (1.705 %);
// leaving 203.5 apart for {206, 207, 208} (0.966 %) makes the largest spread 0.995 %. A flow of 0
// and one not a number fit nowhere and come last.
TEST(Match, HasTheLeastLargestSpreadOfTheMostSets) {
    MatchOut st = measureMatch(flows({200, 201, 202, 203.5, 206, 207, 208, 0, NAN}), 3, 2);
    using V = std::vector<std::vector<size_t>>;
    EXPECT_EQ(shape(st), (V{{0, 1, 2}, {4, 5, 6}, {3, 7, 8}}));
    ASSERT_EQ(st.vSets.size(), 2u);
    EXPECT_NEAR(st.vSets[1].dSpreadPct, 2 / 207.0 * 100, 1e-12);
    // Nothing fits a tolerance tighter than every run.
    st = measureMatch(flows({200, 201, 202, 203.5, 206, 207, 208}), 3, 0.9);
    EXPECT_EQ(shape(st), (V{{0, 1, 2, 3, 4, 5, 6}}));
    // More in a set than there are injectors: none.
    st = measureMatch(flows({200, 201}), 3, 50);
    EXPECT_EQ(shape(st), (V{{0, 1}}));
}

// Equal flows: the same answer whatever the order given, sorted by name.
TEST(Match, BreaksTiesTheSameWayEveryTime) {
    std::vector<MatchIn> v = {{"E", 300}, {"C", 300}, {"A", 300}, {"D", 300}, {"B", 300}};
    std::vector<std::string> vFirst;
    for (int k = 0; k < 5; ++k) {
        MatchOut st = measureMatch(v, 2, 1);
        std::vector<std::string> vNames;
        for (const MatchSet &s : st.vSets)
            for (size_t n : s.vMembers)
                vNames.push_back(v[n].sName);
        for (size_t n : st.vApart)
            vNames.push_back("apart " + v[n].sName);
        EXPECT_EQ(vNames, (std::vector<std::string>{"A", "B", "C", "D", "apart E"}));
        std::rotate(v.begin(), v.begin() + 1, v.end());
    }
}

namespace {

// The best (sets, largest spread) over every way of choosing disjoint sets, by exhaustion: the
// lowest injector not yet decided is either apart or the lowest of a set.
void exhaust(const std::vector<double> &vSorted, std::vector<bool> &vUsed, size_t nPerSet,
             double dTolerancePct, size_t nSets, double dLargest, size_t &nBest, double &dBest) {
    size_t i = 0;
    while (i < vSorted.size() && vUsed[i])
        ++i;
    if (i == vSorted.size()) {
        if (nSets > nBest || (nSets == nBest && dLargest < dBest)) {
            nBest = nSets;
            dBest = dLargest;
        }
        return;
    }
    vUsed[i] = true;
    exhaust(vSorted, vUsed, nPerSet, dTolerancePct, nSets, dLargest, nBest, dBest);
    std::vector<size_t> vChosen;
    std::function<void(size_t)> choose = [&](size_t j) {
        if (vChosen.size() + 1 == nPerSet) {
            double dSpread = measureSpreadPct(vSorted[i], vSorted[vChosen.back()]);
            if (dSpread <= dTolerancePct + 1e-9) // bounds included, as the match has them
                exhaust(vSorted, vUsed, nPerSet, dTolerancePct, nSets + 1,
                        std::max(dLargest, dSpread), nBest, dBest);
            return;
        }
        for (size_t m = j; m < vSorted.size(); ++m) {
            if (vUsed[m])
                continue;
            vUsed[m] = true;
            vChosen.push_back(m);
            choose(m + 1);
            vChosen.pop_back();
            vUsed[m] = false;
        }
    };
    choose(i + 1);
    vUsed[i] = false;
}

} // namespace

// The runs that the answer is made of are as good as any sets at all: against every choice of
// sets in a few hundred small tables, the same count and the same largest spread, and an answer
// that holds together (each set within the tolerance, every injector once).
TEST(Match, IsAsGoodAsAnExhaustiveSearch) {
    std::mt19937 rng(7);
    for (int nTable = 0; nTable < 400; ++nTable) {
        size_t nCount = 2 + rng() % 8, nPerSet = 2 + rng() % 3;
        double dTolerancePct = 0.5 + (double)(rng() % 60) / 10;
        std::vector<double> v;
        for (size_t k = 0; k < nCount; ++k)
            v.push_back(300 + (double)(rng() % 400) / 20); // 300-320, ties likely
        MatchOut st = measureMatch(flows(v), nPerSet, dTolerancePct);
        std::vector<double> vSorted = v;
        std::sort(vSorted.begin(), vSorted.end());
        std::vector<bool> vUsed(nCount, false);
        size_t nBest = 0;
        double dBest = 0;
        exhaust(vSorted, vUsed, nPerSet, dTolerancePct, 0, 0, nBest, dBest);
        SCOPED_TRACE("table " + std::to_string(nTable));
        ASSERT_EQ(st.vSets.size(), nBest);
        double dLargest = 0;
        std::vector<size_t> vAll = st.vApart;
        for (const MatchSet &s : st.vSets) {
            ASSERT_EQ(s.vMembers.size(), nPerSet);
            EXPECT_LE(s.dSpreadPct, dTolerancePct);
            double dMin = 1e9, dMax = 0;
            for (size_t n : s.vMembers) {
                dMin = std::min(dMin, v[n]);
                dMax = std::max(dMax, v[n]);
            }
            EXPECT_EQ(s.dSpreadPct, measureSpreadPct(dMin, dMax));
            dLargest = std::max(dLargest, s.dSpreadPct);
            vAll.insert(vAll.end(), s.vMembers.begin(), s.vMembers.end());
        }
        EXPECT_EQ(dLargest, dBest);
        std::sort(vAll.begin(), vAll.end());
        std::vector<size_t> vEach(nCount);
        for (size_t k = 0; k < nCount; ++k)
            vEach[k] = k;
        EXPECT_EQ(vAll, vEach);
    }
}
