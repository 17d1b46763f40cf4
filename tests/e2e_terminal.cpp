// Standard output on a terminal: the texts in the terminal's character set, line feeds as they
// are, and UTF-8 where the locale's set has no Cyrillic.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <linux/capability.h>
#include <pty.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

// Runs nozw with its standard output and error on a pseudo-terminal that passes bytes unchanged,
// iColumns wide.
// fnInTerminal, where given, runs in the terminal's session leader instead of nozw; it starts
// nozw itself.
RunResult runOnTerminal(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv,
                        unsigned short iColumns = 200,
                        const std::function<void()> &fnInTerminal = {}) {
    termios stTerm{};
    cfmakeraw(&stTerm);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = iColumns;
    int fdMaster = -1;
    pid_t pid = forkpty(&fdMaster, nullptr, &stTerm, &ws);
    if (pid < 0)
        throw std::runtime_error("forkpty");
    if (pid == 0 && fnInTerminal) {
        fnInTerminal();
        _exit(0);
    }
    if (pid == 0)
        execNozw(vArgs, vEnv);
    Child c;
    c.pid = pid;
    c.fdOut = fdMaster;
    return finish(c);
}

struct TerminalCase {
    const char *pszName;
    std::vector<std::string> vEnv; // "@" stands for the scratch directory
    const char *pszCharset;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TerminalCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Terminal : public testing::TestWithParam<TerminalCase> {};

} // namespace

TEST_P(Terminal, WritesTheTextsInTheTerminalsCharacterSet) {
    const TerminalCase &c = GetParam();
    ScratchDir dir;
    std::vector<std::string> vEnv = {"NOZW_PORT=sim:" + dir.file("trace"), "NOZW_CLOCK=virtual"};
    for (std::string s : c.vEnv) {
        if (size_t n = s.find('@'); n != std::string::npos)
            s.replace(n, 1, dir.sPath);
        vEnv.push_back(s);
    }
    bool bKoi8 = std::string(c.pszCharset) == "KOI8-R"; // the one Russian locale here
    if (bKoi8) {
        ASSERT_TRUE(makeRussianLocale(dir.sPath, "KOI8-R"))
            << "localedef could not build ru_RU.KOI8-R";
    }

    RunResult r = runOnTerminal({"3", "50", "2", "0"}, vEnv);
    std::string sUtf8 = std::string(kBanner) + summaryText("11", 2, 0, 50) + kDone;
    EXPECT_EQ(r.sOut, iconvTo(c.pszCharset, sUtf8));
    EXPECT_EQ(exitCode(r), 0);

    r = runOnTerminal({"--help"}, vEnv);
    EXPECT_EQ(r.sOut, iconvTo(c.pszCharset, bKoi8 ? kHelpRussian : kHelpEnglish));
    EXPECT_EQ(exitCode(r), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Terminal,
    testing::Values(TerminalCase{"CLocaleGetsUtf8", {"LC_ALL=C"}, "UTF-8"},
                    TerminalCase{"NoLocaleGetsUtf8", {}, "UTF-8"},
                    TerminalCase{"Utf8Locale", {"LC_ALL=C.UTF-8"}, "UTF-8"},
                    TerminalCase{"Koi8Locale", {"LOCPATH=@", "LC_ALL=ru_RU.KOI8-R"}, "KOI8-R"}),
    [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.pszName; });

namespace {

// The status lines between the summary and the closing text, each without its "\r" and "\e[K";
// empty where the output is not made of status lines alone.
std::vector<std::string> statusLines(const RunResult &r, const std::string &sHead) {
    const std::string sTail = std::string("\r\033[K") + kDone;
    std::vector<std::string> v;
    if (!r.sOut.starts_with(sHead) || !r.sOut.ends_with(sTail)) {
        ADD_FAILURE() << "not the summary, status lines and closing text: " << r.sOut;
        return v;
    }
    std::string s = r.sOut.substr(sHead.size(), r.sOut.size() - sHead.size() - sTail.size());
    for (size_t k = 0; k < s.size();) {
        size_t nEnd = s.find("\033[K", k);
        if (s[k] != '\r' || nEnd == std::string::npos) {
            ADD_FAILURE() << "not a status line at byte " << k << ": " << s.substr(k);
            break;
        }
        v.push_back(s.substr(k + 1, nEnd - k - 1));
        k = nEnd + 3;
    }
    return v;
}

// Starts nozw as a shell starts a job: in a process group of its own, for the caller, the
// terminal's session leader, to hand the terminal to or not.
pid_t startJob(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv) {
    pid_t pidJob = fork();
    if (pidJob == 0) {
        setpgid(0, 0);
        execNozw(vArgs, vEnv);
    }
    setpgid(pidJob, pidJob);
    signal(SIGTTOU, SIG_IGN); // the leader, in the background itself, may hand the terminal over
    return pidJob;
}

} // namespace

// Under Debian's default memory-lock limit (8 MiB, for a user outside the package's limits) nozw
// locks its memory and still has room for the status line's thread: the line is drawn, and
// nothing is said of memory left unlocked. Root keeps to the limit too, without CAP_IPC_LOCK.
TEST(TerminalProgress, IsDrawnUnderDebiansDefaultMemoryLockLimit) {
    ScratchDir dir;
    const std::vector<std::string> vArgs = {"5", "50", "2", "2"};
    const std::vector<std::string> vEnv = {"NOZW_PORT=sim:" + dir.file("trace"), "LC_ALL=C.UTF-8"};
    RunResult r = runOnTerminal(vArgs, vEnv, 200, [&] {
        rlimit rl{8192 * 1024, 8192 * 1024};
        setrlimit(RLIMIT_MEMLOCK, &rl);
        prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
        execNozw(vArgs, vEnv);
    });
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sLacks.find("nozw: memory not locked"), std::string::npos) << r.sLacks;
    std::vector<std::string> v =
        statusLines(r, std::string(kBanner) + summaryText("101", 2, 2, 50));
    EXPECT_GE(v.size(), 1u) << "no status line drawn";
}

// Where its thread cannot be made all the same, nozw says so once, before the first pulse, and the
// run goes on without the line; so does the thread that keeps texts off the train's way.
TEST(TerminalProgress, AThreadThatCannotBeMadeIsSaidAndTheRunGoesOn) {
    ScratchDir dir;
    RunResult r = runOnTerminal({"5", "50", "2", "1"},
                                {"NOZW_PORT=sim:" + dir.file("trace"), "LC_ALL=C.UTF-8",
                                 std::string("LD_PRELOAD=") + NOZW_FAULT_LIB,
                                 "NOZW_FAULT=no_thread", "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sOut,
              std::string(kBanner) + summaryText("101", 2, 1, 50) +
                  "nozw: the texts' writer thread did not start: Resource temporarily "
                  "unavailable: while the port is open, a stopped terminal or a full "
                  "pipe will hold up the pulses\n"
                  "nozw: no status line: its thread could not be made (Resource temporarily "
                  "unavailable): the run goes on without it\n" +
                  kDone);
    EXPECT_EQ(traceEdges(dir.file("trace")).size(), 101u);
}

// On the real clock a terminal also gets the status line on standard error, refreshed while the
// train runs and erased before the closing text. Time gone rounds down, time left rounds up.
TEST(TerminalProgress, ShowsTheTrainAndIsErasedBeforeTheClosingText) {
    ScratchDir dir;
    RunResult r = runOnTerminal({"5", "50", "2", "2"},
                                {"NOZW_PORT=sim:" + dir.file("trace"), "LC_ALL=C.UTF-8"});
    EXPECT_EQ(exitCode(r), 0);
    std::vector<std::string> v =
        statusLines(r, std::string(kBanner) + summaryText("101", 2, 2, 50));
    ASSERT_GE(v.size(), 2u) << "refreshed about once a second over two seconds";
    // Shown from the first pulse on, not before; how many pulses the first line counts depends on
    // how soon a loaded machine runs the thread that draws it.
    EXPECT_FALSE(v[0].find(", pulses 0 of") != std::string::npos) << v[0];
    // What must hold whatever the machine's speed: time gone within the run, pulses within the
    // train, and while pulses are left, time is left. The last pulse's period may still be
    // running when the line is drawn, so every pulse may show with a second left.
    std::regex reLine("Elapsed 0:00:0([0-9]), left 0:00:0([0-2]), pulses ([0-9]{1,3}) of "
                      "100, mask 101");
    for (const std::string &s : v) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, reLine)) << s;
        int iPulses = std::stoi(m[3]);
        EXPECT_LE(iPulses, 100) << s;
        if (iPulses < 100)
            EXPECT_GE(std::stoi(m[2]), 1) << s << ": pulses left but no time left";
        else
            EXPECT_LE(std::stoi(m[2]), 1) << s << ": at most the last period left";
    }
}

// Under 60 columns the compact form keeps what matters most; cut where even that is too wide,
// one column short of the width.
TEST(TerminalProgress, IsCompactOnANarrowTerminalAndCutToItsWidth) {
    for (unsigned short iColumns : {40, 20}) {
        ScratchDir dir;
        RunResult r =
            runOnTerminal({"5", "50", "2", "1"},
                          {"NOZW_PORT=sim:" + dir.file("trace"), "LC_ALL=C.UTF-8"}, iColumns);
        EXPECT_EQ(exitCode(r), 0);
        std::vector<std::string> v =
            statusLines(r, std::string(kBanner) + summaryText("101", 2, 1, 50));
        ASSERT_GE(v.size(), 1u);
        std::regex re(iColumns == 40 ? "Left 0:00:0[01], [0-9]{1,2}/50, mask 101"
                                     : "Left 0:00:0[01], [0-9/,]{1,5}");
        for (const std::string &s : v) {
            EXPECT_TRUE(std::regex_match(s, re)) << s << " at " << iColumns << " columns";
            EXPECT_LT(s.size(), iColumns) << s; // ASCII: a byte a column
        }
    }
}

// A terminal that is not nozw's controlling one (a kiosk's console, 2>/dev/tty2) has no
// background job of nozw's: the line is drawn there.
TEST(TerminalProgress, IsDrawnOnATerminalThatIsNotNozwsOwn) {
    termios stTerm{};
    cfmakeraw(&stTerm);
    winsize ws{24, 200, 0, 0};
    int fdMaster = -1, fdSlave = -1;
    ASSERT_EQ(openpty(&fdMaster, &fdSlave, nullptr, &stTerm, &ws), 0);
    ScratchDir dir;
    Child c = startNozw({"5", "50", "2", "2"},
                        {"NOZW_PORT=sim:" + dir.file("trace"), "LC_ALL=C.UTF-8"}, [&] {
                            dup2(fdSlave, STDERR_FILENO); // opened without becoming its terminal
                            close(fdSlave);
                            close(fdMaster);
                        });
    close(fdSlave);
    close(c.fdErr);
    c.fdErr = fdMaster;
    RunResult r = finish(c);
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_NE(r.sErr.find("\rElapsed 0:00:0"), std::string::npos) << r.sErr;
    EXPECT_TRUE(r.sErr.ends_with("\r\033[K")) << "not erased at the end";
}

// A job in the background draws nothing, where it would write over the shell's prompt; brought
// to the foreground, its line comes back. The job is put in the foreground well after its first
// pulse, so that a line drawn before it shows no time gone.
TEST(TerminalProgress, IsDrawnOnlyInTheForeground) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    std::vector<std::string> vArgs = {"5", "50", "2", "4"};
    std::vector<std::string> vEnv = {"NOZW_PORT=sim:" + sTrace, "LC_ALL=C.UTF-8"};
    RunResult r = runOnTerminal(vArgs, vEnv, 200, [&] {
        pid_t pidJob = startJob(vArgs, vEnv); // not in the terminal's foreground group
        bool bStarted = awaitLines(sTrace, 1);
        usleep(1200000);
        if (bStarted)
            tcsetpgrp(STDIN_FILENO, pidJob);
        int iStatus = 0;
        waitpid(pidJob, &iStatus, 0);
        _exit(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 100);
    });
    EXPECT_EQ(exitCode(r), 0);
    std::vector<std::string> v =
        statusLines(r, std::string(kBanner) + summaryText("101", 2, 4, 50));
    ASSERT_GE(v.size(), 1u) << "no line once in the foreground";
    for (const std::string &s : v)
        EXPECT_FALSE(s.starts_with("Elapsed 0:00:00")) << s << ": drawn in the background";
}

// Ctrl-Z erases the status line before nozw stops, so that the shell's word and prompt come on
// a clean line.
TEST(TerminalProgress, IsErasedWhenTheJobIsSuspended) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    std::vector<std::string> vArgs = {"5", "50", "2", "3"};
    std::vector<std::string> vEnv = {"NOZW_PORT=sim:" + sTrace, "LC_ALL=C.UTF-8"};
    RunResult r = runOnTerminal(vArgs, vEnv, 200, [&] {
        pid_t pidJob = startJob(vArgs, vEnv);
        tcsetpgrp(STDIN_FILENO, pidJob); // in the terminal's foreground
        bool bStarted = awaitLines(sTrace, 1);
        usleep(1500000); // a line drawn, and refreshed
        kill(pidJob, SIGTSTP);
        int iStatus = 0;
        bool bStopped =
            bStarted && waitpid(pidJob, &iStatus, WUNTRACED) == pidJob && WIFSTOPPED(iStatus);
        (void)!write(STDOUT_FILENO, "<stopped>", 9);
        kill(pidJob, SIGCONT);
        waitpid(pidJob, &iStatus, 0);
        _exit(bStopped && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 100);
    });
    EXPECT_EQ(exitCode(r), 0);
    size_t n = r.sOut.find("<stopped>");
    ASSERT_NE(n, std::string::npos);
    std::string sBefore = r.sOut.substr(0, n);
    EXPECT_NE(sBefore.find("Elapsed"), std::string::npos) << "no line drawn before the suspension";
    EXPECT_TRUE(sBefore.ends_with("\r\033[K")) << "the status line left standing";
}
