// Where the texts go when standard output and error are not a terminal: one log for both, a
// reader that goes away, and the word on standard error when timing will be poor.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::vector<std::string> kArgs = {"5", "50", "10", "1"};

struct LogCase {
    const char *pszName;
    std::string sPort;
    std::string sErrLine; // as the log holds it, UTF-8 before CP866
};

void PrintTo(const LogCase &c, std::ostream *os) {
    *os << c.pszName;
}

class OneLog : public testing::TestWithParam<LogCase> {};

// A reader that has gone, and the default action of SIGPIPE, which would kill a writer.
void stdoutToAClosedPipe() {
    signal(SIGPIPE, SIG_DFL);
    int afd[2];
    if (pipe(afd) != 0)
        _exit(120);
    close(afd[0]);
    dup2(afd[1], STDOUT_FILENO);
}

} // namespace

// "> log 2>&1": the diagnostics take standard output's CP866 and CR LF, so one iconv reads the
// whole log; what CP866 lacks becomes plain ASCII. In Russian, so that their letters show it.
TEST_P(OneLog, HoldsOneEncodingAndOneKindOfLineEnd) {
    ScratchDir dir;
    if (!makeRussianLocale(dir.sPath, "UTF-8"))
        GTEST_SKIP() << "no ru_RU.UTF-8 can be built here (localedef or its sources missing)";
    std::string sLog = dir.file("log");
    Child c = startNozw(
        kArgs, {"LOCPATH=" + dir.sPath, "LC_ALL=ru_RU.UTF-8", "NOZW_PORT=" + GetParam().sPort},
        [&] {
            int fd = open(sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        });
    RunResult r = finish(c);
    EXPECT_EQ(exitCode(r), 255);
    // A machine with GPIO chips of its own has the refusal of an unknown one name them.
    std::string sExpected =
        asFileBytes(kBanner + summaryText("101", 10, 1, 50) + GetParam().sErrLine);
    EXPECT_TRUE(sameUpToChipList(readFile(sLog), sExpected, iconvTo("CP866", "есть")))
        << readFile(sLog);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneLog,
    testing::Values(LogCase{"RefusedSetting", "lpt1",
                            "nozw: NOZW_PORT=lpt1: неизвестный порт (допустимо: пусто, parportN, "
                            "/dev/parportN, io:АДРЕС, sim:ФАЙЛ, gpio:ЧИП:ЛИНИИ)\n"},
                    LogCase{"GuillemetsBecomeQuotes", "gpio:no such chip:0,1,2",
                            "nozw: gpio:no such chip: нет GPIO-чипа \"no such chip\"\n"}),
    [](const testing::TestParamInfo<LogCase> &info) { return info.param.pszName; });

// Before the train: the banner finds no reader, and nothing reaches the port.
TEST(ReaderGone, BeforeTheTrainIsAFailedWriteAndThePortIsNotTouched) {
    ScratchDir dir;
    Child c =
        startNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace")}, stdoutToAClosedPipe);
    RunResult r = finish(c);
    EXPECT_EQ(termSignal(r), 0) << "killed by SIGPIPE";
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: standard output: Broken pipe\n");
    EXPECT_FALSE(fileExists(dir.file("trace")));
}

// After the train: the whole train ran and ended at 0; the closing text has nowhere to go, and
// a run whose end was not told is no success.
TEST(ReaderGone, AfterTheTrainEndsWith255AndThePortAtZero) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    Child c = startNozw({"5", "50", "10", "2"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace},
                        [] { signal(SIGPIPE, SIG_DFL); });
    // The summary is out before the first pulse; the reader leaves while the train runs.
    std::string sHead = asFileBytes(kBanner + summaryText("101", 10, 2, 50));
    std::string sOut;
    long long llEnd = steadyMs() + 10000;
    while (sOut.size() < sHead.size() && steadyMs() < llEnd) {
        char ach[4096];
        ssize_t n = read(c.fdOut, ach, std::min(sizeof ach, sHead.size() - sOut.size()));
        if (n <= 0)
            break;
        sOut.append(ach, (size_t)n);
    }
    ASSERT_EQ(sOut, sHead);
    close(c.fdOut);
    c.fdOut = -1;
    RunResult r = finish(c);
    EXPECT_EQ(termSignal(r), 0) << "killed by SIGPIPE";
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: standard output: Broken pipe\n");
    TrainShape st = trainShape(traceEdges(sTrace), 10000000, 10000000);
    EXPECT_EQ(st.nFull + st.nCut, 100u) << "the whole train";
    EXPECT_EQ(st.uLast, 0u);
}

// Without FIFO scheduling edges may be late under load: the operator is told once, before the
// first pulse; with it, not a word.
TEST(RealTime, ItsLackIsToldOnStandardErrorAndTheRunGoesOn) {
    for (bool bDenied : {false, true}) {
        if (!bDenied && geteuid() != 0)
            continue; // only root is granted it here
        ScratchDir dir;
        std::vector<std::string> vEnv = {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace")};
        if (bDenied) { // even to root
            vEnv.push_back(std::string("LD_PRELOAD=") + NOZW_FAULT_LIB);
            vEnv.push_back("NOZW_FAULT=no_rt");
            vEnv.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        RunResult r = runNozw({"5", "50", "10", "0"}, vEnv);
        EXPECT_EQ(exitCode(r), 0);
        EXPECT_EQ(r.sOut, asFileBytes(kBanner + summaryText("101", 10, 0, 50) + kDone));
        EXPECT_EQ(r.bNoRealtime, bDenied) << (bDenied ? "denied" : "granted");
        EXPECT_EQ(r.sErr, "") << "one line, and nothing else";
    }
}

namespace {

// A memory-lock limit far below what nozw maps, which root too keeps to without CAP_IPC_LOCK.
void lowMemoryLockLimit() {
    rlimit rl{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_MEMLOCK, &rl);
    prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
}

} // namespace

// Each other help that the machine denies is told in a line of its own, before the first pulse,
// with what it means; the run goes on.
TEST(RealTime, EachOtherHelpItLacksIsToldAndTheRunGoesOn) {
    const std::string kShim = std::string("LD_PRELOAD=") + NOZW_FAULT_LIB;
    cpu_set_t set;
    bool bCpusToSpare = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 2;
    struct Case {
        const char *pszName;
        std::string sFault;
        void (*pfnInChild)();
        std::string sLine;
        bool bRuns; // this machine and build can show it
    };
    for (const Case &c : {
             Case{"timer slack", "no_slack", nullptr,
                  "nozw: the timer slack was not lowered (prctl: Invalid argument): wake-ups may "
                  "be 50 microseconds late\n",
                  true},
             Case{"idle states", "no_latency", nullptr,
                  "nozw: the processor was not kept out of deep sleep (/dev/cpu_dma_latency: No "
                  "such file or directory): its wake-up may hold up an edge for hundreds of "
                  "microseconds\n",
                  true},
             Case{"CPUs", "no_affinity", nullptr,
                  "nozw: the train was not given two processors of its own (sched_setaffinity: "
                  "Invalid argument): a real-time task on its processor may hold up a pulse\n",
                  bCpusToSpare}, // with two CPUs or fewer the train keeps to them all
             Case{"locked memory", "", lowMemoryLockLimit,
                  "nozw: memory not locked (mlockall: Cannot allocate memory; ulimit -l: 64): a "
                  "page swapped out may hold up an edge for milliseconds (how to lock it: README, "
                  "\"Real-time scheduling\")\n",
                  !sanitized()}, // the sanitizer build locks no memory
         }) {
        if (!c.bRuns)
            continue;
        ScratchDir dir;
        std::vector<std::string> vEnv = {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace")};
        if (!c.sFault.empty())
            vEnv.insert(vEnv.end(),
                        {kShim, "NOZW_FAULT=" + c.sFault, "ASAN_OPTIONS=verify_asan_link_order=0"});
        Child ch = startNozw({"5", "50", "10", "0"}, vEnv, [&] {
            if (c.pfnInChild != nullptr)
                c.pfnInChild();
        });
        RunResult r = finish(ch);
        EXPECT_EQ(exitCode(r), 0) << c.pszName;
        EXPECT_EQ(r.sOut, asFileBytes(kBanner + summaryText("101", 10, 0, 50) + kDone))
            << c.pszName;
        EXPECT_EQ(r.sErr, "") << c.pszName;
        size_t n = r.sLacks.find(c.sLine);
        EXPECT_TRUE(n != std::string::npos && r.sLacks.find(c.sLine, n + 1) == std::string::npos)
            << c.pszName << ": not said once: " << r.sLacks;
        EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 0)) << c.pszName;
    }
}

namespace {

// How each stream reaches a pipe: the program's texts (a run's output), nozw's own answers (the
// help) and a diagnostic, each as a character set and its line ends.
struct Stream {
    const char *pszSet;
    bool bCrLf;
};

struct EncodingCase {
    const char *pszName;
    std::vector<std::string> vEnv; // "@" stands for the scratch directory
    Stream stProgram, stOurs, stErr;
};

void PrintTo(const EncodingCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Encoding : public testing::TestWithParam<EncodingCase> {};

// A UTF-8 text as a stream gets it: what its set lacks (« ») as the nearest ASCII.
std::string inStream(std::string s, const Stream &st) {
    if (std::string(st.pszSet) != "UTF-8")
        for (const char *psz : {"«", "»"})
            for (size_t n; (n = s.find(psz)) != std::string::npos;)
                s.replace(n, strlen(psz), "\"");
    s = iconvTo(st.pszSet, s);
    std::string sOut;
    for (char c : s)
        sOut += st.bCrLf && c == '\n' ? std::string("\r\n") : std::string(1, c);
    return sOut;
}

const Stream kCp866{"CP866", true}, kUtf8{"UTF-8", false}, kKoi8{"KOI8-R", false};

} // namespace

// By default a file or a pipe gets the program's texts as the original wrote them, and the help
// and diagnostics in the locale's set; NOZW_CONSOLE=locale gives every stream the locale's set,
// NOZW_CONSOLE=cp866 the original's bytes.
TEST_P(Encoding, EachStreamGetsItsSetAndLineEnds) {
    const EncodingCase &c = GetParam();
    ScratchDir dir;
    std::vector<std::string> vEnv;
    for (const std::string &s : c.vEnv)
        vEnv.push_back(filledIn(s, '@', dir.sPath));
#ifdef NOZW_QEMU_USER
    if (std::string(c.stOurs.pszSet) == "KOI8-R" || std::string(c.stProgram.pszSet) != "CP866")
        GTEST_SKIP() << "no converters for this target's C library under qemu-user";
#endif
    // The Russian locale a case names, messages and all, or none.
    std::string sRussianSet;
    for (const std::string &s : c.vEnv)
        if (size_t n = s.find("ru_RU."); n != std::string::npos)
            sRussianSet = s.substr(n + 6);
    bool bRussian = !sRussianSet.empty();
    if (bRussian && !makeRussianLocale(dir.sPath, sRussianSet))
        GTEST_SKIP() << "no ru_RU." << sRussianSet
                     << " can be built here (localedef or its sources missing)";
    std::vector<std::string> vRun = vEnv;
    vRun.push_back("NOZW_PORT=sim:" + dir.file("trace"));
    vRun.push_back("NOZW_CLOCK=virtual");
    RunResult r = runNozw({"3", "50", "2", "0"}, vRun);
    EXPECT_EQ(r.sOut, inStream(kBanner + summaryText("11", 2, 0, 50) + kDone, c.stProgram));
    EXPECT_EQ(exitCode(r), 0);

    r = runNozw({"--help"}, vEnv);
    EXPECT_EQ(r.sOut, inStream(bRussian ? kHelpRussian : kHelpEnglish, c.stOurs));

    std::vector<std::string> vRefused = vEnv;
    vRefused.push_back("NOZW_PORT=gpio:no such chip:0,1,2");
    r = runNozw(kArgs, vRefused);
    EXPECT_EQ(r.sOut, inStream(kBanner + summaryText("101", 10, 1, 50), c.stProgram));
    EXPECT_TRUE(sameUpToChipList(
        r.sErr,
        inStream(bRussian ? "nozw: gpio:no such chip: нет GPIO-чипа «no such chip»\n"
                          : "nozw: gpio:no such chip: no GPIO chip \"no such chip\"\n",
                 c.stErr),
        inStream(bRussian ? "есть" : "there are", c.stErr)))
        << r.sErr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encoding,
    testing::Values(
        EncodingCase{"DefaultCLocale", {"LC_ALL=C"}, kCp866, kUtf8, kUtf8},
        EncodingCase{"DefaultUtf8Locale", {"LC_ALL=C.UTF-8"}, kCp866, kUtf8, kUtf8},
        EncodingCase{"RussianMessagesInTheCLocale",
                     {"LOCPATH=@", "LANG=C", "LC_MESSAGES=ru_RU.UTF-8"},
                     kCp866,
                     kUtf8,
                     kUtf8},
        EncodingCase{
            "DefaultKoi8Locale", {"LOCPATH=@", "LC_ALL=ru_RU.KOI8-R"}, kCp866, kKoi8, kKoi8},
        EncodingCase{
            "LocaleInTheCLocale", {"LC_ALL=C", "NOZW_CONSOLE=locale"}, kUtf8, kUtf8, kUtf8},
        EncodingCase{"LocaleInAKoi8Locale",
                     {"LOCPATH=@", "LC_ALL=ru_RU.KOI8-R", "NOZW_CONSOLE=locale"},
                     kKoi8,
                     kKoi8,
                     kKoi8},
        EncodingCase{"Cp866InAUtf8Locale",
                     {"LC_ALL=C.UTF-8", "NOZW_CONSOLE=cp866"},
                     kCp866,
                     kCp866,
                     kCp866}),
    [](const testing::TestParamInfo<EncodingCase> &info) { return info.param.pszName; });

// The system's own error text comes in the operator's language where the system has it, in the
// locale's set like every other text.
TEST(SystemErrors, ComeInTheOperatorsLanguage) {
    ScratchDir dir;
    int iStatus = -1;
    shellOutput("localedef -i ru_RU -f UTF-8 '" + dir.sPath + "/ru_RU.UTF-8' >/dev/null 2>&1",
                iStatus);
    if (!fileExists(dir.sPath + "/ru_RU.UTF-8/LC_CTYPE") ||
        !fileExists("/usr/share/locale/ru/LC_MESSAGES/libc.mo"))
        GTEST_SKIP() << "no Russian locale or no translations of the C library's texts here";
    RunResult r = runNozw(kArgs, {"LOCPATH=" + dir.sPath, "LC_ALL=ru_RU.UTF-8",
                                  "NOZW_PORT=sim:" + dir.file("none/trace")});
    EXPECT_EQ(r.sErr, "nozw: sim:" + dir.file("none/trace") + ": Нет такого файла или каталога\n");
    EXPECT_EQ(exitCode(r), 255);
}
