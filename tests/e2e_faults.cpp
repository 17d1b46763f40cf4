// What the machine can do to nozw and its guardian: calls that fail, descriptor and file-size
// limits, a PID namespace, a guardian that is stopped or killed at the wrong moment, a FIFO as
// the trace, a hold-up at the very write. Each case asserts on the trace: the port's bytes and,
// through the fault shim, the moments they reached the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace {

std::string faults(const std::string &sFaults) {
    return "NOZW_FAULT=" + sFaults;
}

const std::string kShim = std::string("LD_PRELOAD=") + NOZW_FAULT_LIB;

std::vector<long long> landings(const std::string &sLog) {
    std::vector<long long> v;
    for (const std::string &s : traceLines(sLog))
        v.push_back(std::stoll(s));
    return v;
}

// The process's state letter from /proc (R, S, T, Z, ...), or 0 where it has gone.
char stateOf(pid_t pid) {
    std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t n = s.rfind(')');
    return n == std::string::npos || n + 2 >= s.size() ? 0 : s[n + 2];
}

bool awaitGone(pid_t pid, int iLimitMs = 5000) {
    long long llEnd = steadyMs() + iLimitMs;
    while (stateOf(pid) != 0 && stateOf(pid) != 'Z') {
        if (steadyMs() > llEnd)
            return false;
        sleepMs(1);
    }
    return true;
}

} // namespace

// --- The guardian's start: a step that fails refuses the run before anything is written. ---

// The reason is the failing call's own, as the guardian saw it.
TEST(GuardianStart, AFailingStepRefusesTheRunWithThePortUntouched) {
    struct Case {
        const char *pszFault, *pszReason;
    };
    for (const Case &c : {Case{"child_dup2", "Bad file descriptor"},
                          Case{"child_nofile:4", "Too many open files"}}) {
        RealTrain t({"255", "10", "30", "1"}, {}, {kShim, faults(c.pszFault)});
        RunResult r = finish(t.c);
        EXPECT_EQ(exitCode(r), 255) << c.pszFault;
        EXPECT_EQ(r.sErr, "nozw: sim:" + t.sTrace +
                              ": the port's guardian did not start: " + c.pszReason + "\n");
        EXPECT_EQ(readFile(t.sTrace), "") << c.pszFault << ": the port was written after a refusal";
    }
    // The default port, not yet looked for, is named by its address.
    RunResult r = runNozw({"255", "10", "30", "1"}, {"LC_ALL=C", kShim, faults("child_dup2"),
                                                     "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(
        withoutNoRealtime(r.sErr),
        "nozw: parallel port 0x378: the port's guardian did not start: Bad file descriptor\n");
}

// Without close_range every other descriptor is closed one by one: nozw's end of the socket is
// not left in the guardian, which would then never see nozw die.
TEST(GuardianStart, WithoutCloseRangeAKillStillLeavesThePortAtZero) {
    RealTrain t({"1", "10", "30", "60"}, {}, {kShim, faults("close_range")});
    ASSERT_TRUE(t.freezeAt(true));
    kill(t.c.pid, SIGKILL);
    finish(t.c);
    ASSERT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 3000)) << "no rescue: the guardian sleeps on";
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_EQ(v.size(), t.nLines + 1);
    EXPECT_EQ(v.back().uByte, 0u);
}

// At every descriptor limit a run either goes whole or is refused with nothing written: never a
// byte of the guardian's handshake on the port's descriptor. At the lowest limits the dynamic
// loader may not open the program's libraries: then nozw never ran.
TEST(GuardianStart, EveryDescriptorLimitGivesAWholeRunOrNone) {
    for (rlim_t n = 4; n <= 12; ++n) {
        ScratchDir dir;
        std::string sTrace = dir.file("trace"), sErr = dir.file("err");
        Child c = startNozw({"255", "50", "2", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace}, [&] {
            int fd = open(sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd,
                 STDERR_FILENO); // a file, not the terminal nor a pipe: no descriptor of its own
            close(fd);
            rlimit rl{n, n};
            setrlimit(RLIMIT_NOFILE, &rl);
        });
        RunResult r = finish(c);
        std::vector<Edge> v = traceEdges(sTrace); // throws on a line that is not the port's
        if (exitCode(r) == 127 &&
            readFile(sErr).find("error while loading shared libraries") != std::string::npos) {
            EXPECT_TRUE(v.empty());
        } else if (exitCode(r) == 0) {
            EXPECT_EQ(v.size(), 101u) << "limit " << n;
            EXPECT_EQ(withoutNoRealtime(readFile(sErr)), "") << "limit " << n;
        } else {
            EXPECT_EQ(exitCode(r), 255) << "limit " << n;
            EXPECT_TRUE(v.empty()) << "limit " << n << ": written after a refusal";
            EXPECT_NE(readFile(sErr), "") << "limit " << n << ": refused without a word";
        }
    }
}

// --- A guardian that is stopped, or killed while nozw is. ---

namespace {

// Stops the guardian of a train that has begun; its pid, or -1.
pid_t stopGuardian(const RealTrain &t) {
    pid_t pid = awaitLines(t.sTrace, 1) ? childOf(t.c.pid) : -1;
    if (pid > 0)
        kill(pid, SIGSTOP);
    return pid;
}

} // namespace

TEST(StoppedGuardian, ACompletedRunStillEndsAndSucceeds) {
    RealTrain t({"1", "50", "2", "1"});
    pid_t pidGuardian = stopGuardian(t);
    ASSERT_GT(pidGuardian, 0);
    RunResult r = finish(t.c, 10000);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    EXPECT_TRUE(awaitGone(pidGuardian)) << "the stopped guardian was left behind";
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_EQ(v.size(), 101u);
    EXPECT_EQ(v.back().uByte, 0u);
}

// A stop signal while nozw waits for a stopped guardian still ends nozw, by that signal.
TEST(StoppedGuardian, AStopSignalDuringTheWaitEndsNozwByIt) {
    RealTrain t({"1", "50", "2", "1"});
    ASSERT_GT(stopGuardian(t), 0);
    ASSERT_TRUE(awaitLines(t.sTrace, 101, 10000)); // the train is over; the wait has begun
    ASSERT_NE(stateOf(t.c.pid), 'Z') << "ended before the signal could be sent";
    kill(t.c.pid, SIGTERM);
    RunResult r = finish(t.c, 10000);
    EXPECT_EQ(termSignal(r), SIGTERM);
    EXPECT_EQ(traceEdges(t.sTrace).back().uByte, 0u);
}

TEST(KilledGuardian, WhileNozwIsSuspendedNoInjectorOpensAgain) {
    RealTrain t({"1", "10", "30", "60"});
    ASSERT_TRUE(t.freezeAt(true));
    kill(t.c.pid, SIGCONT);
    pid_t pidGuardian = childOf(t.c.pid);
    ASSERT_GT(pidGuardian, 0);
    kill(t.c.pid, SIGTSTP);
    ASSERT_TRUE(awaitStopped(t.c.pid));
    size_t nSuspended = traceLines(t.sTrace).size(); // the suspension's 0 is the last
    kill(pidGuardian, SIGKILL);
    ASSERT_TRUE(awaitGone(pidGuardian));
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: the port's guardian has ended: the run stopped, the port set to 0\n");
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_GE(v.size(), nSuspended);
    for (size_t k = nSuspended - 1; k < v.size(); ++k)
        EXPECT_EQ(v[k].uByte, 0u) << "line " << k << ": opened with no guardian";
}

// --- Ctrl-Z followed at once by a continue: the continue is never lost. ---

TEST(SuspendRace, AContinueRightAfterASuspendNeverLeavesNozwStopped) {
    RealTrain t({"1", "10", "30", "2"});
    ASSERT_TRUE(awaitLines(t.sTrace, 1));
    // The continue comes 0 to 58 us after the suspend: across the moments at which nozw takes
    // the suspend in, writes its 0 and stops itself.
    for (int k = 0; k < 30 && stateOf(t.c.pid) != 'Z' && stateOf(t.c.pid) != 0; ++k) {
        kill(t.c.pid, SIGTSTP);
        auto tpAt = std::chrono::steady_clock::now() + std::chrono::microseconds(2 * k);
        while (std::chrono::steady_clock::now() < tpAt) {
        }
        kill(t.c.pid, SIGCONT);
        // Continued, it may not be stopped a moment later, nor stay so.
        sleepMs(5);
        long long llEnd = steadyMs() + 300;
        while (stateOf(t.c.pid) == 'T' && steadyMs() < llEnd)
            sleepMs(1);
        bool bStuck = stateOf(t.c.pid) == 'T';
        if (bStuck)
            kill(t.c.pid, SIGCONT);
        ASSERT_FALSE(bStuck) << "pair " << k << ": stopped after its continue";
        sleepMs(20);
    }
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    // (A pulse cut and continued at once is given again a moment after its cut: that gap is no
    // pause of the train's.)
    TrainShape st = t.shape(30 * kMs, 70 * kMs);
    EXPECT_EQ(st.nFull, 20u) << "every pulse given in full";
    EXPECT_EQ(st.uLast, 0u);
}

// --- Its name: "killall nozw" and "pkill nozw" end nozw and leave its guardian to rescue. ---

TEST(GuardianName, PkillOfNozwLeavesTheGuardianToRescue) {
    RealTrain t({"1", "10", "30", "60"});
    ASSERT_TRUE(t.freezeAt(true));
    pid_t pidGuardian = childOf(t.c.pid);
    ASSERT_GT(pidGuardian, 0);
    EXPECT_EQ(readFile("/proc/" + std::to_string(pidGuardian) + "/comm"), "port-guardian\n");
    // Only this test's processes: nozw, a child of the test, and the guardian, a child of nozw.
    std::string sCmd =
        "pkill -9 -P " + std::to_string(getpid()) + "," + std::to_string(t.c.pid) + " nozw";
    EXPECT_EQ(system(sCmd.c_str()), 0) << "pkill found no nozw";
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGKILL);
    ASSERT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 3000)) << "the guardian was killed too";
    EXPECT_EQ(traceEdges(t.sTrace).back().uByte, 0u);
}

// --- In any PID namespace but the machine's own, the end of the namespace's first process ends
// nozw and its guardian together: refused, as the first process or under a shell, whether or
// not /proc was mounted for the namespace. ---

TEST(PidNamespace, AnyButTheMachinesOwnIsRefusedBeforeThePortIsOpened) {
    if (geteuid() != 0 || system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
        GTEST_SKIP() << "no PID namespace to be had here";
    const char *pszBinary = getenv("NOZW_TEST_BINARY");
    const std::string sNozw = std::string(pszBinary ? pszBinary : NOZW_BINARY) + " 255 10 30 60";
    const std::string kWhy =
        "nozw: nozw runs in a PID namespace of its own (in a container): when its first process "
        "ends, the kernel ends nozw and the port's guardian alike without setting the port to 0; "
        "run nozw on the machine itself, outside the container\n";
    for (const std::string &sHow :
         {std::string("unshare --pid --fork ") + sNozw,
          "unshare --pid --fork --mount-proc sh -c '" + sNozw + "; exit $?'",
          "unshare --pid --fork sh -c '" + sNozw + "; exit $?'"}) {
        ScratchDir dir;
        std::string sTrace = dir.file("trace");
        int iStatus = -1;
        std::string sErr = shellOutput(
            "cd / && LC_ALL=C NOZW_PORT=sim:" + sTrace + " " + sHow + " 2>&1 >/dev/null", iStatus);
        EXPECT_EQ(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, 255) << sHow;
        EXPECT_EQ(sErr, kWhy) << sHow;
        EXPECT_FALSE(fileExists(sTrace)) << sHow << ": the port was opened";
    }
}

// With a watchdog wired, its circuit closes the injectors whatever dies: the run goes on, and
// says so once.
TEST(PidNamespace, IsRunInWithAWatchdogAndSaidSo) {
    if (geteuid() != 0 || system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
        GTEST_SKIP() << "no PID namespace to be had here";
    const char *pszBinary = getenv("NOZW_TEST_BINARY");
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    int iStatus = -1;
    std::string sErr = shellOutput(
        "cd / && LC_ALL=C NOZW_PORT=sim:" + sTrace + " NOZW_WATCHDOG=pin17 unshare --pid --fork " +
            (pszBinary ? pszBinary : NOZW_BINARY) + " 1 50 10 1 2>&1 >/dev/null",
        iStatus);
    EXPECT_EQ(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, 0);
    EXPECT_EQ(sErr, "nozw: nozw runs in a PID namespace of its own (in a container): the port's "
                    "guardian may die with it; the watchdog's circuit will close the injectors "
                    "then (NOZW_WATCHDOG=pin17)\n");
    std::vector<Edge> v = traceEdges(sTrace);
    EXPECT_EQ(v.size(), 101u);
    std::vector<BenchChange> vAll = traceAll(sTrace);
    EXPECT_GT(std::count_if(vAll.begin(), vAll.end(),
                            [](const BenchChange &st) { return st.sName == "pin17"; }),
              100)
        << "no watchdog";
}

// --- The namespace is known only from the kernel's own procfs: a /proc that something else
// made, or a link mounted over, could name the machine's namespace from inside a container. ---

namespace {

const char kSanitizerOptions[] = "detect_leaks=0:verify_asan_link_order=0:log_path=$D/sanitizer";

// Runs the shell commands sSetUp as root in a mount and a PID namespace of their own, then nozw
// there as the namespace's first process, with sEnv besides the port's; D is the scratch folder,
// HOSTPID this test, SH the shell as the machine's /proc numbers it. Gives nozw's standard error
// (the set-up's too, should it fail) and its wait status. The sanitizer, which needs /proc for
// itself, says what it misses in a file of its own and looks for no leaks; an error of its would
// still show in the status.
std::string inNamespaces(const ScratchDir &dir, const std::string &sSetUp, const std::string &sEnv,
                         int &iStatus) {
    const char *pszBinary = getenv("NOZW_TEST_BINARY");
    std::ofstream(dir.file("script"))
        << "set -e\nSH=$(cut -d' ' -f4 /proc/self/stat)\nNOZW="
        << (pszBinary ? pszBinary : NOZW_BINARY) << "\n"
        << sSetUp << "\nexec env LC_ALL=C NOZW_CONFIG= NOZW_PORT=sim:$D/trace ASAN_OPTIONS="
        << kSanitizerOptions << " " << sEnv << " $NOZW 1 10 30 1\n";
    return shellOutput("cd / && D=" + dir.sPath + " HOSTPID=" + std::to_string(getpid()) +
                           " unshare --mount --pid --fork sh " + dir.file("script") +
                           " 2>&1 >/dev/null",
                       iStatus);
}

// The sanitizer reads its options from /proc/self/environ and its name from /proc/self/exe: in
// a /proc of the test's making, a file and a link of those names give them. nozw reads neither.
const std::string kSanitizerEnviron = std::string("mkdir -p /proc/self; printf 'ASAN_OPTIONS=") +
                                      kSanitizerOptions +
                                      "\\000' >/proc/self/environ; ln -s $NOZW /proc/self/exe; ";

} // namespace

TEST(ForgedProc, IsRefusedWithItsReasonBeforeThePortIsOpened) {
    if (geteuid() != 0 || system("unshare --pid --fork --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root, for a mount and a PID namespace";
    const std::string kNotProc = "/proc is not the kernel's proc file system";
    const std::string kOver = "something else is mounted over /proc/self/ns/pid";
    // A folder whose pid links to the namespace of this test, the machine's.
    const std::string kHostLink = "mkdir $D/host $D/fake; mount --bind /proc $D/host; "
                                  "ln -s $D/host/$HOSTPID/ns/pid $D/fake/pid; ";
    struct Case {
        const char *pszName;
        std::string sSetUp, sWhy;
        bool bWithoutOpenat2; // caught on a kernel without openat2 too
        bool bSanitized;      // the sanitizer can run there
    };
    for (const Case &c : {
             Case{"a tmpfs whose link names the machine's namespace",
                  kHostLink + "mount -t tmpfs none /proc; " + kSanitizerEnviron +
                      "ln -s $D/fake /proc/self/ns",
                  kNotProc, true, true},
             Case{"a tmpfs", "mount -t tmpfs none /proc; " + kSanitizerEnviron, kNotProc, true,
                  true},
             Case{"an empty folder",
                  "mkdir $D/empty; mount --bind $D/empty /proc; " +
                      std::string(sanitized() ? kSanitizerEnviron : ""),
                  kNotProc, true, true},
             Case{"nothing mounted", "umount -l /proc", kNotProc, true, false},
             Case{"a folder over the process's links",
                  kHostLink + "mount --bind $D/fake /proc/$SH/ns", kOver, true, true},
             Case{"another process's links over its own",
                  "mount --bind /proc/$HOSTPID/ns /proc/$SH/ns", kOver, false, true},
         }) {
        for (bool bOpenat2 : {true, false}) {
            if ((!bOpenat2 && !c.bWithoutOpenat2) || (sanitized() && !c.bSanitized))
                continue;
            ScratchDir dir;
            int iStatus = -1;
            std::string sErr = inNamespaces(
                dir, c.sSetUp, bOpenat2 ? "" : kShim + " " + faults("no_openat2"), iStatus);
            std::string sCase = std::string(c.pszName) + (bOpenat2 ? "" : ", without openat2");
            EXPECT_EQ(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, 255) << sCase;
            EXPECT_EQ(sErr, "nozw: the PID namespace cannot be told: " + c.sWhy +
                                "; without it the port's guardian promises nothing\n")
                << sCase;
            EXPECT_FALSE(fileExists(dir.file("trace"))) << sCase << ": the port was opened";
        }
    }
}

// A watchdog's circuit guards the run all the same: it goes on, saying why it might need to.
TEST(ForgedProc, IsRunOnWithAWatchdogAndSaidSo) {
    if (geteuid() != 0 || system("unshare --pid --fork --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root, for a mount and a PID namespace";
    ScratchDir dir;
    int iStatus = -1;
    std::string sErr = inNamespaces(dir, "mount -t tmpfs none /proc; " + kSanitizerEnviron,
                                    "NOZW_WATCHDOG=pin17", iStatus);
    EXPECT_EQ(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, 0);
    EXPECT_EQ(
        sErr,
        "nozw: the PID namespace cannot be told (/proc is not the kernel's proc file system): "
        "the port's guardian may not outlive nozw; the watchdog's circuit will close "
        "the injectors then (NOZW_WATCHDOG=pin17)\n");
    EXPECT_EQ(traceEdges(dir.file("trace")).size(), 21u);
}

// Without openat2 (before Linux 5.6) the machine's own /proc still shows its namespace.
TEST(ForgedProc, TheMachinesOwnIsTrustedWithoutOpenat2) {
    RealTrain t({"1", "50", "2", "1"}, {}, {kShim, faults("no_openat2")});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(traceEdges(t.sTrace).size(), 101u);
}

// --- Writes that fail, or are held up at the very write. ---

// The 0 after a failed write fails too: the guardian is not released, and gives the port its 0
// once nozw has gone.
TEST(FailingWrite, LeavesTheGuardianToTryTheZeroAgain) {
    RealTrain t({"1", "10", "30", "60"}, {}, {kShim, faults("write_fail:4")});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: sim:" + t.sTrace + ": writing to the port: Input/output error\n" +
                          "nozw: sim:" + t.sTrace +
                          ": 0 could not be written to the port: Input/output error\n");
    ASSERT_TRUE(awaitLines(t.sTrace, 4, 3000)) << "no rescue";
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_EQ(v.size(), 4u) << "three of nozw's, one of the guardian's";
    EXPECT_EQ(v[2].uByte, 1u);
    EXPECT_EQ(v.back().uByte, 0u);
}

// A rising edge held up 60 ms on its way to the port: the pulse it opens still lasts its 30 ms
// from the moment the port took it, and so does every interval after it.
// The first write held up too: time 0 is when it is on the port, so the first pulse is whole.
TEST(HeldUpWrite, MovesTheRestOfTheTrainFromWhenThePortTookTheEdge) {
    for (int iWrite : {1, 5}) {
        ScratchDir dirLog;
        std::string sLog = dirLog.file("landed");
        RealTrain t({"1", "10", "30", "1"}, {},
                    {kShim, faults("write_delay:" + std::to_string(iWrite) + ":60"),
                     "NOZW_FAULT_LOG=" + sLog});
        RunResult r = finish(t.c);
        EXPECT_EQ(exitCode(r), 0);
        std::vector<long long> v = landings(sLog);
        ASSERT_EQ(v.size(), 21u) << "ten pulses and the final 0";
        for (size_t k = 1; k + 1 < v.size(); ++k) {
            long long llAsked = (k % 2 == 1 ? 30 : 70) * kMs;
            EXPECT_GE(v[k] - v[k - 1], llAsked - kMs / 10)
                << "write " << iWrite << " held up: interval " << k
                << " came out short: " << (v[k] - v[k - 1]) / 1000 << " us";
        }
    }
}

// A Ctrl-Z's cut is judged by when it was made, not by when its write returned: a cut whose
// write is held up past the pulse's end still left the pulse short, and it is given again.
TEST(HeldUpWrite, ACutHeldPastThePulsesEndIsStillGivenAgain) {
    RealTrain t({"1", "10", "30", "1"}, {}, {kShim, faults("write_delay:2:60")});
    ASSERT_TRUE(awaitLines(t.sTrace, 1));
    kill(t.c.pid, SIGTSTP); // inside the first pulse's 30 ms; its cut is write 2, held 60 ms
    ASSERT_TRUE(awaitStopped(t.c.pid)) << "nozw did not stop itself";
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    TrainShape st = t.shape(30 * kMs, 70 * kMs);
    EXPECT_EQ(st.nFull, 10u) << "every pulse given in full";
    EXPECT_EQ(st.uLast, 0u);
}

// No edge comes before its time: each is written once its deadline has passed, and no deadline
// lies before the schedule's, whatever the machine's delays.
TEST(RealClock, NoEdgeComesBeforeItsScheduledTime) {
    RealTrain t({"1", "50", "4", "1"});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 101u);
    for (size_t k = 0; k < v.size(); ++k) {
        long long llDue = (long long)(k / 2) * 20 * kMs + (k % 2 == 1 ? 4 * kMs : 0);
        EXPECT_GE(v[k].llNs, llDue)
            << "edge " << k << " came " << (llDue - v[k].llNs) / 1000 << " us early";
    }
}

// A stop signal in the train's last moments (here during its final write) still ends the run by
// that signal, with the port at 0.
TEST(HeldUpWrite, AStopInTheTrainsLastMomentsEndsItByThatSignal) {
    RealTrain t({"1", "50", "2", "1"}, {}, {kShim, faults("write_delay:101:2000")});
    ASSERT_TRUE(awaitLines(t.sTrace, 100, 10000));
    sleepMs(100); // within the 2 s that the final write is held, however loaded the machine
    kill(t.c.pid, SIGTERM);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGTERM);
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_EQ(v.size(), 101u);
    EXPECT_EQ(v.back().uByte, 0u);
}

// --- The file-size limit: a trace that could not take every line is refused before the first
// write; one that can is whole, the guardian's line included, even where the hard limit is the
// soft one and the guardian cannot raise its own. ---

TEST(FileSizeLimit, ATraceThatWouldNotFitIsRefusedBeforeTheFirstWrite) {
    for (rlim_t uHard : {(rlim_t)200, RLIM_INFINITY}) {
        RealTrain t({"1", "10", "30", "60"}, [=] {
            rlimit rl{200, uHard};
            setrlimit(RLIMIT_FSIZE, &rl);
        });
        RunResult r = finish(t.c);
        EXPECT_EQ(exitCode(r), 255);
        EXPECT_EQ(r.sErr, "nozw: sim:" + t.sTrace +
                              ": a trace of up to 19232 bytes will not fit the file size limit "
                              "(ulimit -f): 200 bytes\n");
        EXPECT_EQ(readFile(t.sTrace), "") << "written after a refusal";
    }
}

// The room a run asks for is its schedule's: a sequence writes each injector's edges, and a
// watchdog toggles through a wait for however long the operator takes.
TEST(FileSizeLimit, ASequenceOrAWaitWithAWatchdogThatWouldNotFitIsRefusedBeforeTheFirstWrite) {
    ScratchDir dir;
    std::string sProg = dir.file("prog");
    std::ofstream(sProg) << "wait go\n1 10 30 count=1\n";
    struct Case {
        const char *pszName;
        std::vector<std::string> vArgs, vEnv;
        rlim_t uLimit;
        bool bTerminal; // a wait needs one on standard input
    };
    for (const Case &c :
         {Case{"sequence", {"--pattern", "sequence", "7", "50", "2", "1"}, {}, 3000, false},
          Case{"wait", {"--program", sProg}, {"NOZW_WATCHDOG=sim:wd"}, 1 << 20, true}}) {
        std::string sTrace = dir.file(std::string("trace-") + c.pszName);
        std::vector<std::string> vEnv = {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace};
        vEnv.insert(vEnv.end(), c.vEnv.begin(), c.vEnv.end());
        rlim_t uLimit = c.uLimit;
        auto fnLimit = [uLimit] {
            rlimit rl{uLimit, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &rl);
        };
        Child ch;
        if (c.bTerminal) {
            termios stTerm{};
            cfmakeraw(&stTerm);
            ch.pid = forkpty(&ch.fdOut, nullptr, &stTerm, nullptr);
            ASSERT_GE(ch.pid, 0);
            if (ch.pid == 0) {
                fnLimit();
                execNozw(c.vArgs, vEnv);
            }
        } else {
            ch = startNozw(c.vArgs, vEnv, fnLimit);
        }
        RunResult r = finish(ch);
        EXPECT_EQ(exitCode(r), 255) << c.pszName;
        std::string sAll = r.sOut + r.sErr;
        std::string sWant = "nozw: sim:" + sTrace + ": a trace of up to ";
        EXPECT_NE(sAll.find(sWant), std::string::npos) << c.pszName << ": " << sAll;
        EXPECT_NE(sAll.find(" bytes will not fit the file size limit (ulimit -f): " +
                            std::to_string(c.uLimit) + " bytes"),
                  std::string::npos)
            << c.pszName << ": " << sAll;
        EXPECT_EQ(readFile(sTrace), "") << c.pszName << ": written after a refusal";
    }
}

TEST(FileSizeLimit, WhereTheTraceFitsAKillStillEndsItAtZero) {
    RealTrain t({"1", "10", "30", "2"}, [] {
        rlimit rl{1024, 1024}; // 42 lines of at most 14 bytes
        setrlimit(RLIMIT_FSIZE, &rl);
    });
    ASSERT_TRUE(t.freezeAt(true));
    kill(t.c.pid, SIGKILL);
    finish(t.c);
    ASSERT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 3000)) << "no rescue";
    EXPECT_EQ(traceEdges(t.sTrace).back().uByte, 0u);
}

// --- The trace as the guardian keeps it: the file nozw opened, whatever its path does later. ---

TEST(KeptTrace, AReplacedTraceGetsTheRescueInTheFileNozwWrote) {
    RealTrain t({"1", "10", "30", "60"});
    ASSERT_TRUE(t.freezeAt(true));
    std::string sOld = t.dir.file("trace.old");
    ASSERT_EQ(rename(t.sTrace.c_str(), sOld.c_str()), 0);
    close(open(t.sTrace.c_str(), O_WRONLY | O_CREAT, 0644)); // another file under its name
    kill(t.c.pid, SIGKILL);
    finish(t.c);
    ASSERT_TRUE(awaitLines(sOld, t.nLines + 1, 3000)) << "no rescue in the trace nozw wrote";
    EXPECT_EQ(traceEdges(sOld).back().uByte, 0u);
    EXPECT_EQ(readFile(t.sTrace), "") << "the rescue went to whatever had the trace's name";
}

// --- Signals, children and waits the machine can spoil. ---

TEST(SignalMask, AFailingCallRefusesTheRunBeforeThePortIsOpened) {
    RealTrain t({"255", "10", "30", "1"}, {}, {kShim, faults("sigprocmask")});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: the stop signals: Invalid argument\n");
    EXPECT_FALSE(fileExists(t.sTrace)) << "the port was opened";
}

// A guardian that cannot be reaped even once killed (a frozen cgroup, a debugger) holds the end
// of a run two seconds at most; the run then fails, saying so, with the port at 0.
TEST(UnreapableGuardian, EndsTheRunWithinItsBoundAndSaysSo) {
    RealTrain t({"1", "50", "2", "1"}, {}, {kShim, faults("waitpid_hold")});
    RunResult r = finish(t.c, 15000);
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_TRUE(r.sErr.starts_with("nozw: the port's guardian (pid ") &&
                r.sErr.ends_with(") does not end even after SIGKILL: something holds it (a "
                                 "frozen process group, a debugger)\n"))
        << r.sErr;
    std::vector<Edge> v = traceEdges(t.sTrace);
    EXPECT_EQ(v.size(), 101u);
    EXPECT_EQ(v.back().uByte, 0u);
}

// SIGCHLD ignored by the parent (trap '' CHLD) would have the kernel reap the guardian unseen:
// nozw waits for it in vain, then signals a pid that is no longer its own.
TEST(IgnoredSigchld, TheGuardianIsStillWaitedForAndNeverSignalled) {
    ScratchDir dirLog;
    std::string sKills = dirLog.file("kills");
    RealTrain t({"1", "50", "2", "1"}, [] { signal(SIGCHLD, SIG_IGN); },
                {kShim, "NOZW_FAULT_KILLS=" + sKills});
    RunResult r = finish(t.c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(readFile(sKills), "") << "signals sent";
}

// A stop signal while the run starts up ends it by that signal, saying nothing of a port that
// the train never wrote.
TEST(StartUp, AStopSignalSaysNothingOfAPortNeverWritten) {
    RealTrain t({"1", "10", "30", "60"}, {}, {kShim, faults("fork_delay:1500")});
    std::string sOut;
    long long llEnd = steadyMs() + 10000;
    while (sOut.find("Hz, = ") == std::string::npos && steadyMs() < llEnd) {
        pollfd pfd{t.c.fdOut, POLLIN, 0};
        char ach[4096];
        ssize_t n = poll(&pfd, 1, 100) > 0 ? read(t.c.fdOut, ach, sizeof ach) : 0;
        if (n > 0)
            sOut.append(ach, (size_t)n);
    }
    ASSERT_NE(sOut.find("Hz, = "), std::string::npos) << "no summary";
    sleepMs(300); // within the guardian's delayed start
    kill(t.c.pid, SIGTERM);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGTERM);
    EXPECT_EQ(r.sErr, "nozw: the run was ended by signal SIGTERM\n");
    EXPECT_EQ(readFile(t.sTrace), "");
}

TEST(FifoChip, IsRefusedAtOnceWithoutWaitingForAWriter) {
    ScratchDir dir;
    std::string sFifo = dir.file("chip");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    RunResult r = runNozw({"1", "10", "30", "1"}, {"LC_ALL=C", "NOZW_PORT=gpio:" + sFifo + ":0"});
    // (A blocking open would still wait here, for the test's time limit.)
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: gpio:" + sFifo + ": this is no GPIO chip\n");
}

// --- Direct I/O only at an address that /proc/ioports shows as a parallel port's. The port
// access itself is the shim's, which refuses it: no test writes to a real I/O address. ---

TEST(DirectIoProof, OnlyARangeTheKernelNamesParportGetsAsFarAsThePort) {
#if !defined(__x86_64__) && !defined(__i386__)
    GTEST_SKIP() << "no port I/O on this architecture";
#endif
    ScratchDir dir;
    std::string sRoot = dir.file("root"), sUser = dir.file("user");
    std::ofstream(sRoot) << "0000-0cf7 : PCI Bus 0000:00\n  0378-037a : parport0\n"
                            "0cf8-0cff : PCI conf1\n";
    std::ofstream(sUser) << "0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n"
                            "0000-0000 : PCI conf1\n";
    const std::string kUnproven = ": no way to make sure a parallel port is at this address\n";
    struct Case {
        std::string sIoports, sAddress, sWhy;
    };
    for (const Case &c :
         {Case{"-", "0x378", "/proc/ioports: No such file or directory" + kUnproven},
          Case{sUser, "0x378",
               "/proc/ioports shows no addresses (only root sees them)" + kUnproven},
          Case{sRoot, "0xcf9", "this address is taken not by a parallel port but by PCI conf1\n"},
          Case{sRoot, "0x3bc",
               "the kernel knows no parallel port at this address (/proc/ioports)\n"},
          Case{sRoot, "0x377",
               "only some of the registers at this address are a parallel port's (parport0)\n"},
          Case{sRoot, "0x378", "ioperm: Operation not permitted\n"}}) {
        RunResult r =
            runNozw({"1", "10", "30", "0"}, {"LC_ALL=C", "NOZW_PORT=io:" + c.sAddress, kShim,
                                             faults("ioperm,ioports:" + c.sIoports),
                                             "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(exitCode(r), 255) << c.sAddress;
        EXPECT_EQ(r.sErr, "nozw: io:" + c.sAddress + ": " + c.sWhy) << c.sIoports;
    }
}

// --- A trace's path that another user controls: nothing is written through it. ---

TEST(TracePath, ASymbolicLinkIsNeverFollowed) {
    ScratchDir dir;
    std::string sTarget = dir.file("target"), sLink = dir.file("trace");
    close(open(sTarget.c_str(), O_WRONLY | O_CREAT, 0600));
    { std::ofstream(sTarget) << "keep\n"; }
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    RunResult r = runNozw({"1", "10", "30", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sLink});
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr,
              "nozw: sim:" + sLink +
                  ": a trace is not opened through a symbolic link: name the file itself\n");
    EXPECT_EQ(readFile(sTarget), "keep\n");
}

TEST(TracePath, AnotherUsersFileInASharedFolderIsNotWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file another user's";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.sPath.c_str(), 01777), 0); // as /tmp is
    std::string sTrace = dir.file("trace");
    { std::ofstream(sTrace) << "theirs\n"; }
    ASSERT_EQ(chown(sTrace.c_str(), 65533, 65533), 0);
    RunResult r = runNozw({"1", "10", "30", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: sim:" + sTrace +
                          ": the trace belongs to another user (uid 65533) in a shared folder: "
                          "it is not written\n");
    EXPECT_EQ(readFile(sTrace), "theirs\n");
}

namespace {

// The layout of a report's path, in the scratch folder d beside d/real.
struct LinkCase {
    const char *pszName;
    bool bRoot; // needs root, to make a link or a folder another user's
    std::function<void(const std::string &d)> fnLayOut;
    std::string sReport; // '@' for the scratch folder
    std::string sLink;   // the link refused, or "" where none is
    std::string sWhy;    // "" where the report is written, in d/real
};

void PrintTo(const LinkCase &c, std::ostream *os) {
    *os << c.pszName;
}

class ReportPath : public testing::TestWithParam<LinkCase> {};

void makeFolder(const std::string &sPath, mode_t uMode, uid_t uid = (uid_t)-1) {
    mkdir(sPath.c_str(), 0700);
    chmod(sPath.c_str(), uMode); // past the umask
    if (uid != (uid_t)-1)
        (void)!chown(sPath.c_str(), uid, uid);
}

void makeLink(const std::string &sTarget, const std::string &sPath, uid_t uid = (uid_t)-1) {
    (void)!symlink(sTarget.c_str(), sPath.c_str());
    if (uid != (uid_t)-1)
        (void)!lchown(sPath.c_str(), uid, uid);
}

const std::string kReplaceable = " is a symbolic link where another user may swap it: the "
                                 "report is not written through it\n";

} // namespace

// A report's folders may be reached through symbolic links only where no other user can change
// them: the link root's or the user's own, in a folder no other user may write to, or in a sticky
// one of theirs. Nothing is written through any other, and the port is not opened.
TEST_P(ReportPath, AFolderThatIsALinkIsFollowedOnlyWhereNoOtherUserCanChangeIt) {
    const LinkCase &c = GetParam();
    if (c.bRoot && geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a link or a folder another user's";
    ScratchDir dir;
    makeFolder(dir.file("real"), 0755);
    c.fnLayOut(dir.sPath);
    std::string sReport = filledIn(c.sReport, '@', dir.sPath);
    RunResult r = runNozw({"--report", sReport, "1", "50", "2", "1"},
                          {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual"});
    std::string sWritten = readFile(dir.file("real/r.jsonl"));
    if (c.sWhy.empty()) {
        EXPECT_EQ(exitCode(r), 0);
        EXPECT_EQ(r.sErr, "");
        EXPECT_TRUE(sWritten.starts_with("{") && sWritten.ends_with("}\n")) << sWritten;
        return;
    }
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr,
              "nozw: " + sReport + ": " +
                  (c.sLink.empty() ? "" : "the folder " + filledIn(c.sLink, '@', dir.sPath)) +
                  c.sWhy);
    EXPECT_EQ(sWritten, "") << "written through the link";
    EXPECT_FALSE(fileExists(dir.file("trace"))) << "the port was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportPath,
    testing::Values(
        LinkCase{"OwnLink", false, [](const std::string &d) { makeLink("real", d + "/link"); },
                 "@/link/r.jsonl", "", ""},
        LinkCase{"OwnLinksInAChainWithDotDot", false,
                 [](const std::string &d) {
                     makeFolder(d + "/sub", 0755);
                     makeLink("../real", d + "/sub/up");
                     makeLink("sub/up/", d + "/link");
                 },
                 "@/link/r.jsonl", "", ""},
        LinkCase{"OwnLinkToAnAbsolutePath", false,
                 [](const std::string &d) { makeLink(d + "/real", d + "/link"); }, "@/link/r.jsonl",
                 "", ""},
        LinkCase{"OwnLinkInOwnStickyFolderAllMayWrite", false,
                 [](const std::string &d) {
                     makeFolder(d + "/shared", 01777);
                     makeLink("../real", d + "/shared/link");
                 },
                 "@/shared/link/r.jsonl", "", ""},
        LinkCase{"LinkInAFolderAllMayWrite", false,
                 [](const std::string &d) {
                     makeFolder(d + "/open", 0777);
                     makeLink("../real", d + "/open/link");
                 },
                 "@/open/link/r.jsonl", "@/open/link", kReplaceable},
        LinkCase{"LinkInAFolderItsGroupMayWrite", false,
                 [](const std::string &d) {
                     makeFolder(d + "/group", 0775);
                     makeLink("../real", d + "/group/link");
                 },
                 "@/group/link/r.jsonl", "@/group/link", kReplaceable},
        LinkCase{"SuchALinkFurtherOnTheWay", false,
                 [](const std::string &d) {
                     makeFolder(d + "/open", 0777);
                     makeLink("../real", d + "/open/link");
                     makeLink("open/link", d + "/link");
                 },
                 "@/link/r.jsonl", "@/open/link", kReplaceable},
        LinkCase{"TheFileItselfALink", false,
                 [](const std::string &d) { makeLink("real/r.jsonl", d + "/r.jsonl"); },
                 "@/r.jsonl", "",
                 "the report is not written through a symbolic link: name the file itself\n"},
        LinkCase{"AnotherUsersLink", true,
                 [](const std::string &d) { makeLink("real", d + "/link", 65533); },
                 "@/link/r.jsonl", "@/link",
                 " is another user's symbolic link (uid 65533): the report is not written "
                 "through it\n"},
        LinkCase{"OwnLinkInAnotherUsersStickyFolder", true,
                 [](const std::string &d) {
                     makeFolder(d + "/theirs", 01777, 65533);
                     makeLink("../real", d + "/theirs/link");
                 },
                 "@/theirs/link/r.jsonl", "@/theirs/link", kReplaceable}),
    [](const testing::TestParamInfo<LinkCase> &info) { return info.param.pszName; });

// A FIFO as the report: without a reader the open would wait before the port, for ever.
TEST(ReportFifo, WithoutAReaderIsRefusedAtOnce) {
    ScratchDir dir;
    std::string sFifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    RunResult r = runNozw({"--report", sFifo, "1", "50", "2", "1"},
                          {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual"});
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: " + sFifo + ": the report's pipe has no reader\n");
    EXPECT_FALSE(fileExists(dir.file("trace")));
}

// The guardian's word to the system log reads no time zone: one that TZ points at a FIFO with no
// writer would hold it for ever.
TEST(GuardianLog, ATimeZoneThatNeverAnswersDoesNotHoldTheGuardian) {
    ScratchDir dir;
    std::string sFifo = dir.file("zone");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    RealTrain t({"1", "10", "30", "60"}, {}, {"TZ=:" + sFifo});
    ASSERT_TRUE(t.freezeAt(true));
    pid_t pidGuardian = childOf(t.c.pid);
    ASSERT_GT(pidGuardian, 0);
    kill(t.c.pid, SIGKILL);
    finish(t.c);
    EXPECT_TRUE(awaitLines(t.sTrace, t.nLines + 1, 3000));
    bool bGone = awaitGone(pidGuardian, 3000);
    if (!bGone)
        kill(pidGuardian, SIGKILL);
    EXPECT_TRUE(bGone) << "the guardian hangs after its rescue";
}

// --- A FIFO as the trace. ---

TEST(FifoTrace, WithoutAReaderIsRefusedAtOnce) {
    ScratchDir dir;
    std::string sFifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    long long llStart = steadyMs();
    RunResult r = runNozw({"5", "50", "10", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sFifo});
    EXPECT_LT(r.llEndMs - llStart, 5000) << "waited for a reader";
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr, "nozw: sim:" + sFifo + ": the trace's pipe has no reader\n");
}

TEST(FifoTrace, WithAReaderGetsTheWholeTrain) {
    ScratchDir dir;
    std::string sFifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    int fdRead = open(sFifo.c_str(), O_RDONLY | O_NONBLOCK);
    int fdWrite = open(sFifo.c_str(), O_WRONLY); // so that the reader sees no end before nozw's
    ASSERT_GE(fdRead, 0);
    ASSERT_GE(fdWrite, 0);
    fcntl(fdRead, F_SETFL, 0);
    std::string sTrace;
    // The reader starts after the fork: a thread starting up as the process forks can leave the
    // child holding its allocator's lock, and the child would never reach the exec.
    Child c = startNozw({"5", "50", "10", "1"},
                        {"LC_ALL=C", "NOZW_PORT=sim:" + sFifo, "NOZW_CLOCK=virtual"});
    std::thread reader([&] {
        char ach[4096];
        for (ssize_t n; (n = read(fdRead, ach, sizeof ach)) > 0;)
            sTrace.append(ach, (size_t)n);
    });
    RunResult r = finish(c);
    close(fdWrite);
    reader.join();
    close(fdRead);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(sTrace, expectedTrace(5, 50, 10, 1));
}

// --- The journal: each run's line whole or not at all, whatever the disk does. ---

namespace {

std::vector<std::string> virtualPort(const std::string &sTrace) {
    return {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace, "NOZW_CLOCK=virtual"};
}

// The journal's lines, each parsed: a line that is no whole JSON object throws.
std::vector<nlohmann::json> journal(const std::string &sPath) {
    std::vector<nlohmann::json> v;
    for (const std::string &s : traceLines(sPath))
        v.push_back(nlohmann::json::parse(s));
    return v;
}

const std::string kShimAsan = "ASAN_OPTIONS=verify_asan_link_order=0";

} // namespace

// The disk fills up within the line, or before it: the line is said not written once the port
// is at 0, nothing of it stays, and the next run's line follows the lines before it, whole. So
// too where another process holds the journal's lock, and the line goes in without it.
TEST(FullJournal, ALineWrittenOnlyInPartIsTakenBack) {
    struct Case {
        long nRoom;       // bytes the disk still takes
        bool bLineBefore; // a run's line already in the journal
        bool bLockHeld;   // by another process, all along
    };
    for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{200, true, false},
                          Case{200, false, false}, Case{200, true, true}}) {
        ScratchDir dir;
        std::string sReport = dir.file("r.jsonl"), sTrace = dir.file("trace");
        std::vector<std::string> vEnv = virtualPort(sTrace);
        if (c.bLineBefore) {
            ASSERT_EQ(exitCode(runNozw({"--report", sReport, "1", "50", "2", "1"}, vEnv)), 0);
        }
        close(open(sReport.c_str(), O_WRONLY | O_CREAT, 0644));
        int fdLock = c.bLockHeld ? open(sReport.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.bLockHeld) {
            ASSERT_EQ(flock(fdLock, LOCK_EX), 0);
        }
        std::string sBefore = readFile(sReport);
        std::vector<std::string> vFull = vEnv;
        vFull.insert(vFull.end(),
                     {kShim, faults("full:" + std::to_string(c.nRoom) + ":" + sReport), kShimAsan});
        RunResult r = runNozw({"--report", sReport, "5", "50", "10", "1"}, vFull);
        if (fdLock >= 0)
            close(fdLock);
        EXPECT_EQ(exitCode(r), 255) << c.nRoom;
        EXPECT_EQ(r.sErr,
                  "nozw: " + sReport + ": the report is not written: No space left on device\n");
        EXPECT_EQ(readFile(sTrace), expectedTrace(5, 50, 10, 1)) << "the port not at 0";
        EXPECT_EQ(readFile(sReport), sBefore) << c.nRoom << ": part of the line left";

        ASSERT_EQ(exitCode(runNozw({"--report", sReport, "3", "50", "2", "1"}, vEnv)), 0);
        std::string sAll = readFile(sReport);
        EXPECT_TRUE(sAll.starts_with(sBefore) && sAll.ends_with("}\n")) << sAll;
        std::vector<nlohmann::json> v;
        ASSERT_NO_THROW(v = journal(sReport)) << sAll;
        ASSERT_EQ(v.size(), c.bLineBefore ? 2u : 1u) << sAll;
        EXPECT_EQ(v.back()["args"],
                  nlohmann::json::array({"--report", sReport, "3", "50", "2", "1"}));
        EXPECT_GT(v.back().dump().size(), 200u) << "a line that fits the room tests nothing";
    }
}

// The same on a real filesystem that is full: a tmpfs of its own, in a mount namespace of the
// test's, the journal's last page 100 bytes short of full.
TEST(FullJournal, OnAFullFilesystemTheLineIsTakenBack) {
    if (geteuid() != 0 || system("unshare --mount --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root, to mount a filesystem of its own";
    const char *pszBinary = getenv("NOZW_TEST_BINARY");
    const std::string sNozw = pszBinary != nullptr ? pszBinary : NOZW_BINARY;
    ScratchDir dir;
    std::string sMount = dir.file("full"), sBefore = dir.file("before");
    ASSERT_EQ(mkdir(sMount.c_str(), 0755), 0);
    std::string sLine = "{\"pad\":\"" + std::string(4096 - 100 - 11, 'x') + "\"}\n";
    ASSERT_EQ(sLine.size(), 4096u - 100);
    std::ofstream(sBefore) << sLine;
    std::string sEnv = "LC_ALL=C NOZW_PORT=sim:" + dir.file("trace") + " NOZW_CLOCK=virtual ";
    std::string sScript = dir.file("script");
    std::ofstream(sScript) << "mount -t tmpfs -o size=64k nozw-test " << sMount << " || exit 99\n"
                           << "cp " << sBefore << " " << sMount << "/r.jsonl\n"
                           << "dd if=/dev/zero of=" << sMount << "/fill bs=4096 2>/dev/null\n"
                           << sEnv << sNozw << " --report " << sMount
                           << "/r.jsonl 5 50 10 1 >/dev/null 2>&1; echo $?\n"
                           << "cp " << sMount << "/r.jsonl " << dir.file("after") << "\n"
                           << "rm " << sMount << "/fill\n"
                           << sEnv << sNozw << " --report " << sMount
                           << "/r.jsonl 3 50 2 1 >/dev/null 2>&1; echo $?\n"
                           << "cp " << sMount << "/r.jsonl " << dir.file("final") << "\n";
    int iStatus = -1;
    std::string sOut = shellOutput("unshare --mount --propagation private sh " + sScript, iStatus);
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << sOut;
    EXPECT_EQ(sOut, "255\n0\n") << "the full disk's run fails, the next succeeds";
    EXPECT_EQ(readFile(dir.file("after")), sLine) << "part of the line left";
    std::string sFinal = readFile(dir.file("final"));
    EXPECT_TRUE(sFinal.starts_with(sLine)) << sFinal;
    std::vector<nlohmann::json> v;
    ASSERT_NO_THROW(v = journal(dir.file("final"))) << sFinal;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1]["args"],
              nlohmann::json::array({"--report", sMount + "/r.jsonl", "3", "50", "2", "1"}));
}

// The line is appended under the journal's lock, so that two runs ending at once never mix:
// another opening of the file finds it locked at the very write.
TEST(JournalLock, TheLineIsWrittenUnderIt) {
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl"), sLocks = dir.file("locks");
    std::vector<std::string> vEnv = virtualPort(dir.file("trace"));
    vEnv.insert(vEnv.end(), {kShim, "NOZW_FAULT_LOCKS=" + sLocks, kShimAsan});
    RunResult r = runNozw({"--report", sReport, "1", "50", "2", "1"}, vEnv);
    EXPECT_EQ(exitCode(r), 0);
    std::vector<std::string> vWrites;
    for (const std::string &s : traceLines(sLocks))
        if (s.starts_with(sReport + " "))
            vWrites.push_back(s);
    EXPECT_EQ(vWrites, std::vector<std::string>{sReport + " 1"});
    EXPECT_EQ(journal(sReport).size(), 1u);
}

// Anyone who may read the journal may take its lock: one held for ever delays the record a
// moment at most and keeps nothing out.
TEST(JournalLock, HeldByAnotherProcessKeepsNoLineOut) {
    ScratchDir dir;
    std::string sReport = dir.file("r.jsonl");
    close(open(sReport.c_str(), O_WRONLY | O_CREAT, 0644));
    int fd = open(sReport.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    RunResult r = runNozw({"--report", sReport, "1", "50", "2", "1"}, virtualPort(dir.file("t")));
    close(fd);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    std::vector<nlohmann::json> v = journal(sReport);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["outcome"], "done");
}
