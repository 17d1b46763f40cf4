// The built nozw on the simulated port and the virtual clock: its exact standard output, its
// exit status and its trace, for the checks of the arguments, the summary and the guard.
#include <gtest/gtest.h>

#include <sstream>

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
        refused("OneArgument", {"3"}, kWrongCount),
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
        refused("MinusOneSecondIsRefusedAsNegative", {"3", "50", "2", "-1"}, kNegativeTime),
        ran("MinusZeroSecondsIsZero", {"3", "50", "2", "-0"}, {"11", 3, 2, 0, 50}),
        ran("WorkingTimeZero", {"5", "50", "10", "0"}, {"101", 5, 10, 0, 50}),
        refused("Mask256", {"256", "50"}, kMask), refused("MaskMinusOne", {"-1", "50"}, kMask),
        refused("MaskZero", {"0", "50"}, kMask),
        ran("FrequencyTenAndMaskMax", {"255", "10"}, {"11111111", 255, 2, 10, 10}),
        ran("FrequencyNineWarnsAndRuns", {"3", "9", "2", "3"}, {"11", 3, 2, 3, 9}, kFreq),
        ran("Frequency201WarnsAndRuns", {"3", "201", "2", "1"}, {"11", 3, 2, 1, 201}, kFreq),
        // Numbers as typed: leading blanks and a sign are taken; nothing else is.
        ran("WhiteSpaceAndSign", {" \t+5", "  -50", "\n7", "+2"}, {"101", 5, 7, 2, 50}),
        refused("HexMask", {"0x0F", "50"},
                "Маска форсунок \"0x0F\": нужно целое число от 1 до 255.\n"),
        refused("CommaInThePulse", {"5", "50", "2,5"},
                "Длительность импульса \"2,5\": нужно целое число мсек.\n"),
        refused("ExponentInTheTime", {"5", "50", "2", "1e3"},
                "Продолжительность работы \"1e3\": нужно целое число секунд.\n"),
        refused("LettersForTheFrequency", {"3", "abc"}, "Частота \"abc\": нужно целое число Hz.\n"),
        refused("TrailingTextOnTheTime", {"5", "50", "2", "2s"},
                "Продолжительность работы \"2s\": нужно целое число секунд.\n"),
        refused("TrailingBlank", {"5 ", "50"},
                "Маска форсунок \"5 \": нужно целое число от 1 до 255.\n"),
        refused("EmptyMask", {"", "50"}, "Маска форсунок \"\": нужно целое число от 1 до 255.\n"),
        refused("EmptyFrequency", {"5", ""}, "Частота \"\": нужно целое число Hz.\n"),
        refused("ControlBytesAreShownEscaped", {"5", "\033[2J\xd0\xb0"},
                "Частота \"\\x1b[2J\\xd0\\xb0\": нужно целое число Hz.\n"),
        // Values as typed: no wrap brings a number back into its range.
        refused("MaskWrapsNoMore", {"65541", "50", "2", "1"}, kMask),
        refused("MaskPast32BitsWrapsNoMore", {"4294967299", "50", "2", "1"}, kMask),
        refused("PulseWrapsNoMore", {"5", "50", "65538", "1"}, kLength),
        refused("TimeWrapsNoMore", {"5", "50", "2", "65546"}, kFiveHours),
        refused("TimePast32BitsWrapsNoMore", {"5", "50", "2", "4294967306"}, kFiveHours),
        refused("TimeWithTwentyDigits", {"5", "50", "2", "99999999999999999999"}, kFiveHours),
        refused("NegativePulse", {"5", "50", "-5"}, kLength),
        refused("FrequencyBeyond16Bits", {"3", "65586", "2", "1"},
                "Частота \"65586\": больше 65535 Hz, работа невозможна.\n"),
        refused("NegativeFrequencyBeyond16Bits", {"3", "-65536"},
                "Частота \"-65536\": больше 65535 Hz, работа невозможна.\n"),
        // The order of the checks: working time, pulse length, mask, frequency.
        refused("WorkingTimeBeforeLength", {"0", "0", "0", "18001"}, kFiveHours),
        refused("LengthBeforeMask", {"0", "0", "31", "1"}, kLength),
        refused("MaskBeforeFrequency", {"0", "0"}, kMask),
        refused("TimeTextBeforeLength", {"x", "x", "x", "x"},
                "Продолжительность работы \"x\": нужно целое число секунд.\n"),
        refused("LengthTextBeforeMask", {"x", "x", "x", "1"},
                "Длительность импульса \"x\": нужно целое число мсек.\n"),
        refused("MaskTextBeforeFrequency", {"x", "x"},
                "Маска форсунок \"x\": нужно целое число от 1 до 255.\n"),
        // A mask typed in binary would open other injectors than those meant.
        refused("MaskInBinary", {"00000101", "50"},
                "Маска форсунок \"00000101\": это десятичное число, не двоичное, и без нулей "
                "впереди (например 5 = D0 и D2).\n"),
        refused("MaskWithALeadingZero", {" +05", "50"},
                "Маска форсунок \" +05\": это десятичное число, не двоичное, и без нулей "
                "впереди (например 5 = D0 и D2).\n"),
        refused("MaskZeroAlone", {"0", "50"}, kMask),
        // The duty-cycle guard, at its bound and past it.
        ran("EightyPercentAt200Hz", {"1", "200", "4", "1"}, {"1", 1, 4, 1, 200}),
        summarisedThenRefused("HundredPercentAt200Hz", {"1", "200", "5"}, {"1", 1, 5, 10, 200}, "",
                              kDuty),
        // Against the whole-millisecond period the train runs: 5 ms in every 6 ms at 160 Hz,
        // and pulses with no pause between them where the period is the pulse's own.
        summarisedThenRefused("EightyThreePercentOfTheTrainsPeriodAt160Hz", {"1", "160", "5"},
                              {"1", 1, 5, 10, 160}, "", kDuty),
        ran("SeventyFivePercentOfTheTrainsPeriodAt250Hz", {"1", "250", "3", "1"},
            {"1", 1, 3, 1, 250}, kFreq),
        summarisedThenRefused("OpenWithoutABreakAt400Hz", {"1", "400"}, {"1", 1, 2, 10, 400}, kFreq,
                              kDuty),
        summarisedThenRefused("Above80At401Hz", {"1", "401"}, {"1", 1, 2, 10, 401}, kFreq, kDuty),
        summarisedThenRefused("OpenWithoutABreakAt800Hz", {"1", "800", "1", "1"},
                              {"1", 1, 1, 1, 800}, kFreq, kDuty),
        summarisedThenRefused("OpenWithoutABreakAt600Hz", {"1", "600", "1", "1"},
                              {"1", 1, 1, 1, 600}, kFreq, kDuty),
        summarisedThenRefused("PassesIntakeFailsGuard", {"3", "50", "30"}, {"11", 3, 30, 10, 50},
                              "", kDuty),
        summarisedThenRefused("Frequency32768", {"1", "-32768"}, {"1", 1, 2, 10, 32768}, kFreq,
                              kDuty),
        // No period at 0 Hz.
        summarisedThenRefused("FrequencyZero", {"3", "0"}, {"11", 3, 2, 10, 0}, kFreq, kZero),
        summarisedThenRefused("FrequencyMinusZero", {"3", "-0"}, {"11", 3, 2, 10, 0}, kFreq, kZero),
        summarisedThenRefused("Frequency65535", {"1", "65535"}, {"1", 1, 2, 10, 65535}, kFreq,
                              kDuty)),
    [](const testing::TestParamInfo<IntakeCase> &info) { return info.param.pszName; });

namespace {

struct AnswerCase {
    const char *pszName;
    std::vector<std::string> vArgs;
    std::string sOut; // UTF-8
    int iStatus;
    bool bAnswer = true; // an answer, in the locale's set; otherwise the program's own bytes
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Answer : public testing::TestWithParam<AnswerCase> {};

} // namespace

// The help and the version, alone on the command line, are answered without a banner or a run,
// for reading here and now: in the locale's set (UTF-8 in the C locale) with line feeds. With
// anything beside them they are arguments like any other.
TEST_P(Answer, IsPrintedInTheLocalesSetWithoutTouchingThePort) {
    const AnswerCase &c = GetParam();
    ScratchDir dir;
    RunResult r =
        runNozw(c.vArgs, {"NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual", "LC_ALL=C"});
    EXPECT_EQ(r.sOut, c.bAnswer ? c.sOut : asFileBytes(c.sOut));
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), c.iStatus);
    EXPECT_FALSE(fileExists(dir.file("trace")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answer,
    testing::Values(AnswerCase{"Help", {"--help"}, kHelpEnglish, 0},
                    AnswerCase{"ShortHelp", {"-h"}, kHelpEnglish, 0},
                    AnswerCase{"Version", {"--version"}, "nozw 0.5\n", 0},
                    AnswerCase{"HelpWithMore",
                               {"--help", "50"},
                               std::string(kBanner) +
                                   "Маска форсунок \"--help\": нужно целое число от 1 до 255.\n",
                               255,
                               false},
                    AnswerCase{"UnknownOption",
                               {"-V"},
                               std::string(kBanner) +
                                   "Unknown option \"-V\": nozw --help lists the options.\n",
                               255,
                               false}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return info.param.pszName; });

namespace {

struct LanguageCase {
    const char *pszName;
    std::vector<std::string> vEnv; // @: a folder with ru_RU.UTF-8 in it, for LOCPATH
    bool bRussian;
};

void PrintTo(const LanguageCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Language : public testing::TestWithParam<LanguageCase> {};

} // namespace

// The help, the hint that a command line without arguments gets on standard error after the
// program's own refusal, and nozw's own diagnostics (from its catalog) are in Russian where the
// locale of messages is Russian and in English under any other; the refusal itself stays the
// original's bytes.
TEST_P(Language, OfTheHelpTheHintAndTheDiagnosticsFollowsTheLocaleOfMessages) {
    const LanguageCase &c = GetParam();
    ScratchDir dir;
    std::vector<std::string> vEnv = {"NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual"};
    bool bLocale = false;
    for (const std::string &s : c.vEnv) {
        vEnv.push_back(filledIn(s, '@', dir.sPath));
        bLocale = bLocale || s.find('@') != std::string::npos;
    }
    if (bLocale && !makeRussianLocale(dir.sPath, "UTF-8")) {
        int iStatus = -1;
        if (shellOutput("command -v localedef", iStatus).empty())
            GTEST_SKIP() << "no localedef here to build ru_RU.UTF-8";
        FAIL() << "localedef could not build ru_RU.UTF-8";
    }
    RunResult r = runNozw({"--help"}, vEnv);
    EXPECT_EQ(r.sOut, c.bRussian ? kHelpRussian : kHelpEnglish);
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), 0);

    r = runNozw({}, vEnv);
    EXPECT_EQ(r.sOut, asFileBytes(std::string(kBanner) + kWrongCount));
    EXPECT_EQ(r.sErr, c.bRussian ? "nozw: аргументов нет; как запускать nozw: nozw --help\n"
                                 : "nozw: no arguments; how to run nozw: nozw --help\n");
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_FALSE(fileExists(dir.file("trace")));

    std::vector<std::string> vRefused = vEnv;
    vRefused[1] = "NOZW_CLOCK=fast";
    r = runNozw({"5", "50", "10", "1"}, vRefused);
    EXPECT_EQ(r.sErr, c.bRussian
                          ? "nozw: NOZW_CLOCK=fast: неизвестные часы (допустимо: real, virtual)\n"
                          : "nozw: NOZW_CLOCK=fast: an unknown clock (allowed: real, virtual)\n");
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_FALSE(fileExists(dir.file("trace")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Language,
    testing::Values(LanguageCase{"CLocale", {"LC_ALL=C"}, false},
                    LanguageCase{"LangC", {"LANG=C"}, false}, LanguageCase{"NoLocale", {}, false},
                    LanguageCase{"EnglishLocale", {"LANG=en_US.UTF-8"}, false},
                    LanguageCase{"RussianLocale", {"LOCPATH=@", "LANG=ru_RU.UTF-8"}, true},
                    LanguageCase{"RussianMessagesAlone",
                                 {"LOCPATH=@", "LANG=C", "LC_MESSAGES=ru_RU.UTF-8"},
                                 true},
                    LanguageCase{"CAboveRussianMessages",
                                 {"LOCPATH=@", "LC_ALL=C", "LC_MESSAGES=ru_RU.UTF-8"},
                                 false}),
    [](const testing::TestParamInfo<LanguageCase> &info) { return info.param.pszName; });

// Each entry's description starts in one column, wrapped lines under it, and no line is wider
// than a terminal of 80 columns takes without wrapping.
TEST(Help, DescriptionsStartInOneColumn) {
    const size_t kColumn = 22;
    for (const char *pszHelp : {kHelpEnglish, kHelpRussian}) {
        std::istringstream ss(pszHelp);
        bool bEntries = false; // from the first entry on: the usage lines above are free
        for (std::string s; std::getline(ss, s);) {
            std::u32string u; // in characters, as the terminal counts columns
            for (size_t k = 0; k < s.size(); ++k)
                if (((unsigned char)s[k] & 0xC0) != 0x80)
                    u += (char32_t)(unsigned char)s[k];
            EXPECT_LE(u.size(), 79u) << s;
            bEntries = bEntries || (u.rfind(U"  ", 0) == 0 && u[2] != U' ');
            if (!bEntries || u.empty() || u[0] != U' ')
                continue;
            size_t nStart = u.find_first_not_of(U' ');
            if (nStart == kColumn)
                continue; // a description wrapped
            size_t nGap = u.find(U"  ", nStart);
            size_t nText = nGap == std::u32string::npos ? nGap : u.find_first_not_of(U' ', nGap);
            EXPECT_EQ(nText, kColumn) << s;
        }
    }
}
