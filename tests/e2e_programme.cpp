// Programmes of steps, counted pulses, firing patterns and the run's record, through the built
// nozw on the simulated port: exact output bytes, status and trace, on the virtual clock unless
// a case needs real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

std::vector<std::string> virtualPort(const ScratchDir &dir) {
    return {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual"};
}

// A trace's lines shifted by llNs, for a train that follows another.
std::string shifted(const std::string &sTrace, long long llNs) {
    std::string sOut;
    std::istringstream ss(sTrace);
    for (std::string s; std::getline(ss, s);) {
        long long ll = 0;
        char ach[8] = "";
        sscanf(s.c_str(), "%lld %7s", &ll, ach);
        sOut += std::to_string(ll + llNs) + " " + ach + "\n";
    }
    return sOut;
}

// What the command line's pulse options do, as a single run's output and trace.
struct OptionCase {
    const char *pszName;
    std::vector<std::string> vArgs;
    std::string sAfterBanner; // UTF-8
    int iStatus;
    std::string sTrace; // "-" for none
};

void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.pszName;
}

class CommandLineOptions : public testing::TestWithParam<OptionCase> {};

// The trace of n pulses of bMask, uLength ms each, every uPeriod ms, from llStartNs.
std::string pulses(unsigned uMask, unsigned n, unsigned uLength, unsigned uPeriod,
                   long long llStartNs = 0, bool bFinalZero = true) {
    std::string s;
    char ach[64];
    for (unsigned k = 0; k < n; ++k) {
        long long ll = llStartNs + (long long)k * uPeriod * kMs;
        snprintf(ach, sizeof ach, "%lld %02x\n%lld 00\n", ll, uMask, ll + uLength * kMs);
        s += ach;
    }
    if (bFinalZero) {
        snprintf(ach, sizeof ach, "%lld 00\n", llStartNs + (long long)n * uPeriod * kMs);
        s += ach;
    }
    return s;
}

} // namespace

TEST_P(CommandLineOptions, RunOneStepAsTheProgramRunsItsOwn) {
    const OptionCase &c = GetParam();
    ScratchDir dir;
    RunResult r = runNozw(c.vArgs, virtualPort(dir));
    EXPECT_EQ(r.sOut, asFileBytes(kBanner + c.sAfterBanner));
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), c.iStatus);
    if (c.sTrace == "-")
        EXPECT_FALSE(fileExists(dir.file("trace"))) << "a refused run opened the port";
    else
        EXPECT_EQ(readFile(dir.file("trace")), c.sTrace);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineOptions,
    testing::Values(
        OptionCase{"Count",
                   {"--count", "7", "5", "50", "10"},
                   summaryText("101", 10, 1, 50) + kDone,
                   0,
                   pulses(5, 7, 10, 20)},
        OptionCase{"CountWithATime",
                   {"--count", "7", "5", "50", "10", "1"},
                   "With --count no working time is given: one or the other.\n",
                   255,
                   "-"},
        OptionCase{"CountPastFiveHours",
                   {"--count", "3600001", "1", "200", "4"},
                   "Pulse count \"3600001\": a whole number from 1 to 3600000 is needed.\n",
                   255,
                   "-"},
        // Each injector alone takes its turn after the others': the step's own time is the
        // working time eight times over, and the count's limit an eighth of the together's.
        OptionCase{"EachPastFiveHours",
                   {"--pattern", "each", "255", "10", "2", "18000"},
                   kFiveHours,
                   255,
                   "-"},
        OptionCase{"EachCountPastFiveHours",
                   {"--pattern", "each", "--count", "100000", "255", "10", "2"},
                   "Pulse count \"100000\": a whole number from 1 to 22500 is needed.\n",
                   255,
                   "-"},
        OptionCase{"CountNotANumber",
                   {"--count", "1e3", "1", "50"},
                   "Pulse count \"1e3\": a whole number from 1 to 900000 is needed.\n",
                   255,
                   "-"},
        // Each alone, in the order given: D1's train, then D0's from the end of D1's.
        OptionCase{"EachInItsOrder",
                   {"--pattern", "each", "--order", "1,0", "3", "50", "2", "1"},
                   summaryText("11", 2, 1, 50) + kDone,
                   0,
                   expectedTrace(2, 50, 2, 1) + shifted(expectedTrace(1, 50, 2, 1), 1000000000)},
        OptionCase{"OrderThatMissesALine",
                   {"--pattern", "sequence", "--order", "0", "5", "50"},
                   "Injector order \"0\": the mask's lines (0,2) are to be listed once "
                   "each, with commas between.\n",
                   255,
                   "-"},
        OptionCase{"OrderWithoutAPatternThatTakesOne",
                   {"--order", "2,0", "5", "50"},
                   "Injector order \"2,0\": only sequence and each take one.\n",
                   255,
                   "-"},
        OptionCase{"UnknownPattern",
                   {"--pattern", "zigzag", "5", "50"},
                   "Pattern \"zigzag\": together, sequence or each.\n",
                   255,
                   "-"},
        // The program's own checks come first, with its own texts.
        OptionCase{"TheGuardStillJudges",
                   {"--count", "5", "3", "50", "30"},
                   summaryText("11", 30, 1, 50) + kDuty,
                   255,
                   "-"},
        OptionCase{"OptionTwice",
                   {"--count", "1", "--count", "2", "1", "50"},
                   "Option --count is given twice.\n",
                   255,
                   "-"},
        OptionCase{"CheckWithoutAProgramme",
                   {"--check", "1", "50"},
                   "--check checks a programme: --program FILE is needed.\n",
                   255,
                   "-"},
        // As GNU tools take them: anywhere before "--", with the value after "=" or after a
        // short letter; a negative number stays an argument, as the program reads it.
        OptionCase{"AfterTheArgumentsWithItsValueAfterAnEqualsSign",
                   {"5", "50", "10", "--count=100"},
                   summaryText("101", 10, 2, 50) + kDone,
                   0,
                   pulses(5, 100, 10, 20)},
        OptionCase{"ShortBetweenTheArguments",
                   {"5", "-c", "7", "50", "10"},
                   summaryText("101", 10, 1, 50) + kDone,
                   0,
                   pulses(5, 7, 10, 20)},
        OptionCase{"ShortWithItsValueJoined",
                   {"255", "-c3", "-100", "5"},
                   summaryText("11111111", 5, 1, 100) + kDone,
                   0,
                   pulses(255, 3, 5, 10)},
        OptionCase{"AfterTheDoubleDashAWordIsAnArgument",
                   {"--count=7", "5", "50", "--", "-c"},
                   "Длительность импульса \"-c\": нужно целое число мсек.\n",
                   255,
                   "-"},
        OptionCase{"UnknownAfterTheArguments",
                   {"5", "50", "--colour=red"},
                   "Unknown option \"--colour=red\": nozw --help lists the options.\n",
                   255,
                   "-"},
        OptionCase{
            "ValueMissingAtTheEnd", {"5", "50", "-c"}, "Option --count needs a value.\n", 255, "-"},
        OptionCase{"CheckTakesNoValue",
                   {"--check=yes", "--program", "x"},
                   "Option --check takes no value: \"--check=yes\".\n",
                   255,
                   "-"},
        OptionCase{"CountZero",
                   {"--count", "0", "5", "50"},
                   "Pulse count \"0\": a whole number from 1 to 900000 is needed.\n",
                   255,
                   "-"},
        OptionCase{"OrderWithALineTwice",
                   {"--pattern=sequence", "--order=0,0", "5", "50"},
                   "Injector order \"0,0\": the mask's lines (0,2) are to be listed once "
                   "each, with commas between.\n",
                   255,
                   "-"},
        OptionCase{"ProgramWithAnOrder",
                   {"--order", "0", "-p", "x"},
                   "With --program the programme gives the steps: no arguments, no --count, "
                   "--pattern or --order.\n",
                   255,
                   "-"},
        OptionCase{"ProgramTwice",
                   {"-p", "x", "--program=y"},
                   "Option --program is given twice.\n",
                   255,
                   "-"},
        OptionCase{"ReportTwice",
                   {"--report", "a", "5", "50", "-r", "b"},
                   "Option --report is given twice.\n",
                   255,
                   "-"},
        OptionCase{"ProgramEmpty",
                   {"--program="},
                   "Option --program needs a file (- : standard input).\n",
                   255,
                   "-"}),
    [](const testing::TestParamInfo<OptionCase> &info) { return info.param.pszName; });

namespace {

// The trace of a sequence, by a model of its own: every microsecond, the byte is the OR of the
// injectors whose pulse is open then, the j-th of n opening j P/n (to the microsecond) into each
// period, every injector given all its pulses in full; a write wherever the byte changes, and a
// final 0 at the end of the last period where the last pulse fell before it.
std::string sequenceModel(const std::vector<int> &viOrder, unsigned uFreq, unsigned uLength,
                          unsigned uPulses) {
    const long long llPeriodUs = (1000 / uFreq) * 1000LL, llPulseUs = uLength * 1000LL;
    const long long llEndUs = (long long)uPulses * llPeriodUs;
    const long long n = (long long)viOrder.size();
    std::string s;
    int iLast = -1;
    long long llLastUs = 0;
    for (long long t = 0; t < llEndUs + llPeriodUs; ++t) {
        int iByte = 0;
        for (long long j = 0; j < n; ++j) {
            long long llOffset = j * llPeriodUs / n;
            long long k = (t - llOffset) / llPeriodUs;
            if (t >= llOffset && k < uPulses && (t - llOffset) % llPeriodUs < llPulseUs)
                iByte |= 1 << viOrder[(size_t)j];
        }
        if (iByte != iLast) {
            s += std::to_string(t * 1000) + (iByte < 16 ? " 0" : " ");
            char ach[8];
            snprintf(ach, sizeof ach, "%x\n", iByte);
            s += ach;
            iLast = iByte;
            llLastUs = t;
        }
    }
    if (llLastUs < llEndUs)
        s += std::to_string(llEndUs * 1000) + " 00\n";
    return s;
}

} // namespace

// Eight injectors in turn at 200 Hz, 4 ms pulses 625 us apart: up to seven open at once; the
// offsets exact and what falls at one instant one write.
TEST(Sequence, OpensEachInjectorItsShareOfThePeriodLaterAndMergesWhatCoincides) {
    struct Case {
        std::vector<std::string> vArgs;
        std::vector<int> viOrder;
        unsigned uFreq, uLength, uPulses;
    };
    for (const Case &c :
         {Case{{"--pattern", "sequence", "255", "200", "4", "1"},
               {0, 1, 2, 3, 4, 5, 6, 7},
               200,
               4,
               200},
          Case{{"--pattern", "sequence", "--order", "3,0,2", "13", "30", "20", "1"},
               {3, 0, 2},
               30,
               20,
               30},
          Case{{"--pattern", "sequence", "--count", "5", "6", "50", "10"}, {1, 2}, 50, 10, 5}}) {
        ScratchDir dir;
        RunResult r = runNozw(c.vArgs, virtualPort(dir));
        EXPECT_EQ(exitCode(r), 0) << r.sOut;
        EXPECT_EQ(readFile(dir.file("trace")),
                  sequenceModel(c.viOrder, c.uFreq, c.uLength, c.uPulses))
            << c.vArgs[c.vArgs.size() - 3];
    }
}

// --- Programme files. ---

namespace {

struct FileCase {
    const char *pszName;
    std::string sFile;
    std::string sOut; // after the banner, UTF-8; "@" stands for the file's path
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.pszName;
}

class ProgrammeFile : public testing::TestWithParam<FileCase> {};

} // namespace

// The whole file is checked before the port is opened: the first fault, with its file and line,
// ends the run with 255 and nothing written.
TEST_P(ProgrammeFile, IsRefusedWholeBeforeThePortIsOpened) {
    const FileCase &c = GetParam();
    ScratchDir dir;
    std::string sPath = dir.file("prog");
    std::ofstream(sPath, std::ios::binary) << c.sFile;
    RunResult r = runNozw({"--program", sPath}, virtualPort(dir));
    EXPECT_EQ(r.sOut, asFileBytes(kBanner + filledIn(c.sOut, '@', sPath)));
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_FALSE(fileExists(dir.file("trace"))) << "a refused programme opened the port";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgrammeFile,
    testing::Values(
        FileCase{"Empty", "# nothing but a comment\n\n",
                 "@: the programme is empty: not one step in it\n"},
        FileCase{"UnknownWord", "5 50 2 1\n5 50 2 1 fast\n", "@:2: an unknown word \"fast\"\n"},
        FileCase{"UnknownKey", "5 50 speed=2\n",
                 "@:1: an unknown key \"speed=2\" (allowed: count=, pattern=, order=, pulse=)\n"},
        FileCase{"KeyTwice", "5 50 count=1 count=2\n", "@:1: the key count= is given twice\n"},
        // Widths finer than a millisecond, their steps and their range; the guard judges the
        // train as it will be emitted.
        FileCase{"PulseBelowItsRange", "5 50 pulse=0.05 count=10\n",
                 "@:1: Pulse length \"0.05\": from 0.10 to 30.00 ms in steps of 0.01 is needed.\n"},
        FileCase{"PulseFinerThanItsStep", "5 50 pulse=2.355 count=10\n",
                 "@:1: Pulse length \"2.355\": from 0.10 to 30.00 ms in steps of 0.01 is "
                 "needed.\n"},
        FileCase{"PulseWithALength", "5 50 2 pulse=2.35\n",
                 "@:1: pulse= gives the pulse length: no numbers are needed after the mask "
                 "and the frequency.\n"},
        FileCase{"PulseOverTheGuard", "1 200 pulse=4.01 count=10\n", "@:1: " + std::string(kDuty)},
        FileCase{"PulseJustInsideTheGuard", "1 200 pulse=4.00 count=10\n1 200 pulse=4.01 count=1\n",
                 "@:2: " + std::string(kDuty)},
        FileCase{"MeasureWithoutACountedStep", "5 50 2 1\nmeasure\n",
                 "@:2: measure: measures the counted pulse step (count=) just before it.\n"},
        FileCase{"MeasureFirst", "measure m.txt\n",
                 "@:1: measure: measures the counted pulse step (count=) just before it.\n"},
        FileCase{"MeasureTolerance", "5 50 count=9\nmeasure m.txt tolerance=60\n",
                 "@:2: Tolerance \"60\": a number of percent from 0.1 to 50 is needed.\n"},
        FileCase{"SweepOfTwoWidths", "sweep 5 50 count=10 pulse=1,2 measure=m.txt\n",
                 "@:1: sweep: at least three pulse widths are needed\n"},
        FileCase{"SweepNotIncreasing", "sweep 5 50 count=10 pulse=1,3,2 measure=m.txt\n",
                 "@:1: sweep: the pulse widths must rise\n"},
        FileCase{"SweepWithoutACount", "sweep 5 50 pulse=1,2,3 measure=m.txt\n",
                 "@:1: sweep: count= and pulse=WIDTH,WIDTH,... are needed\n"},
        FileCase{"NamesTwice", "names D0=A\nnames D2=B\n5 50 1 1\n",
                 "@:2: names: the injectors' names are given above already\n"},
        FileCase{
            "NameOfNoLine", "names D8=A\n5 50 1 1\n",
            "@:1: names: \"D8=A\": Dk=NAME is needed, k from 0 to 7, a name of up to 40 bytes\n"},
        FileCase{"NameGivenTwice", "names D0=A D0=B\n5 50 1 1\n",
                 "@:1: names: D0 is named twice\n"},
        FileCase{"CountWithATime", "5 50 2 10 count=5\n",
                 "@:1: count= and a working time together: one or the other.\n"},
        FileCase{"WaitWithoutATerminal", "wait go on\n",
                 "@:1: wait: standard input is no terminal: nobody to press Enter.\n"},
        FileCase{"LineTooLong", "5 50 2 1 #" + std::string(1000, 'x') + "\n",
                 "@:1: a line longer than 1000 bytes\n"},
        FileCase{"Nul", std::string("5 50 2 1\n5 50") + '\0' + " 2\n",
                 "@:2: byte \\x00: this is no UTF-8 text\n"},
        FileCase{"NotUtf8", "pause 1\nwait \xff\n", "@:2: byte \\xff: this is no UTF-8 text\n"},
        // The byte named is where the character goes wrong: an overlong form, a surrogate, past
        // U+10FFFF, cut short.
        FileCase{"Utf8Overlong", "wait \xc0\xaf\n", "@:1: byte \\xc0: this is no UTF-8 text\n"},
        FileCase{"Utf8Surrogate", "wait \xed\xa0\x80\n",
                 "@:1: byte \\xed: this is no UTF-8 text\n"},
        FileCase{"Utf8PastTheRange", "wait \xf4\x90\x80\x80\n",
                 "@:1: byte \\xf4: this is no UTF-8 text\n"},
        FileCase{"Utf8CutShort", "wait \xe2\x82\n", "@:1: byte \\xe2: this is no UTF-8 text\n"},
        // A word that is no number where the mask stands, near a keyword; a number after the
        // keys.
        FileCase{"AKeywordMistyped", "paus 30\n", "@:1: an unknown word \"paus\": perhaps pause\n"},
        FileCase{"AKeyMistyped", "5 50 2 1 patern=each\n",
                 "@:1: an unknown key \"patern=each\": perhaps pattern=\n"},
        FileCase{"ANumberAfterTheKeys", "5 50 2 count=1000 pattern=each 60\n",
                 "@:1: a number \"60\" after the keys: the numbers (mask, frequency, pulse, "
                 "time) come before the keys\n"},
        FileCase{"PauseOutOfRange", "pause 18001\n",
                 "@:1: Pause \"18001\": a whole number of seconds from 0 to 18000 is needed.\n"},
        FileCase{"OrderOfAnotherMask", "5 50 pattern=each order=0,1\n",
                 "@:1: Injector order \"0,1\": the mask's lines (0,2) are to be listed "
                 "once each, with commas between.\n"},
        // The program's own rules and texts, each behind its file and line.
        FileCase{"FiveHoursInAStep", "5 50 2 18001\n", "@:1: " + std::string(kFiveHours)},
        FileCase{"MaskOutOfRange", "0 50\n", "@:1: " + std::string(kMask)},
        FileCase{"WrongCount", "5\n", "@:1: " + std::string(kWrongCount)},
        FileCase{"DutyCycle", "1 50 30\n", "@:1: " + std::string(kDuty)},
        FileCase{"FrequencyWarningThenDuty", "1 401\n",
                 "@:1: " + std::string(kFreq) + "@:1: " + kDuty},
        // The five-hour rule for the whole programme, pauses and each injector's turn counted.
        FileCase{"FiveHoursInAll", "1 200 4 18000\npause 1\n", "@: " + std::string(kFiveHours)},
        FileCase{"FiveHoursWithEach", "3 200 4 9001 pattern=each\n",
                 "@: " + std::string(kFiveHours)},
        FileCase{"TooManySteps",
                 [] {
                     std::string s;
                     for (int k = 0; k < 10001; ++k)
                         s += "pause 0\n";
                     return s;
                 }(),
                 "@: more than 10000 steps\n"},
        FileCase{"TooLarge", std::string((1 << 20) + 1, '#'),
                 "@: a file larger than 1 MiB: this is no programme\n"}),
    [](const testing::TestParamInfo<FileCase> &info) { return info.param.pszName; });

// --check prints the plan without opening the port; CR LF and a byte-order mark are no matter.
TEST(ProgrammeCheck, PrintsThePlanWithoutOpeningThePort) {
    ScratchDir dir;
    std::string sPath = dir.file("prog");
    std::ofstream(sPath, std::ios::binary)
        << "\xEF\xBB\xBF#!/usr/bin/nozw --program\r\n"
           "5 10 5 120\r\n"
           "15 50 3 300 pattern=sequence order=0,2,3,1  # engine order\r\n"
           "pause 30\r\n"
           "wait Поставьте мензурки\r\n"
           "15 20 5 count=1000 pattern=each\r\n";
    RunResult r = runNozw({"--program", sPath, "--check"}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut, asFileBytes(filledIn(
                          "Программа @: шагов 5\n"
                          "Шаг 1, строка 2: маска 101, 10 Hz, импульс 5 мсек, по времени, "
                          "together: 1200 импульсов каждой, 120 сек\n"
                          "Шаг 2, строка 3: маска 1111, 50 Hz, импульс 3 мсек, по времени, "
                          "sequence 0,2,3,1: 15000 импульсов каждой, 300 сек\n"
                          "Шаг 3, строка 4: пауза 30 сек\n"
                          "Шаг 4, строка 5: ждать Enter: Поставьте мензурки\n"
                          "Шаг 5, строка 6: маска 1111, 20 Hz, импульс 5 мсек, счётом, each "
                          "0,1,2,3: 1000 импульсов каждой, 200 сек\n"
                          "Всего: 0:10:50 без ожиданий Enter\n"
                          "Импульсов: D0 17200, D1 16000, D2 17200, D3 16000\n",
                          '@', sPath)));
    EXPECT_FALSE(fileExists(dir.file("trace")));
}

// A path longer than any line of figures is named whole, its line ended.
TEST(ProgrammeCheck, ALongPathIsNamedWhole) {
    ScratchDir dir;
    std::string sPath = dir.file("");
    for (int k = 0; k < 8; ++k) {
        sPath += std::string(200, (char)('a' + k)) + "/";
        ASSERT_EQ(mkdir(sPath.c_str(), 0700), 0) << strerror(errno);
    }
    sPath += "prog";
    std::ofstream(sPath) << "5 50 10 3\n";
    RunResult r = runNozw({"--check", "-p", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut.substr(0, r.sOut.find('\n') + 1),
              asFileBytes("Программа " + sPath + ": шагов 1\n"));
}

// The plan's total holds the run outputs' lead, which the run waits before its first edge: the
// run's last edge comes when the total says.
TEST(ProgrammeCheck, TheTotalHoldsTheRunOutputsLead) {
    ScratchDir dir;
    std::string sPath = dir.file("prog");
    std::ofstream(sPath) << "5 50 10 3\n";
    std::vector<std::string> vEnv = virtualPort(dir);
    vEnv.insert(vEnv.end(), {"NOZW_RUN=sim:pump", "NOZW_RUN_LEAD=2000"});
    RunResult r = runNozw({"--check", "-p", sPath}, vEnv);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut, asFileBytes(filledIn("Программа @: шагов 1\n"
                                           "Шаг 1, строка 1: маска 101, 50 Hz, импульс 10 мсек, по "
                                           "времени, together: 150 импульсов каждой, 3 сек\n"
                                           "Всего: 0:00:05 без ожиданий Enter, из них "
                                           "NOZW_RUN_LEAD 2000 мсек\n"
                                           "Импульсов: D0 150, D2 150\n",
                                           '@', sPath)));
    EXPECT_FALSE(fileExists(dir.file("trace")));

    r = runNozw({"-p", sPath}, vEnv);
    EXPECT_EQ(exitCode(r), 0);
    std::vector<Edge> vEdges = traceEdges(dir.file("trace"));
    ASSERT_FALSE(vEdges.empty());
    EXPECT_EQ(vEdges.front().llNs, 2000 * kMs);
    EXPECT_EQ(vEdges.back().llNs, 5000 * kMs);
}

// A programme runs through one opening of the port: each pulse step's summary before it, the
// port at 0 between steps and in pauses, the closing text, then one line per step.
TEST(Programme, RunsItsStepsInOneTrainWithTheSummariesAndAClosingLinePerStep) {
    ScratchDir dir;
    std::string sPath = dir.file("prog");
    std::ofstream(sPath) << "5 50 10 1\npause 2\n1 10 30 count=3\n";
    RunResult r = runNozw({"--program", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut, asFileBytes(kBanner + summaryText("101", 10, 1, 50) +
                                  summaryText("1", 30, 1, 10) + kDone +
                                  "Шаг 1, строка 1: импульсов 50 из 50, 0:00:01\n"
                                  "Шаг 2, строка 2: пауза 2 сек\n"
                                  "Шаг 3, строка 3: импульсов 3 из 3, 0:00:00\n"));
    EXPECT_EQ(readFile(dir.file("trace")),
              expectedTrace(5, 50, 10, 1) + pulses(1, 3, 30, 100, 3000000000LL));
}

// --- The run's record. ---

namespace {

std::vector<nlohmann::json> reportLines(const std::string &sPath) {
    std::vector<nlohmann::json> v;
    for (const std::string &s : journalLines(sPath))
        v.push_back(nlohmann::json::parse(s));
    return v;
}

} // namespace

TEST(Report, AppendsOneLinePerRunWithItsFields) {
    ScratchDir dir;
    std::string sReport = dir.file("journal.jsonl"), sPath = dir.file("prog");
    std::ofstream(sPath) << "3 50 2 1 pattern=sequence\npause 1\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0);
    std::vector<std::string> vEnv = virtualPort(dir);
    vEnv.push_back("NOZW_REPORT=" + sReport); // the setting, for a plain command line
    r = runNozw({"5", "50", "10", "1"}, vEnv);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut, asFileBytes(kBanner + summaryText("101", 10, 1, 50) + kDone))
        << "a report changes nothing of the program's own run";
    EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 1));

    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 2u) << "two runs, two lines";
    struct stat st {};
    ASSERT_EQ(stat(sReport.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const nlohmann::json &j = v[0];
    for (const char *psz :
         {"version", "nozw", "start", "end", "host", "user", "bench", "port", "clock", "settings",
          "realtime", "program", "steps", "outcome", "status"})
        EXPECT_TRUE(j.contains(psz)) << psz;
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["clock"], "virtual");
    EXPECT_EQ(j["bench"]["stop"], nullptr);
    EXPECT_EQ(j["bench"]["watchdog"], nullptr);
    EXPECT_EQ(j["realtime"]["fifo"], false) << "the virtual clock keeps no real time";
    EXPECT_TRUE(std::regex_match(j["start"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << j["start"];
    char *pszReal = realpath(sPath.c_str(), nullptr);
    EXPECT_EQ(j["program"]["path"], std::string(pszReal != nullptr ? pszReal : "")) << "canonical";
    free(pszReal);
    EXPECT_EQ(j["program"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(j["port"], "sim:" + dir.file("trace"));
    EXPECT_EQ(j["outcome"], "done");
    EXPECT_EQ(j["status"], 0);
    ASSERT_EQ(j["steps"].size(), 2u);
    const nlohmann::json &jStep = j["steps"][0];
    EXPECT_EQ(jStep["line"], 1);
    EXPECT_EQ(jStep["kind"], "pulses");
    EXPECT_EQ(jStep["mask"], 3);
    EXPECT_EQ(jStep["freq_hz"], 50);
    EXPECT_EQ(jStep["pulse_ms"], 2);
    EXPECT_EQ(jStep["pattern"], "sequence");
    EXPECT_EQ(jStep["order"], nlohmann::json::array({0, 1}));
    EXPECT_EQ(jStep["pulses_asked"], 50);
    EXPECT_EQ(jStep["pulses_given"], nlohmann::json({{"D0", 50}, {"D1", 50}}));
    EXPECT_EQ(jStep["seconds"], 1.0);
    EXPECT_EQ(jStep["late_us_max"], 0.0);
    EXPECT_EQ(jStep["stalls"],
              nlohmann::json({{"count", 0}, {"longest_ms", 0.0}, {"total_ms", 0.0}}));
    EXPECT_EQ(jStep["long_pulses"]["count"], 0);
    EXPECT_EQ(jStep["cut_pulses"], 0);
    EXPECT_EQ(jStep["outcome"], "done");
    EXPECT_EQ(j["steps"][1]["kind"], "pause");
    EXPECT_EQ(v[1]["args"], nlohmann::json::array({"5", "50", "10", "1"}));
    EXPECT_EQ(v[1]["steps"][0]["pulses_given"], nlohmann::json({{"D0", 50}, {"D2", 50}}))
        << "one shape for every pattern";
}

// --report, wherever it stands, wins over NOZW_REPORT: the setting's file is not touched.
TEST(Report, TheOptionWinsOverTheSetting) {
    ScratchDir dir;
    std::string sOption = dir.file("option.jsonl"), sSetting = dir.file("setting.jsonl");
    std::vector<std::string> vEnv = virtualPort(dir);
    vEnv.push_back("NOZW_REPORT=" + sSetting);
    RunResult r = runNozw({"5", "50", "10", "1", "--report=" + sOption}, vEnv);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut, asFileBytes(kBanner + summaryText("101", 10, 1, 50) + kDone));
    EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 1));
    std::vector<nlohmann::json> v = reportLines(sOption);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["args"], nlohmann::json::array({"5", "50", "10", "1", "--report=" + sOption}));
    EXPECT_FALSE(fileExists(sSetting));
}

// A report that cannot be opened refuses the run before the port; one that cannot be written at
// the end is said once the port is at 0, and the run fails.
TEST(Report, ThatCannotBeWrittenIsSaid) {
    ScratchDir dir;
    RunResult r = runNozw({"--report", dir.sPath, "5", "50", "10", "1"}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: " + dir.sPath + ": Is a directory\n");
    EXPECT_FALSE(fileExists(dir.file("trace")));

    r = runNozw({"--report", "/dev/full", "5", "50", "10", "1"}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: /dev/full: the report is not written: No space left on device\n");
    EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 1)) << "the port not at 0";
}

// A stop signal in a step or a pause: the port at 0 first, the record then, with the signal.
TEST(Report, AStopInAStepOrAPauseEndsTheRecordWithIt) {
    for (const char *pszCut : {"step", "pause"}) {
        ScratchDir dir;
        std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog");
        std::ofstream(sPath) << (std::string(pszCut) == "step" ? "1 10 30 60\n"
                                                               : "1 10 30 count=1\npause 60\n");
        RealTrain t({"--report", sReport, "--program", sPath});
        // In the pause: once the step's final 0 is out.
        ASSERT_TRUE(awaitLines(t.sTrace, std::string(pszCut) == "step" ? 2 : 3));
        sleepMs(50);
        kill(t.c.pid, SIGINT);
        RunResult r = finish(t.c);
        EXPECT_EQ(termSignal(r), SIGINT) << pszCut;
        EXPECT_EQ(traceEdges(t.sTrace).back().uByte, 0u) << pszCut;
        std::vector<nlohmann::json> v = reportLines(sReport);
        ASSERT_EQ(v.size(), 1u) << pszCut;
        EXPECT_EQ(v[0]["outcome"], "SIGINT");
        EXPECT_EQ(v[0]["status"], 130);
        EXPECT_EQ(v[0]["steps"].back()["outcome"], "SIGINT");
        EXPECT_TRUE(v[0].contains("end"));
    }
}

// kill -9 in a pause or a step: the guardian leaves the port at 0; nozw has no word left.
TEST(Programme, Kill9InAPauseOrAStepLeavesThePortAtZero) {
    for (const char *pszProgramme : {"1 10 30 60\n", "1 10 30 count=1\npause 60\n"}) {
        ScratchDir dir;
        std::string sPath = dir.file("prog");
        std::ofstream(sPath) << pszProgramme;
        RealTrain t({"--program", sPath});
        ASSERT_TRUE(awaitLines(t.sTrace, 2));
        size_t n = traceLines(t.sTrace).size();
        kill(t.c.pid, SIGKILL);
        finish(t.c);
        awaitLines(t.sTrace, n + 1, 3000);
        EXPECT_EQ(traceEdges(t.sTrace).back().uByte, 0u) << pszProgramme;
    }
}

// --- The examples installed with the documentation, each run as the operator would. ---

namespace {

// nozw on a pseudo-terminal, the operator's answers typed in turn at its prompts: "" an Enter
// at a wait, a volume at a measure's "D0 ..., мл: "; its output and status.
RunResult onTerminalAnswering(const std::vector<std::string> &vArgs,
                              const std::vector<std::string> &vEnv,
                              const std::vector<std::string> &vAnswers) {
    termios stTerm{};
    cfmakeraw(&stTerm);
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, &stTerm, nullptr);
    if (pid == 0)
        execNozw(vArgs, vEnv);
    std::string sOut;
    long long llEnd = steadyMs() + 30000;
    for (size_t k = 0; k < vAnswers.size() && steadyMs() < llEnd;) {
        pollfd pfd{fdMaster, POLLIN, 0};
        char ach[4096];
        ssize_t n = poll(&pfd, 1, 100) > 0 ? read(fdMaster, ach, sizeof ach) : 0;
        if (n > 0)
            sOut.append(ach, (size_t)n);
        size_t nPrompts = 0;
        for (const char *pszPrompt : {"(Enter: дальше)", ", мл: "})
            for (size_t m = 0; (m = sOut.find(pszPrompt, m)) != std::string::npos; ++m)
                ++nPrompts;
        if (nPrompts > k) {
            sleepMs(20);
            std::string sLine = vAnswers[k] + "\n";
            (void)!write(fdMaster, sLine.data(), sLine.size());
            ++k;
        }
    }
    Child c;
    c.pid = pid;
    c.fdOut = fdMaster;
    RunResult r = finish(c);
    r.sOut = sOut + r.sOut;
    return r;
}

} // namespace

TEST(Examples, EachRunsOnTheSimulatedPort) {
    struct Case {
        const char *pszFile;
        std::vector<std::string> vAnswers; // typed at its prompts, in turn
        unsigned long long ullPulses;      // rising edges in the trace
        const char *pszShown;              // a line of what it prints, on a UTF-8 terminal
    };
    // The sweep's beakers lie near 240 cm³/min past a dead time of 0.90 ms: 1000 pulses give
    // 4 x (width - 0.9) ml.
    const std::vector<std::string> vSweep = {
        "",    "2.4", "2.5",  "2.3",  "2.4",  "4.4",  "4.5",  "4.3",  "4.4",  "8.4", "8.5",
        "8.3", "8.5", "12.4", "12.6", "12.3", "12.4", "20.4", "20.7", "20.2", "20.5"};
    for (const Case &c :
         {Case{"cleaning.nozw", {}, (1200 + 15000 + 12000) * 4, "Обработка закончена."},
          Case{"beakers.nozw", {"", ""}, 4000 + 10000, "Обработка закончена."},
          Case{"engine.nozw", {}, 6 * (1500 + 3000 + 6000), "Обработка закончена."},
          Case{"flow.nozw",
               {"", "62.4", "63,0", "61.8", "58.5"},
               3000 * 4,
               "D3 0280156061-4     58.50   19.500   234.00      -4.8  норма\n"},
          Case{"sweep.nozw", vSweep, 5 * 1000 * 4, "D0,0280156061-1,240.00,0.900,1.0000,0.000\n"},
          Case{"before-after.nozw",
               {"", "58.1", "61.9", "52.3", "60.4", "", "", "62.0", "62.6", "61.7", "62.2"},
               3000 * 4 * 2 + (1200 + 15000 + 12000) * 4,
               "Среднее 248.50 см³/мин; дальше всех от него D1 0280156061-2: 0.8 %\n"}}) {
        ScratchDir dir;
        // The source tree's, or where the package installs them (an emulated board has no
        // source tree).
        std::string sPath = std::string(NOZW_SOURCE_DIR) + "/docs/examples/" + c.pszFile;
        if (!fileExists(sPath))
            sPath = std::string("/usr/share/doc/nozw/examples/") + c.pszFile;
        RunResult r = !c.vAnswers.empty()
                          ? onTerminalAnswering({"--program", sPath}, virtualPort(dir), c.vAnswers)
                          : runNozw({"--program", sPath}, virtualPort(dir));
        EXPECT_EQ(exitCode(r), 0) << c.pszFile << ": " << r.sOut;
        std::string sShown = c.vAnswers.empty() ? asFileBytes(c.pszShown) : c.pszShown;
        EXPECT_NE(r.sOut.find(sShown), std::string::npos) << c.pszFile << ": " << r.sOut;
        std::vector<Edge> v = traceEdges(dir.file("trace"));
        unsigned long long ullRises = 0;
        for (size_t k = 0; k < v.size(); ++k)
            ullRises += __builtin_popcount(v[k].uByte & ~(k > 0 ? v[k - 1].uByte : 0u));
        EXPECT_EQ(ullRises, c.ullPulses) << c.pszFile;
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().uByte, 0u) << c.pszFile;
    }
}

// Ctrl-C while the programme waits for Enter: the port at 0, the record ended by the signal.
TEST(Report, AStopInAWaitEndsTheRecordWithIt) {
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog"), sTrace = dir.file("trace");
    std::ofstream(sPath) << "wait Поставьте мензурки\n1 10 30 1\n";
    termios stTerm{};
    cfmakeraw(&stTerm);
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, &stTerm, nullptr);
    if (pid == 0)
        execNozw({"--report", sReport, "--program", sPath},
                 {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
    std::string sOut;
    long long llEnd = steadyMs() + 10000;
    while (sOut.find("(Enter: дальше)") == std::string::npos && steadyMs() < llEnd) {
        pollfd pfd{fdMaster, POLLIN, 0};
        char ach[4096];
        ssize_t n = poll(&pfd, 1, 100) > 0 ? read(fdMaster, ach, sizeof ach) : 0;
        if (n > 0)
            sOut.append(ach, (size_t)n);
    }
    ASSERT_NE(sOut.find("Поставьте мензурки (Enter: дальше)"), std::string::npos) << sOut;
    kill(pid, SIGINT);
    Child c;
    c.pid = pid;
    c.fdOut = fdMaster;
    RunResult r = finish(c);
    EXPECT_EQ(termSignal(r), SIGINT);
    std::vector<Edge> v = traceEdges(sTrace);
    ASSERT_FALSE(v.empty());
    for (const Edge &e : v)
        EXPECT_EQ(e.uByte, 0u) << "an injector opened during the wait";
    std::vector<nlohmann::json> vReport = reportLines(sReport);
    ASSERT_EQ(vReport.size(), 1u);
    EXPECT_EQ(vReport[0]["outcome"], "SIGINT");
    ASSERT_EQ(vReport[0]["steps"].size(), 2u) << "every step of the programme";
    EXPECT_EQ(vReport[0]["steps"][0]["kind"], "wait");
    EXPECT_EQ(vReport[0]["steps"][0]["outcome"], "SIGINT");
    EXPECT_EQ(vReport[0]["steps"][1]["outcome"], "not run") << "the step after the wait began";
}

// --- A wait is the operator's: only a line typed after its prompt, in the foreground, passes. ---

namespace {

// Rising edges in a trace: pulses given.
unsigned risesIn(const std::string &sTrace) {
    std::vector<Edge> v = traceEdges(sTrace);
    unsigned uRises = 0;
    for (size_t k = 0; k < v.size(); ++k)
        uRises += (unsigned)__builtin_popcount(v[k].uByte & ~(k > 0 ? v[k - 1].uByte : 0u));
    return uRises;
}

// nozw on a pseudo-terminal in raw mode, or in canonical mode where Ctrl-D ends the input.
struct WaitOnTerminal {
    ScratchDir dir;
    std::string sTrace = dir.file("trace"), sProg = dir.file("prog");
    Child c;
    std::string sOut;

    WaitOnTerminal(const std::string &sProgramme, bool bCanonical,
                   const std::vector<std::string> &vMoreEnv = {}) {
        std::ofstream(sProg) << sProgramme;
        termios stTerm{};
        cfmakeraw(&stTerm);
        if (bCanonical) {
            stTerm.c_lflag |= ICANON;
            stTerm.c_cc[VEOF] = 0x04;
        }
        std::vector<std::string> vEnv = {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace};
        vEnv.insert(vEnv.end(), vMoreEnv.begin(), vMoreEnv.end());
        c.pid = forkpty(&c.fdOut, nullptr, &stTerm, nullptr);
        if (c.pid < 0)
            throw std::runtime_error("forkpty");
        if (c.pid == 0)
            execNozw({"--program", sProg}, vEnv);
    }
    ~WaitOnTerminal() {
        int iStatus = 0;
        if (c.pid > 0 && waitpid(c.pid, &iStatus, WNOHANG) == 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &iStatus, 0);
        }
    }

    // Reads the terminal until sText has come n times; false after iLimitMs.
    bool awaitText(const std::string &sText, int n = 1, int iLimitMs = 10000) {
        long long llEnd = steadyMs() + iLimitMs;
        for (;;) {
            int nSeen = 0;
            for (size_t k = 0; (k = sOut.find(sText, k)) != std::string::npos; k += sText.size())
                ++nSeen;
            if (nSeen >= n)
                return true;
            if (steadyMs() > llEnd)
                return false;
            pollfd pfd{c.fdOut, POLLIN, 0};
            char ach[4096];
            ssize_t nRead = poll(&pfd, 1, 50) > 0 ? read(c.fdOut, ach, sizeof ach) : 0;
            if (nRead > 0)
                sOut.append(ach, (size_t)nRead);
        }
    }

    void type(const char *psz) {
        if (write(c.fdOut, psz, strlen(psz)) < 0)
            ADD_FAILURE() << "typing: " << strerror(errno);
    }

    RunResult end() {
        RunResult r = finish(c);
        r.sOut = sOut + r.sOut;
        return r;
    }
};

} // namespace

// An Enter typed while the step before the wait ran is no answer to the prompt that came after.
TEST(OperatorsWait, TypeAheadIsDiscardedWhenThePromptIsShown) {
    WaitOnTerminal t("1 10 30 count=5\nwait Поставьте мензурки\n1 10 30 count=2\n", false);
    ASSERT_TRUE(awaitLines(t.sTrace, 1));
    t.type("\n"); // typed ahead, in the first step's pulses
    ASSERT_TRUE(t.awaitText("(Enter: дальше)")) << t.sOut;
    sleepMs(300);
    EXPECT_EQ(risesIn(t.sTrace), 5u) << "the wait passed without an Enter after its prompt";
    t.type("\n");
    RunResult r = t.end();
    EXPECT_EQ(exitCode(r), 0) << r.sOut;
    EXPECT_EQ(risesIn(t.sTrace), 7u);
}

// However long the operator takes, what follows the wait is timed from the Enter: a pause of
// 1 s after it, then the pulse.
TEST(OperatorsWait, APauseAfterTheWaitIsTimedFromTheEnter) {
    WaitOnTerminal t("wait go\npause 1\n1 10 30 count=1\n", false);
    ASSERT_TRUE(t.awaitText("(Enter: дальше)")) << t.sOut;
    sleepMs(1500);
    t.type("\n");
    RunResult r = t.end();
    EXPECT_EQ(exitCode(r), 0) << r.sOut;
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0].uByte, 0u);
    EXPECT_EQ(v[1].uByte, 1u);
    EXPECT_GE(v[1].llNs, 2400 * kMs) << "the pause did not wait its second after the Enter";
}

// Ctrl-D at a wait's prompt, or an empty answer to a measure's: no word that the bench is ready
// will come. The run stops as at the stop input, the port at 0, and the next step never starts.
TEST(OperatorsWait, TheEndOfInputOrAnEmptyAnswerStopsTheRun) {
    struct Case {
        const char *pszName;
        std::string sProgramme;
        bool bCanonical;
        const char *pszPrompt, *pszTyped, *pszMessage;
        unsigned uRises;
    };
    for (const Case &c :
         {Case{"Ctrl-D at a wait", "1 10 30 count=1\nwait go\n1 10 30 count=1\n", true,
               "(Enter: дальше)", "\x04",
               "nozw: waiting for Enter: end of input: the run stopped, pulses given: 1, the port "
               "set to 0",
               1},
          Case{"an empty volume",
               "names D0=A1 D1=A2 D2=A3 D3=A4\n15 50 pulse=2.50 count=1000\nmeasure\n5 50 2 1\n",
               false, ", мл: ", "\n",
               "nozw: volume entry: an empty line: the run stopped, pulses given: 1000, "
               "the port set to 0",
               4000}}) {
        WaitOnTerminal t(c.sProgramme, c.bCanonical, {"NOZW_CLOCK=virtual"});
        ASSERT_TRUE(t.awaitText(c.pszPrompt)) << c.pszName << ": " << t.sOut;
        t.type(c.pszTyped);
        RunResult r = t.end();
        EXPECT_EQ(exitCode(r), 3) << c.pszName;
        EXPECT_NE(r.sOut.find(c.pszMessage), std::string::npos) << c.pszName << ": " << r.sOut;
        EXPECT_EQ(risesIn(t.sTrace), c.uRises) << c.pszName;
        std::vector<Edge> v = traceEdges(t.sTrace);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().uByte, 0u) << c.pszName;
    }
}

// Started in the background ("nozw -p job.nozw &"), nozw reaches the wait and stops there as a
// background reader does (SIGTTIN), pulsing nothing, whatever the shell reads meanwhile.
TEST(OperatorsWait, InTheBackgroundItStopsAsABackgroundReaderDoes) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace"), sProg = dir.file("prog");
    std::ofstream(sProg) << "wait go\n1 10 30 count=1\n";
    termios stTerm{};
    cfmakeraw(&stTerm);
    int fdMaster = -1;
    pid_t pidShell = forkpty(&fdMaster, nullptr, &stTerm, nullptr);
    ASSERT_GE(pidShell, 0);
    if (pidShell == 0) {
        // The shell: its job in a group of its own, not in the terminal's foreground.
        signal(SIGTTOU, SIG_IGN);
        pid_t pidJob = fork();
        if (pidJob == 0) {
            setpgid(0, 0);
            execNozw({"--program", sProg}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
        }
        setpgid(pidJob, pidJob);
        int iStatus = 0, iCode = 0;
        alarm(20); // whatever happens, the shell and its job end
        if (waitpid(pidJob, &iStatus, WUNTRACED) != pidJob || !WIFSTOPPED(iStatus))
            iCode = 10; // it ended, or went on
        else if (WSTOPSIG(iStatus) != SIGTTIN)
            iCode = 11;
        sleepMs(200); // the shell reads its own lines meanwhile
        kill(-pidJob, SIGTERM);
        kill(-pidJob, SIGCONT);
        if (waitpid(pidJob, &iStatus, 0) != pidJob)
            iCode = iCode != 0 ? iCode : 12;
        else if (iCode == 0 && !(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGTERM))
            iCode = 13;
        _exit(iCode);
    }
    Child c;
    c.pid = pidShell;
    c.fdOut = fdMaster;
    RunResult r = finish(c);
    EXPECT_EQ(exitCode(r), 0) << "10: not stopped, 11: not by SIGTTIN, 13: not ended by SIGTERM; "
                              << r.sOut;
    EXPECT_EQ(risesIn(sTrace), 0u) << "a pulse in the background, past the wait";
}

// 10,000 waits leave the trace room for eleven days each: the sum saturates, it does not wrap
// (the sanitizer build would stop at an overflow), and the run goes on to its first prompt.
TEST(Programme, TenThousandWaitsDoNotOverflowTheTracesRoom) {
    std::string sProgramme;
    for (int k = 0; k < 10000; ++k)
        sProgramme += "wait\n";
    WaitOnTerminal t(sProgramme, false, {"NOZW_CLOCK=virtual"});
    ASSERT_TRUE(t.awaitText("(Enter: дальше)")) << t.sOut;
    kill(t.c.pid, SIGINT);
    RunResult r = t.end();
    EXPECT_EQ(termSignal(r), SIGINT) << r.sOut;
    EXPECT_EQ(r.sOut.find("runtime error"), std::string::npos) << r.sOut;
}

// A width finer than a millisecond is emitted to the microsecond, shown as given in the summary
// and recorded as given.
TEST(Programme, AFinerWidthIsEmittedAndShownAsGiven) {
    ScratchDir dir;
    std::string sPath = dir.file("prog"), sReport = dir.file("r.jsonl");
    std::ofstream(sPath) << "5 50 pulse=2.35 count=2\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(readFile(dir.file("trace")),
              "0 05\n2350000 00\n20000000 05\n22350000 00\n40000000 00\n");
    EXPECT_NE(r.sOut.find(asFileBytes("Маска: 101:  Импульс: 2.35 мсек   Обработка: 1  сек\n")),
              std::string::npos);
    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["steps"][0]["pulse_ms"], 2.35);
}
// --- The record on the real clock. ---

namespace {

// The closing lines' form of a time, as nozw rounds it.
std::string hms(double dSeconds) {
    long long llS = std::llround(dSeconds);
    char ach[32];
    snprintf(ach, sizeof ach, "%lld:%02lld:%02lld", llS / 3600, llS / 60 % 60, llS % 60);
    return ach;
}

} // namespace

// Every duration is taken on the train's clock, whose time 0 is the first write: no less than the
// step's schedule (a late edge moves what follows, never squeezes it) and, all of them together,
// no more than the process took; the closing lines show the record's own figures.
TEST(Report, DurationsOnTheRealClockLieBetweenTheScheduleAndTheProcesssTime) {
    struct Case {
        std::string sProgramme; // "" for the command line's one step
        std::vector<double> vdSpan;
        std::vector<std::string> vsClosing; // before the time; "" for a pause's line as it is
    };
    for (const Case &c : {Case{"", {1.0}, {}},
                          Case{"5 50 5 1\npause 1\n1 10 30 count=3\n",
                               {1.0, 1.0, 0.3},
                               {"Шаг 1, строка 1: импульсов 50 из 50, ", "",
                                "Шаг 3, строка 3: импульсов 3 из 3, "}},
                          Case{"pause 1\n3 50 5 1 pattern=sequence\n",
                               {1.0, 1.0},
                               {"", "Шаг 2, строка 2: импульсов D0 50, D1 50 из 50 каждой, "}}}) {
        ScratchDir dir;
        std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog");
        std::vector<std::string> vArgs = {"--report", sReport, "5", "50", "5", "1"};
        if (!c.sProgramme.empty()) {
            std::ofstream(sPath) << c.sProgramme;
            vArgs = {"--report", sReport, "--program", sPath};
        }
        long long llStartMs = steadyMs();
        RealTrain t(vArgs);
        RunResult r = finish(t.c);
        double dWall = (double)(r.llEndMs - llStartMs) / 1000;
        ASSERT_EQ(exitCode(r), 0) << c.sProgramme << r.sErr;
        std::vector<nlohmann::json> v = reportLines(sReport);
        ASSERT_EQ(v.size(), 1u);
        const nlohmann::json &jSteps = v[0]["steps"];
        ASSERT_EQ(jSteps.size(), c.vdSpan.size()) << c.sProgramme;
        double dSum = 0;
        std::string sClosing;
        for (size_t k = 0; k < jSteps.size(); ++k) {
            double d = jSteps[k]["seconds"].get<double>();
            dSum += d;
            EXPECT_GE(d, c.vdSpan[k]) << c.sProgramme << " step " << k + 1;
            if (!c.vsClosing.empty())
                sClosing += c.vsClosing[k].empty() ? "Шаг " + std::to_string(k + 1) + ", строка " +
                                                         std::to_string(k + 1) + ": пауза 1 сек\n"
                                                   : c.vsClosing[k] + hms(d) + "\n";
        }
        EXPECT_LE(dSum, dWall) << c.sProgramme << ": more than the process's own time";
        std::string sOut = withoutNoRealtime(r.sOut);
        std::string sTail = asFileBytes(std::string(kDone) + sClosing);
        EXPECT_TRUE(sOut.ends_with(sTail)) << c.sProgramme << ": the closing lines";
    }
}

namespace {

struct CutCase {
    const char *pszName;
    std::string sProgramme;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.pszName;
}

class ReportOfACutStep : public testing::TestWithParam<CutCase> {};

// The rises of each line in a trace.
std::vector<unsigned long long> risesPerLine(const std::vector<Edge> &v) {
    std::vector<unsigned long long> vull(8);
    unsigned uBefore = 0;
    for (const Edge &e : v) {
        for (int k = 0; k < 8; ++k)
            vull[k] += (e.uByte >> k & 1) != 0 && (uBefore >> k & 1) == 0;
        uBefore = e.uByte;
    }
    return vull;
}

// What the record says each line was given, over its steps.
std::vector<unsigned long long> givenPerLine(const nlohmann::json &jRun) {
    std::vector<unsigned long long> vull(8);
    for (const nlohmann::json &j : jRun["steps"]) {
        if (j["kind"] != "pulses")
            continue;
        const nlohmann::json &jGiven = j["pulses_given"];
        for (int k = 0; k < 8; ++k)
            if (jGiven.contains("D" + std::to_string(k)))
                vull[k] += jGiven["D" + std::to_string(k)].get<unsigned long long>();
    }
    return vull;
}

} // namespace

// Ctrl-C some way into a step: the record counts every pulse the trace shows begun, whatever
// the pattern, the program's own timed train among them.
TEST_P(ReportOfACutStep, CountsThePulsesTheTraceShows) {
    const CutCase &c = GetParam();
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog");
    std::ofstream(sPath) << c.sProgramme;
    RealTrain t({"--report", sReport, "--program", sPath});
    ASSERT_TRUE(awaitLines(t.sTrace, 30)) << "not started"; // 0.75 to 1.5 s in, at 10 Hz
    kill(t.c.pid, SIGINT);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGINT);
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().uByte, 0u);
    std::vector<nlohmann::json> vRun = reportLines(sReport);
    ASSERT_EQ(vRun.size(), 1u);
    EXPECT_EQ(vRun[0]["steps"].back()["outcome"], "SIGINT");
    std::vector<unsigned long long> vullRises = risesPerLine(v);
    EXPECT_GE(vullRises[0], 5u) << "cut too soon to tell";
    EXPECT_EQ(givenPerLine(vRun[0]), vullRises) << vRun[0].dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportOfACutStep,
    testing::Values(CutCase{"Timed", "1 10 30 60\n"},
                    CutCase{"TimedAfterACountedStep", "1 10 30 count=2\n1 10 30 60\n"},
                    CutCase{"TimedEach", "3 10 30 60 pattern=each\n"},
                    CutCase{"Counted", "3 10 30 count=600\n"},
                    CutCase{"Sequence", "3 10 30 60 pattern=sequence\n"}),
    [](const testing::TestParamInfo<CutCase> &info) { return info.param.pszName; });

// --- Measures: four injectors, 1000 pulses of 2.50 ms each, D3 10 % down. ---

namespace {

// cc/min = ml / (1000 x 2.5 ms / 60000 ms) = ml x 24: 12.5 ml is 300, 11.25 ml is 270; the mean
// 292.5, the first three 2.564 % above it, D3 7.692 % below: outside a 5 % band.
const char *const kFourInjectors = "names D0=A1 D1=A2 D2=A3 D3=A4\n15 50 pulse=2.50 count=1000\n";

void expectTheWorkedTable(const nlohmann::json &jStep) {
    ASSERT_EQ(jStep["kind"], "measure") << jStep.dump();
    EXPECT_EQ(jStep["tolerance_pct"], 5.0);
    EXPECT_NEAR(jStep["mean_cc_min"].get<double>(), 292.5, 1e-9);
    EXPECT_EQ(jStep["worst"], "D3");
    const nlohmann::json &j = jStep["injectors"];
    for (const char *psz : {"D0", "D1", "D2"}) {
        EXPECT_NEAR(j[psz]["cc_min"].get<double>(), 300, 1e-9) << psz;
        EXPECT_NEAR(j[psz]["deviation_pct"].get<double>(), 2.5641, 1e-3) << psz;
        EXPECT_EQ(j[psz]["verdict"], "ok") << psz;
        EXPECT_NEAR(j[psz]["mm3_per_pulse"].get<double>(), 12.5, 1e-9) << psz;
    }
    EXPECT_EQ(j["D3"]["name"], "A4");
    EXPECT_NEAR(j["D3"]["volume_ml"].get<double>(), 11.25, 1e-9);
    EXPECT_NEAR(j["D3"]["deviation_pct"].get<double>(), -7.6923, 1e-3);
    EXPECT_EQ(j["D3"]["verdict"], "low");
}

} // namespace

TEST(Measure, FromAFileGivesFlowDeviationAndVerdict) {
    ScratchDir dir;
    std::string sPath = dir.file("prog"), sReport = dir.file("r.jsonl");
    std::ofstream(dir.file("vol.txt"))
        << "D0 12.5\nD1 12,5\n# the scale's note\nD2 12.50\nD3 11.25\n";
    std::ofstream(sPath) << kFourInjectors << "measure " << dir.file("vol.txt") << "\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0) << r.sOut << r.sErr;
    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["names"]["D3"], "A4");
    expectTheWorkedTable(v[0]["steps"][1]);
    EXPECT_NE(
        r.sOut.find(asFileBytes("D3 A4               11.25   11.250   270.00      -7.7  мало\n")),
        std::string::npos)
        << r.sOut;
}

// Typed at the terminal: a comma as the decimal mark, a typo asked again.
TEST(Measure, TypedVolumesWithACommaAndATypo) {
    WaitOnTerminal t(std::string(kFourInjectors) + "measure\n", false, {"NOZW_CLOCK=virtual"});
    int nPrompts = 0;
    for (const char *pszAnswer : {"12.5", "12,5", "12.5.", "12.5", "11.25"}) {
        ASSERT_TRUE(t.awaitText(", мл: ", ++nPrompts)) << t.sOut;
        t.type((std::string(pszAnswer) + "\n").c_str());
    }
    RunResult r = t.end();
    EXPECT_EQ(exitCode(r), 0) << r.sOut;
    EXPECT_NE(r.sOut.find("\"12.5.\": a volume in ml above 0 is needed"), std::string::npos)
        << r.sOut;
    EXPECT_NE(r.sOut.find("D3 A4"), std::string::npos);
    EXPECT_NE(r.sOut.find("мало"), std::string::npos);
}

// A file that names an injector twice or leaves one out stops the run with its line, the port
// at 0 first (an empty answer at the terminal: OperatorsWait).
TEST(Measure, AFaultyFileStopsTheRunAtZero) {
    struct Case {
        const char *pszName;
        std::string sVolumes; // "" for the terminal
        std::string sWant;    // "@" the file's path
        int iStatus;
    };
    for (const Case &c :
         {Case{"twice", "D0 12.5\nD1 12.5\nD0 12.4\n", "nozw: @:3: D0 is given above already\n",
               255},
          Case{"missing", "D0 12.5\nD1 12.5\nD2 12.5\n", "nozw: @: no volume for D3\n", 255},
          Case{"not in the mask", "D4 1\n",
               "nozw: @:1: expected \"LINE VOLUME\", the line one of D0, D1, D2, D3, the volume "
               "in ml above 0\n",
               255}}) {
        ScratchDir dir;
        std::string sPath = dir.file("prog"), sVolumes = dir.file("vol.txt");
        std::ofstream(sVolumes) << c.sVolumes;
        std::ofstream(sPath) << kFourInjectors << "measure " << sVolumes << "\n5 50 2 1\n";
        RunResult r = runNozw({"--program", sPath}, virtualPort(dir));
        EXPECT_EQ(exitCode(r), c.iStatus) << c.pszName;
        EXPECT_EQ(r.sErr, filledIn(c.sWant, '@', sVolumes)) << c.pszName;
        std::vector<Edge> v = traceEdges(dir.file("trace"));
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().uByte, 0u) << c.pszName;
        EXPECT_EQ(risesIn(dir.file("trace")), 4000u) << c.pszName << ": the step after it ran";
    }
}

// A sweep whose volumes lie on a known line: 240 cm³/min past a dead time of 0.90 ms, that is
// 4 mm³ a ms of pulse beyond it; its fit recovers both, and its CSV is printed.
TEST(Measure, ASweepFromAFileRecoversTheLine) {
    ScratchDir dir;
    std::string sPath = dir.file("prog"), sReport = dir.file("r.jsonl"), sVolumes = dir.file("v");
    {
        std::ofstream f(sVolumes);
        for (const char *pszWidth : {"1.5", "2", "3", "5"}) {
            double dMm3 = 4 * (std::stod(pszWidth) - 0.9); // a pulse's
            for (const char *pszLine : {"D0", "D1"})
                f << pszWidth << " " << pszLine << " " << dMm3 * 100 / 1000 << "\n"; // 100 pulses
        }
    }
    std::ofstream(sPath) << "sweep 3 50 count=100 pulse=1.5,2,3,5 measure=" << sVolumes << "\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
    EXPECT_EQ(exitCode(r), 0) << r.sOut << r.sErr;
    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 1u);
    const nlohmann::json &jFit = v[0]["steps"].back();
    EXPECT_EQ(jFit["kind"], "sweep");
    EXPECT_EQ(jFit["widths_ms"], nlohmann::json::parse("[1.5, 2.0, 3.0, 5.0]"));
    for (const char *psz : {"D0", "D1"}) {
        EXPECT_NEAR(jFit["fit"][psz]["slope_cc_min"].get<double>(), 240, 0.5) << psz;
        EXPECT_NEAR(jFit["fit"][psz]["dead_time_ms"].get<double>(), 0.9, 0.005) << psz;
        EXPECT_NEAR(jFit["fit"][psz]["r2"].get<double>(), 1, 1e-9) << psz;
    }
    EXPECT_NE(
        r.sOut.find(asFileBytes("CSV:\nline,name,slope_cc_min,dead_time_ms,r2,max_residual_mm3\n")),
        std::string::npos)
        << r.sOut;
}

// --- The record tells what happened: a stall is recorded, not hidden by the rule that moves
// what follows it. ---

// Frozen 0.5 s in a pulse (SIGSTOP): the pulse held open that much longer is a long pulse, and
// the edge that ended it a stall; the lateness against the step's own schedule says so too.
TEST(Report, AFreezeInAPulseIsAStallAndALongPulse) {
    ScratchDir dirReport;
    std::string sReport = dirReport.file("r.jsonl"), sPath = dirReport.file("prog");
    std::ofstream(sPath) << "1 10 30 count=5\n";
    RealTrain t({"--report", sReport, "--program", sPath});
    ASSERT_TRUE(t.freezeAt(true));
    sleepMs(500);
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 1u);
    const nlohmann::json &j = v[0]["steps"][0];
    EXPECT_GE(j["stalls"]["count"].get<int>(), 1) << j.dump();
    EXPECT_GE(j["stalls"]["longest_ms"].get<double>(), 450) << j.dump();
    EXPECT_GE(j["long_pulses"]["count"].get<int>(), 1) << j.dump();
    EXPECT_GE(j["long_pulses"]["longest_ms"].get<double>(), 480) << j.dump();
    EXPECT_GE(j["late_us_max_planned"].get<double>(), 450000) << j.dump();
    EXPECT_EQ(j["pulses_given"]["D0"], 5) << "the stall moved the rest, it took no pulse";
}

// A write held 5 ms (the fault shim) comes late by that much, against the schedule as it stood
// and against the step's own.
TEST(Report, AWriteHeldUpShowsInTheLateness) {
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog");
    std::ofstream(sPath) << "1 10 30 count=3\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath},
                          {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace"),
                           std::string("LD_PRELOAD=") + NOZW_FAULT_LIB,
                           "NOZW_FAULT=write_delay:3:5", "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    std::vector<nlohmann::json> v = reportLines(sReport);
    ASSERT_EQ(v.size(), 1u);
    const nlohmann::json &j = v[0]["steps"][0];
    EXPECT_GE(j["late_us_max"].get<double>(), 4900) << j.dump();
    EXPECT_GE(j["late_us_max_planned"].get<double>(), 4900) << j.dump();
    EXPECT_GE(j["stalls"]["count"].get<int>(), 1) << j.dump();
}

// A firing order that is not the lines' own, in the closing line and in the record, for both
// patterns that take one.
TEST(Report, ANonIdentityOrderIsKeptInTheClosingLineAndTheRecord) {
    for (const char *pszPattern : {"sequence", "each"}) {
        ScratchDir dir;
        std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog");
        std::ofstream(sPath) << "6 50 2 count=3 pattern=" << pszPattern << " order=2,1\n";
        RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
        ASSERT_EQ(exitCode(r), 0) << pszPattern;
        EXPECT_NE(r.sOut.find(asFileBytes("импульсов D2 3, D1 3 из 3 каждой")), std::string::npos)
            << pszPattern << ": " << r.sOut;
        std::vector<nlohmann::json> v = reportLines(sReport);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]["steps"][0]["order"], nlohmann::json::array({2, 1})) << pszPattern;
        EXPECT_EQ(v[0]["steps"][0]["pulses_given"], nlohmann::json({{"D2", 3}, {"D1", 3}}))
            << pszPattern;
        std::vector<Edge> vEdges = traceEdges(dir.file("trace"));
        ASSERT_FALSE(vEdges.empty());
        EXPECT_EQ(vEdges[0].uByte, 4u) << pszPattern << ": D2 first";
    }
}

// A programme whose path holds a byte that is no UTF-8: its record is still one line of JSON.
TEST(Report, AProgrammePathThatIsNoUtf8IsStillOneLineOfJson) {
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl"), sPath = dir.file("prog\xff.nozw");
    std::ofstream(sPath) << "1 50 2 count=2\n";
    RunResult r = runNozw({"--report", sReport, "--program", sPath}, virtualPort(dir));
    ASSERT_EQ(exitCode(r), 0);
    std::vector<std::string> vLines = traceLines(sReport);
    ASSERT_EQ(vLines.size(), 1u);
    std::vector<nlohmann::json> v = reportLines(sReport);
    EXPECT_NE(v[0]["program"]["path"].get<std::string>().find("prog"), std::string::npos);
}

// Every line is checked: a file with several mistakes is told whole in one round, each with its
// line, a screenful of them and then how many more.
TEST(ProgrammeCheck, ToldEveryMistakeAtOnce) {
    struct Case {
        const char *pszName;
        std::string sFile;
        std::string sOut; // "@": the file's path
    };
    std::string sMany;
    for (int k = 0; k < 25; ++k)
        sMany += "5 50 2 18001\n";
    std::string sManyOut;
    for (int k = 1; k <= 20; ++k)
        sManyOut += "@:" + std::to_string(k) + ": " + kFiveHours;
    for (const Case &c :
         {Case{"four typos", "paus 30\n5 50 2 1 patern=each\n1 50 2 5\nmesure\n3 50 2 1 cont=5\n",
               "@:1: an unknown word \"paus\": perhaps pause\n"
               "@:2: an unknown key \"patern=each\": perhaps pattern=\n"
               "@:4: an unknown word \"mesure\": perhaps measure\n"
               "@:5: an unknown key \"cont=5\": perhaps count=\n"},
          Case{"a screenful, then a count", sMany, sManyOut + "@: and more mistakes: 5\n"}}) {
        ScratchDir dir;
        std::string sPath = dir.file("prog");
        std::ofstream(sPath) << c.sFile;
        RunResult r = runNozw({"--check", "--program", sPath}, virtualPort(dir));
        EXPECT_EQ(exitCode(r), 255) << c.pszName;
        EXPECT_EQ(r.sOut, asFileBytes(filledIn(c.sOut, '@', sPath))) << c.pszName;
        EXPECT_FALSE(fileExists(dir.file("trace"))) << c.pszName;
    }
}

// The five-hour rule to the pulse: exactly 18,000 s of the programme's pulses pass, one pulse
// more is refused.
TEST(ProgrammeCheck, FiveHoursExactlyPassAndOnePulseMoreIsRefused) {
    for (bool bMore : {false, true}) {
        ScratchDir dir;
        std::string sPath = dir.file("prog");
        std::ofstream(sPath) << "1 50 2 9000\n1 50 2 count=" << (bMore ? 450001 : 450000) << "\n";
        RunResult r = runNozw({"--check", "--program", sPath}, virtualPort(dir));
        EXPECT_EQ(exitCode(r), bMore ? 255 : 0) << r.sOut;
        if (bMore) {
            EXPECT_EQ(r.sOut, asFileBytes(sPath + ": " + kFiveHours));
        }
    }
}
