// Every way a train on the real clock can end or pause from outside, and what each leaves on the
// port: the trace's last byte, the pulses and pauses as an injector feels them, the exit status
// and the time the process takes to end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace {

std::string interrupted(int iSignal) {
    return std::string("nozw: the run was ended by signal SIG") + sigabbrev_np(iSignal) +
           ", the port set to 0\n";
}

std::string signalName(int iSignal) {
    return std::string("SIG") + sigabbrev_np(iSignal);
}

// --- Stop signals: handled by nozw, to the process or to its whole job. ---

struct StopCase {
    int iSignal;
    bool bToGroup;
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << signalName(c.iSignal) << (c.bToGroup ? " to the group" : "");
}

std::string stopName(const testing::TestParamInfo<StopCase> &info) {
    return signalName(info.param.iSignal) + (info.param.bToGroup ? "ToTheGroup" : "");
}

class StopSignal : public testing::TestWithParam<StopCase> {};

// --- Deaths that no handler sees: the guardian, in a session of its own, sets the port to 0. ---

struct DeathCase {
    const char *pszName;
    int iSignal;
    bool bToGroup;
    bool bHigh;
    const char *pszWorking = "60"; // the train's working time, s
};

void PrintTo(const DeathCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Death : public testing::TestWithParam<DeathCase> {};

// --- Suspensions: the port at 0 while nozw is stopped, the cut pulse given again in full. ---

struct SuspendCase {
    int iSignal;
    bool bHigh;
};

void PrintTo(const SuspendCase &c, std::ostream *os) {
    *os << signalName(c.iSignal) << (c.bHigh ? " while high" : " while low");
}

class Suspension : public testing::TestWithParam<SuspendCase> {};

} // namespace

TEST_P(StopSignal, CutsTheWaitShortAndLeavesThePortAtZero) {
    const StopCase &k = GetParam();
    // 1 Hz: after the first pulse comes a wait of 998 ms, which the signal must cut short.
    RealTrain t({"1", "1", "2", "60"});
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    long long llKill = steadyMs();
    kill(k.bToGroup ? -t.c.pid : t.c.pid, k.iSignal);
    RunResult r = finish(t.c);

    EXPECT_EQ(termSignal(r), k.iSignal);
    EXPECT_LT(r.llEndMs - llKill, 500) << "the stop waited for the next deadline";
    EXPECT_EQ(r.sOut, asFileBytes(std::string(kBanner) + kFreq + summaryText("1", 2, 60, 1)));
    EXPECT_EQ(r.sErr, interrupted(k.iSignal));
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 3u) << "one pulse, then exactly one final 0";
    EXPECT_EQ(v[0].uByte, 1u);
    EXPECT_EQ(v[2].uByte, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignal,
                         testing::Values(StopCase{SIGINT, false}, StopCase{SIGTERM, false},
                                         StopCase{SIGHUP, false}, StopCase{SIGQUIT, false},
                                         StopCase{SIGINT, true}, StopCase{SIGTERM, true},
                                         StopCase{SIGHUP, true}, StopCase{SIGQUIT, true}),
                         stopName);

TEST_P(Death, LeavesThePortAtZeroThroughTheGuardian) {
    const DeathCase &k = GetParam();
    RealTrain t({"1", "10", "30", k.pszWorking});
    ASSERT_TRUE(t.freezeAt(k.bHigh)) << "could not stop the train in the wanted state";
    pid_t pidTarget = k.bToGroup ? -t.c.pid : t.c.pid;
    kill(pidTarget, k.iSignal);
    kill(pidTarget, SIGCONT);
    RunResult r = finish(t.c);

    EXPECT_EQ(termSignal(r), k.iSignal) << "wait status " << r.iStatus;
    ASSERT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 2000)) << "no guardian wrote the port";
    sleepMs(100);
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), t.nLines + 1) << "exactly one line from the guardian";
    EXPECT_EQ(v[t.nLines - 1].uByte, k.bHigh ? 1u : 0u);
    EXPECT_EQ(v.back().uByte, 0u);
    EXPECT_GE(v.back().llNs, v[t.nLines - 1].llNs) << "the guardian's time is the train's";
    EXPECT_LT(v.back().llNs, v[t.nLines - 1].llNs + 10000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Death,
    testing::Values(DeathCase{"Kill9WhileHigh", SIGKILL, false, true},
                    DeathCase{"Kill9WhileLow", SIGKILL, false, false},
                    DeathCase{"Kill9ToTheGroupWhileHigh", SIGKILL, true, true},
                    DeathCase{"SegfaultWhileHigh", SIGSEGV, false, true},
                    DeathCase{"SegfaultToTheGroupWhileHigh", SIGSEGV, true, true},
                    DeathCase{"Usr1ToTheGroupWhileHigh", SIGUSR1, true, true},
                    DeathCase{"Kill9InAOneSecondTrain", SIGKILL, false, true, "1"}),
    [](const testing::TestParamInfo<DeathCase> &info) { return info.param.pszName; });

TEST_P(Suspension, ClosesTheInjectorsUntilContinuedThenFinishesTheTrain) {
    const SuspendCase &k = GetParam();
    // 20 pulses of 30 ms at 10 Hz.
    RealTrain t({"1", "10", "30", "2"});
    ASSERT_TRUE(t.freezeAt(k.bHigh));
    kill(t.c.pid, SIGCONT); // first: a SIGCONT discards the stop signals pending before it
    kill(t.c.pid, k.iSignal);
    ASSERT_TRUE(awaitStopped(t.c.pid)) << "nozw did not stop itself";
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), t.nLines + (k.bHigh ? 1 : 0)) << "only a 0, and only if the port was high";
    EXPECT_EQ(v.back().uByte, 0u);
    sleepMs(300);
    EXPECT_EQ(traceLines(t.sTrace).size(), v.size()) << "written while suspended";
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);

    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    EXPECT_TRUE(r.sOut.ends_with(asFileBytes(kDone)));
    TrainShape st = t.shape(30 * kMs, 70 * kMs);
    EXPECT_EQ(st.nFull, 20u) << "every pulse given in full";
    EXPECT_EQ(st.nCut, k.bHigh ? 1u : 0u) << "only the pulse the suspension cut";
    EXPECT_EQ(st.nShortPauses, 0u);
    EXPECT_EQ(st.uLast, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Suspension,
                         testing::Values(SuspendCase{SIGTSTP, true}, SuspendCase{SIGTSTP, false},
                                         SuspendCase{SIGTTIN, true}, SuspendCase{SIGTTOU, true}),
                         [](const testing::TestParamInfo<SuspendCase> &info) {
                             return signalName(info.param.iSignal) +
                                    (info.param.bHigh ? "WhileHigh" : "WhileLow");
                         });

// A stop signal sent to a stopped job comes in with its continue: the train ends by it before
// any injector opens again.
TEST(Suspension, AStopSentWhileStoppedEndsTheTrainBeforeAnyInjectorOpens) {
    RealTrain t({"1", "10", "30", "60"});
    ASSERT_TRUE(t.freezeAt(true));
    kill(t.c.pid, SIGCONT);
    kill(t.c.pid, SIGTSTP);
    ASSERT_TRUE(awaitStopped(t.c.pid));
    size_t nSuspended = traceLines(t.sTrace).size(); // the suspension's 0 is the last
    kill(t.c.pid, SIGTERM);
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGTERM);
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_GE(v.size(), nSuspended);
    for (size_t k = nSuspended - 1; k < v.size(); ++k)
        EXPECT_EQ(v[k].uByte, 0u) << "line " << k << ": opened after the stop";
}

TEST(Stall, MovesTheRestOfTheTrainInsteadOfSqueezingIt) {
    RealTrain t({"1", "10", "30", "2"});
    ASSERT_TRUE(awaitLines(t.sTrace, 5));
    ASSERT_TRUE(freeze(t.c.pid)); // as a frozen machine or a busy CPU would hold it
    sleepMs(500);
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);

    EXPECT_EQ(exitCode(r), 0);
    std::vector<Edge> v = traceEdges(t.sTrace);
    TrainShape st = trainShape(v, 30 * kMs, 70 * kMs);
    EXPECT_EQ(st.nFull, 20u);
    EXPECT_EQ(st.nCut, 0u) << "pulses squeezed to catch up";
    EXPECT_EQ(st.nShortPauses, 0u);
    ASSERT_FALSE(v.empty());
    EXPECT_GE(v.back().llNs, 2400 * kMs) << "the end did not move with the stall";
}

TEST(Guardian, KilledAloneEndsTheTrainWithThePortAtZero) {
    RealTrain t({"1", "10", "30", "60"});
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    pid_t pidGuardian = childOf(t.c.pid);
    ASSERT_GT(pidGuardian, 0) << "no guardian found";
    ASSERT_TRUE(freeze(t.c.pid));
    size_t nLines = traceLines(t.sTrace).size();
    long long llKill = steadyMs();
    kill(pidGuardian, SIGKILL);
    kill(t.c.pid, SIGCONT);
    EXPECT_TRUE(awaitLines(t.sTrace, nLines + 1, 500)) << "the train went on unguarded";
    EXPECT_LT(steadyMs() - llKill, 500);
    RunResult r = finish(t.c);

    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: the port's guardian has ended: the run stopped, the port set to 0\n");
    EXPECT_EQ(trainShape(traceEdges(t.sTrace), 30 * kMs, 70 * kMs).uLast, 0u);
}

TEST(Guardian, AnOrderlyEndLeavesExactlyOneFinalZero) {
    RealTrain t({"1", "50", "2", "1"});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    sleepMs(100);
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 101u) << "a line came after the end";
    for (size_t k = 0; k < v.size(); ++k)
        EXPECT_EQ(v[k].uByte, k % 2 == 0 && k < 100 ? 1u : 0u) << "line " << k;
}

// Not even what nozw itself inherited: here a descriptor 9 left open by whoever started it.
TEST(Guardian, HoldsNothingOfNozwsButTheirSocketAndThePort) {
    RealTrain t({"1", "10", "30", "60"}, [] {
        int fd = open("/dev/zero", O_RDONLY); // without O_CLOEXEC: nozw gets it
        dup2(fd, 9);
    });
    ASSERT_TRUE(awaitLines(t.sTrace, 1));
    pid_t pidGuardian = childOf(t.c.pid);
    ASSERT_GT(pidGuardian, 0);
    EXPECT_EQ(getsid(pidGuardian), pidGuardian) << "not in a session of its own";
    std::vector<std::string> vOpen;
    std::string sFd = "/proc/" + std::to_string(pidGuardian) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char achTarget[256] = "";
        ssize_t n = readlink((sFd + std::to_string(fd)).c_str(), achTarget, sizeof achTarget - 1);
        if (n > 0)
            vOpen.push_back(std::string(achTarget, (size_t)n));
    }
    kill(t.c.pid, SIGTERM);
    finish(t.c);
    ASSERT_EQ(vOpen.size(), 5u);
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(vOpen[(size_t)fd], "/dev/null");
    EXPECT_TRUE(vOpen[3].starts_with("socket:")) << vOpen[3];
    EXPECT_EQ(vOpen[4], t.sTrace) << "the trace, kept to be the same file whatever its path does";
}

// --- Closed standard descriptors at launch. ---

TEST(ClosedAtLaunch, StandardInputChangesNothing) {
    RealTrain t({"1", "50", "2", "1"}, [] { close(STDIN_FILENO); });
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(t.shape(2 * kMs, 18 * kMs).nFull, 50u);
}

TEST(ClosedAtLaunch, StandardOutputIsRefusedBeforeThePort) {
    RealTrain t({"1", "50", "2", "1"}, [] { close(STDOUT_FILENO); });
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: standard output: Bad file descriptor\n");
    EXPECT_FALSE(fileExists(t.sTrace));
}

// Descriptor 2 is taken by /dev/null at once: nothing nozw opens later gets it, for the
// real-time notice (real-time denied here) or the guardian to write into.
TEST(ClosedAtLaunch, StandardErrorLeavesTheGuardianAbleToRescue) {
    RealTrain t({"1", "10", "30", "60"}, [] { close(STDERR_FILENO); },
                {std::string("LD_PRELOAD=") + NOZW_FAULT_LIB, "NOZW_FAULT=no_rt"});
    ASSERT_TRUE(t.freezeAt(true));
    char achTarget[64] = "";
    ASSERT_GT(readlink(("/proc/" + std::to_string(t.c.pid) + "/fd/2").c_str(), achTarget,
                       sizeof achTarget - 1),
              0);
    EXPECT_STREQ(achTarget, "/dev/null");
    kill(t.c.pid, SIGKILL);
    finish(t.c);
    ASSERT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 2000));
    std::vector<Edge> v = traceEdges(t.sTrace); // throws on a line that is not the port's
    EXPECT_EQ(v.size(), t.nLines + 1);
    EXPECT_EQ(v.back().uByte, 0u);
}

// --- A stop signal that was ignored when nozw started stays ignored. ---

TEST(Nohup, AHangupDoesNotEndTheRun) {
    RealTrain t({"1", "20", "2", "1"}, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    kill(t.c.pid, SIGHUP);
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(t.shape(2 * kMs, 48 * kMs).nFull, 20u);
}

// --- A port in use. ---

TEST(PortInUse, ASecondNozwOnTheSameTraceIsRefusedAndTheFirstRunsOn) {
    RealTrain t({"1", "1", "2", "60"});
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    ASSERT_TRUE(freeze(t.c.pid)); // its next edge kept off the trace, however long this takes
    RunResult r2 = runNozw({"5", "50", "10", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + t.sTrace});
    EXPECT_EQ(exitCode(r2), 255);
    EXPECT_EQ(r2.sErr, "nozw: sim:" + t.sTrace + ": the trace is held by another nozw\n");
    EXPECT_EQ(r2.sOut, asFileBytes(std::string(kBanner) + summaryText("101", 10, 1, 50)));
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 2u) << "the second run touched the first one's trace";
    EXPECT_EQ(v[0].llNs, 0);
    EXPECT_EQ(v[0].uByte, 1u);
    kill(t.c.pid, SIGTERM);
    kill(t.c.pid, SIGCONT);
    EXPECT_EQ(termSignal(finish(t.c)), SIGTERM);
}

// --- Ctrl-C works at every moment, a stopped terminal (Ctrl-S) included. ---

namespace {

// nozw on a pseudo-terminal whose line discipline takes Ctrl-S and Ctrl-C as a terminal does.
struct TerminalTrain {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    Child c;

    explicit TerminalTrain(const std::vector<std::string> &vArgs) {
        termios stTerm{};
        cfmakeraw(&stTerm);
        stTerm.c_iflag |= IXON; // Ctrl-S stops output, Ctrl-Q starts it
        stTerm.c_lflag |= ISIG; // Ctrl-C is SIGINT to the foreground job
        stTerm.c_cc[VSTOP] = 0x13;
        stTerm.c_cc[VSTART] = 0x11;
        stTerm.c_cc[VINTR] = 0x03;
        int fdMaster = -1;
        c.pid = forkpty(&fdMaster, nullptr, &stTerm, nullptr);
        if (c.pid < 0)
            throw std::runtime_error("forkpty");
        if (c.pid == 0)
            execNozw(vArgs, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
        c.fdOut = fdMaster;
    }

    void type(const char *psz) const {
        if (write(c.fdOut, psz, strlen(psz)) < 0)
            ADD_FAILURE() << "typing: " << strerror(errno);
    }
};

} // namespace

TEST(StoppedTerminal, CtrlCDuringTheTrainEndsItWithThePortAtZero) {
    TerminalTrain t({"1", "1", "2", "60"});
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    t.type("\x13"); // Ctrl-S
    sleepMs(100);
    long long llKill = steadyMs();
    t.type("\x03"); // Ctrl-C
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGINT);
    // One line on standard error, which a stopped terminal holds a second at most.
    EXPECT_LT(r.llEndMs - llKill, 1500) << "the stopped terminal held the end";
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.back().uByte, 0u);
}

TEST(StoppedTerminal, CtrlCAfterTheTrainEndsTheWaitForTheTerminal) {
    TerminalTrain t({"1", "20", "2", "1"});
    ASSERT_TRUE(awaitLines(t.sTrace, 1)); // the summary is out
    t.type("\x13");
    ASSERT_TRUE(awaitLines(t.sTrace, 41, 5000)) << "the train waited for the terminal";
    sleepMs(300); // nozw now waits to write the closing text, as any program would
    long long llKill = steadyMs();
    t.type("\x03");
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGINT);
    EXPECT_LT(r.llEndMs - llKill, 500) << "the train's end is past: Ctrl-C ends nozw at once";
    TrainShape st = trainShape(traceEdges(t.sTrace), 2 * kMs, 48 * kMs);
    EXPECT_EQ(st.nFull, 20u);
    EXPECT_EQ(st.uLast, 0u);
}

// The status line's erase, which a stopped terminal does not take, is never lost: it comes before
// the closing text once the terminal goes on (Ctrl-Q), so that the text stands on a line of its
// own.
TEST(StoppedTerminal, AfterCtrlQTheClosingTextComesAfterTheErase) {
    TerminalTrain t({"1", "20", "2", "1"});
    ASSERT_TRUE(awaitLines(t.sTrace, 1));
    t.type("\x13");
    ASSERT_TRUE(awaitLines(t.sTrace, 41, 5000));
    sleepMs(300); // the train is over; the erase and the closing text wait for the terminal
    t.type("\x11");
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_TRUE(r.sOut.ends_with(std::string("\r\033[K") + kDone))
        << r.sOut.substr(r.sOut.size() - std::min<size_t>(r.sOut.size(), 120));
}

// With the status line running, a stop signal still cuts the train's wait at once: the status
// thread leaves every signal to the train, and the train's end wakes it instead of waiting for
// its next refresh.
TEST(StatusLine, LeavesTheSignalsToTheTrainAndEndsWithIt) {
    TerminalTrain t({"1", "1", "2", "60"});
    ASSERT_TRUE(awaitLines(t.sTrace, 2));
    sleepMs(100); // the status thread is up and drawing
    size_t nBefore = traceLines(t.sTrace).size();
    long long llKill = steadyMs();
    kill(t.c.pid, SIGTERM);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGTERM);
    EXPECT_LT(r.llEndMs - llKill, 500);
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_LE(v.size(), nBefore + 2) << "the train went on after the stop";
    EXPECT_EQ(v.back().uByte, 0u);
}

// In an orphaned process group the kernel discards a suspend signal's stop, since no one could
// continue nozw: it does not stop, and goes on with the train as after fg.
TEST(OrphanedGroup, ASuspendSignalDoesNotStopTheTrainForGood) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    pid_t pidLeader = fork();
    if (pidLeader == 0) {
        // A session of its own, whose group's one other member is nozw: no member's parent is
        // in the session and outside the group, so the group is orphaned.
        setsid();
        pid_t pid = fork();
        if (pid == 0) {
            int fdNull = open("/dev/null", O_WRONLY);
            dup2(fdNull, STDOUT_FILENO);
            execNozw({"1", "10", "30", "2"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
        }
        (void)!write(afd[1], &pid, sizeof pid);
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        _exit(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 100);
    }
    close(afd[1]);
    pid_t pid = -1;
    ASSERT_EQ(read(afd[0], &pid, sizeof pid), (ssize_t)sizeof pid);
    close(afd[0]);
    ASSERT_TRUE(awaitLines(sTrace, 3));
    kill(pid, SIGTSTP);
    int iStatus = -1;
    long long llEnd = steadyMs() + 10000;
    while (waitpid(pidLeader, &iStatus, WNOHANG) == 0 && steadyMs() < llEnd)
        sleepMs(10);
    if (steadyMs() >= llEnd) {
        kill(pid, SIGKILL);
        waitpid(pidLeader, &iStatus, 0);
        FAIL() << "nozw stopped for good";
    }
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "status " << iStatus;
    TrainShape st = trainShape(traceEdges(sTrace), 30 * kMs, 70 * kMs);
    EXPECT_EQ(st.nFull, 20u);
    EXPECT_EQ(st.uLast, 0u);
}

// --- A CPU-bound real-time task at nozw's own priority on the train's CPU. ---

namespace {

int cpuOf(pid_t pid) {
    std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream ss(s.substr(s.rfind(')') + 2));
    std::string sField;
    for (int k = 3; k <= 39 && ss >> sField; ++k)
        if (k == 39)
            return std::stoi(sField);
    return -1;
}

} // namespace

TEST(BusyCpu, AnEqualPriorityTaskDoesNotHoldAPulseOpen) {
    cpu_set_t set;
    sched_param sp{};
    sp.sched_priority = 80;
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2)
        GTEST_SKIP() << "needs two CPUs";
    RealTrain t({"1", "10", "30", "3"});
    ASSERT_TRUE(awaitLines(t.sTrace, 3));
    int iCpu = cpuOf(t.c.pid);
    ASSERT_GE(iCpu, 0);
    pid_t pidHog = fork();
    if (pidHog == 0) {
        // Half a second of a CPU-bound FIFO task where the train runs.
        CPU_ZERO(&set);
        CPU_SET(iCpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0 ||
            sched_setscheduler(0, SCHED_FIFO, &sp) != 0)
            _exit(3);
        alarm(2);
        long long llEnd = steadyMs() + 500;
        while (steadyMs() < llEnd) {
        }
        _exit(0);
    }
    int iHog = 0;
    waitpid(pidHog, &iHog, 0);
    RunResult r = finish(t.c);
    if (WIFEXITED(iHog) && WEXITSTATUS(iHog) == 3)
        GTEST_SKIP() << "no right to real-time scheduling here";
    EXPECT_EQ(exitCode(r), 0);
    std::vector<Edge> v = traceEdges(t.sTrace);
    long long llLongest = 0;
    for (size_t k = 1; k < v.size(); k += 2)
        llLongest = std::max(llLongest, v[k].llNs - v[k - 1].llNs);
    // A pulse held for the hog's half second is the fault; the bench measures the real figure.
    EXPECT_LT(llLongest, 30 * kMs + 100 * kMs);
    EXPECT_EQ(trainShape(v, 30 * kMs, 70 * kMs).nFull, 30u);
}
