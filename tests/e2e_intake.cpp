// The built nozw on the simulated port and the virtual clock: its exact standard output, its
// exit status and its trace, for the checks of the arguments, the summary and the guard.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// A run that reaches the train: mask digits, length, working time, frequency, and the mask value.
struct Train {
    const char *pszMaskDigits;
    unsigned uMask, uLength, uWorking, uFreq;
};

struct IntakeCase {
    const char *pszName;
    std::vector<std::string> vArgs;
    std::string sAfterBanner; // UTF-8; for a train, what comes between the summary and its end
    int iStatus;
    bool bTrain = false;
    Train stTrain{};
};

IntakeCase refused(const char *pszName, std::vector<std::string> vArgs, std::string sText) {
    return {pszName, std::move(vArgs), std::move(sText), 255};
}

IntakeCase ran(const char *pszName, std::vector<std::string> vArgs, Train st,
               std::string sBefore = "") {
    return {pszName, std::move(vArgs), std::move(sBefore), 0, true, st};
}

IntakeCase summarisedThenRefused(const char *pszName, std::vector<std::string> vArgs, Train st,
                                 std::string sBefore, std::string sRefusal) {
    return {pszName, std::move(vArgs),
            sBefore + summaryText(st.pszMaskDigits, st.uLength, st.uWorking, st.uFreq) + sRefusal,
            255};
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const IntakeCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Intake : public testing::TestWithParam<IntakeCase> {};

} // namespace

TEST_P(Intake, PrintsTheExactBytesAndDrivesThePortOnlyWhenAccepted) {
    const IntakeCase &c = GetParam();
    ScratchDir dir;
    RunResult r =
        runNozw(c.vArgs, {"NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual", "LC_ALL=C"});
    std::string sExpected = kBanner + c.sAfterBanner;
    if (c.bTrain) {
        const Train &t = c.stTrain;
        sExpected += summaryText(t.pszMaskDigits, t.uLength, t.uWorking, t.uFreq) + kDone;
    }
    EXPECT_EQ(r.sOut, asFileBytes(sExpected));
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), c.iStatus);
    if (c.bTrain) {
        const Train &t = c.stTrain;
        EXPECT_TRUE(readFile(dir.file("trace")) ==
                    expectedTrace(t.uMask, t.uFreq, t.uLength, t.uWorking))
            << "the trace differs from the schedule";
    } else {
        EXPECT_FALSE(fileExists(dir.file("trace"))) << "a refused run opened the port";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Intake,
    testing::Values(
        // The argument count.
        refused("NoArguments", {}, kWrongCount), refused("OneArgument", {"3"}, kWrongCount),
        refused("FiveArguments", {"3", "50", "2", "10", "1"}, kWrongCount),
        // The defaults and the typical run.
        ran("Defaults", {"3", "50"}, {"11", 3, 2, 10, 50}),
        ran("TypicalShortened", {"5", "50", "10", "6"}, {"101", 5, 10, 6, 50}),
        ran("MaskEightOnes", {"255", "-100", "5", "2"}, {"11111111", 255, 5, 2, 100}),
        ran("MaskAlternating", {"170", "50", "2", "1"}, {"10101010", 170, 2, 1, 50}),
        ran("MaskOne", {"1", "10", "1", "1"}, {"1", 1, 1, 1, 10}),
        // The bounds, each side.
        ran("LengthThirtyAtTenHz", {"3", "10", "30"}, {"11", 3, 30, 10, 10}),
        refused("LengthThirtyOne", {"3", "10", "31"}, kLength),
        refused("LengthZero", {"3", "10", "0"}, kLength),
        ran("FiveHoursExactly", {"3", "50", "2", "18000"}, {"11", 3, 2, 18000, 50}),
        refused("FiveHoursAndASecond", {"3", "50", "2", "18001"}, kFiveHours),
        refused("MinusOneSecondsIs65535", {"3", "50", "2", "-1"}, kFiveHours),
        ran("WorkingTimeZero", {"5", "50", "10", "0"}, {"101", 5, 10, 0, 50}),
        refused("Mask256", {"256", "50"}, kMask), refused("MaskMinusOne", {"-1", "50"}, kMask),
        refused("MaskZero", {"0", "50"}, kMask),
        ran("FrequencyTenAndMaskMax", {"255", "10"}, {"11111111", 255, 2, 10, 10}),
        ran("FrequencyNineWarnsAndRuns", {"3", "9", "2", "3"}, {"11", 3, 2, 3, 9}, kFreq),
        ran("Frequency201WarnsAndRuns", {"3", "201", "2", "1"}, {"11", 3, 2, 1, 201}, kFreq),
        // The conversion: sign, white space, trailing text, wrap-around, low 16 bits.
        refused("HexMaskReadsAsZero", {"0x0F", "50"}, kMask),
        ran("WhiteSpaceSignAndTrailingText", {" \t+5xyz", "  -50Hz", "\n7ms", "2s"},
            {"101", 5, 7, 2, 50}),
        ran("WorkingTimeLow16Bits", {"3", "50", "2", "70000"}, {"11", 3, 2, 4464, 50}),
        ran("Mask65537IsOne", {"65537", "50", "2", "1"}, {"1", 1, 2, 1, 50}),
        ran("MaskWrapsAt32Bits", {"4294967299", "50", "2", "1"}, {"11", 3, 2, 1, 50}),
        ran("FrequencyLow16Bits", {"3", "65586", "2", "1"}, {"11", 3, 2, 1, 50}),
        // The order of the checks: working time, pulse length, mask, frequency.
        refused("WorkingTimeBeforeLength", {"0", "0", "0", "18001"}, kFiveHours),
        refused("LengthBeforeMask", {"0", "0", "31", "1"}, kLength),
        refused("MaskBeforeFrequency", {"0", "0"}, kMask),
        // The duty-cycle guard, at its bound and past it.
        ran("EightyPercentAt200Hz", {"1", "200", "4", "1"}, {"1", 1, 4, 1, 200}),
        summarisedThenRefused("HundredPercentAt200Hz", {"1", "200", "5"}, {"1", 1, 5, 10, 200}, "",
                              kDuty),
        ran("EightyPercentAt400Hz", {"1", "400"}, {"1", 1, 2, 10, 400}, kFreq),
        summarisedThenRefused("Above80At401Hz", {"1", "401"}, {"1", 1, 2, 10, 401}, kFreq, kDuty),
        ran("EightyPercentAt800Hz", {"1", "800", "1", "1"}, {"1", 1, 1, 1, 800}, kFreq),
        summarisedThenRefused("PassesIntakeFailsGuard", {"3", "50", "30"}, {"11", 3, 30, 10, 50},
                              "", kDuty),
        summarisedThenRefused("Frequency32768", {"1", "-32768"}, {"1", 1, 2, 10, 32768}, kFreq,
                              kDuty),
        // No period at 0 Hz.
        summarisedThenRefused("FrequencyZero", {"3", "0"}, {"11", 3, 2, 10, 0}, kFreq, kZero),
        summarisedThenRefused("FrequencyNoDigits", {"3", "abc"}, {"11", 3, 2, 10, 0}, kFreq, kZero),
        summarisedThenRefused("Frequency65536", {"3", "65536"}, {"11", 3, 2, 10, 0}, kFreq, kZero)),
    [](const testing::TestParamInfo<IntakeCase> &info) { return info.param.pszName; });
