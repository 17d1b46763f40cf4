// What a handler cannot catch: the guardian sets the port to 0 when nozw dies without doing so.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string byteOf(const std::string &sLine) {
    return sLine.substr(sLine.find(' ') + 1);
}

// A 1 Hz train of 30 ms pulses, stopped (SIGSTOP) while its port is in the wanted state, so that
// the kill lands there for certain.
struct FrozenTrain {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    Child c;
    size_t nLines = 0; // in the trace when stopped

    // Rising edges are the odd-numbered lines ("0 01"), falling ones the even ("30000000 00").
    // A stop that comes too late for a pulse waits for the next one.
    explicit FrozenTrain(bool bHigh) {
        // The sanitizer's own SIGSEGV report would delay the death it is here to show.
        c = startNozw({"1", "1", "30", "60"},
                      {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace, "ASAN_OPTIONS=handle_segv=0"});
        for (nLines = bHigh ? 1 : 2; nLines <= 8; nLines += 2) {
            while (traceLines(sTrace).size() < nLines)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            kill(c.pid, SIGSTOP);
            waitpid(c.pid, nullptr, WUNTRACED);
            if (traceLines(sTrace).size() == nLines)
                return;
            kill(c.pid, SIGCONT);
        }
        ADD_FAILURE() << "could not stop the train in the wanted state";
    }

    // Kills it and returns how long the trace took to gain the guardian's line.
    std::chrono::milliseconds killAndAwaitZero(int iSignal, RunResult &r) {
        auto tKill = Clock::now();
        kill(c.pid, iSignal);
        kill(c.pid, SIGCONT);
        while (traceLines(sTrace).size() == nLines &&
               Clock::now() - tKill < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tKill);
        r = finish(c);
        return ms;
    }
};

struct KillCase {
    const char *pszName;
    bool bHigh;
    int iSignal;
};

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.pszName;
}

class HardDeath : public testing::TestWithParam<KillCase> {};

} // namespace

TEST_P(HardDeath, LeavesThePortAtZeroWithin100Ms) {
    const KillCase &k = GetParam();
    FrozenTrain t(k.bHigh);
    RunResult r;
    auto ms = t.killAndAwaitZero(k.iSignal, r);

    EXPECT_EQ(termSignal(r), k.iSignal) << "wait status " << r.iStatus;
    std::vector<std::string> v = traceLines(t.sTrace);
    ASSERT_EQ(v.size(), t.nLines + 1);
    EXPECT_EQ(byteOf(v[t.nLines - 1]), k.bHigh ? "01" : "00");
    EXPECT_EQ(byteOf(v.back()), "00");
    EXPECT_LE(ms.count(), 100);
    EXPECT_NE(r.sErr.find("nozw: сторож: nozw завершилась, не сбросив порт; sim:" + t.sTrace +
                          " сброшен в 0\n"),
              std::string::npos)
        << r.sErr;
}

INSTANTIATE_TEST_SUITE_P(Table, HardDeath,
                         testing::Values(KillCase{"Kill9WhileHigh", true, SIGKILL},
                                         KillCase{"Kill9WhileLow", false, SIGKILL},
                                         KillCase{"SegfaultWhileHigh", true, SIGSEGV}),
                         [](const testing::TestParamInfo<KillCase> &info) {
                             return info.param.pszName;
                         });

TEST(Guardian, AnOrderlyEndLeavesExactlyOneFinalZero) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    RunResult r = runNozw({"1", "50", "2", "1"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
    // Both pipes are at their end only once the guardian, which holds standard error, is gone.
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(r.sErr, "");
    std::vector<std::string> v = traceLines(sTrace);
    ASSERT_EQ(v.size(), 101u);
    for (size_t k = 0; k < v.size(); ++k)
        EXPECT_EQ(byteOf(v[k]), k % 2 == 0 && k < 100 ? "01" : "00") << "line " << k;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(traceLines(sTrace).size(), 101u) << "a line came after the end";
}

TEST(Guardian, CtrlCOnTheProcessGroupIsHandledByNozwAlone) {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    Child c = startNozw({"1", "1", "30", "60"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
    while (traceLines(sTrace).size() < 1)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(-c.pid, SIGINT); // as the terminal sends it: to nozw and its guardian alike
    RunResult r = finish(c);
    EXPECT_EQ(termSignal(r), SIGINT);
    std::vector<std::string> v = traceLines(sTrace);
    ASSERT_GE(v.size(), 2u);
    ASSERT_LE(v.size(), 3u);
    EXPECT_EQ(byteOf(v.back()), "00");
    EXPECT_EQ(r.sErr, "nozw: работа прервана сигналом SIGINT, порт сброшен в 0\n");
}
