// A stop signal during the train on the real clock: the wait is cut short, the port is left at
// 0, and the process ends through the same signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "support.h"

namespace {

// Waits, without a time limit of its own, until the trace holds n lines.
void awaitLines(const std::string &sTrace, size_t n) {
    while (traceLines(sTrace).size() < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class StopSignal : public testing::TestWithParam<int> {};

} // namespace

TEST_P(StopSignal, CutsTheWaitShortAndLeavesThePortAtZero) {
    const int iSignal = GetParam();
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    // 1 Hz: after the first pulse comes a wait of 998 ms, which the signal must cut short.
    Child c = startNozw({"1", "1", "2", "60"}, {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace});
    awaitLines(sTrace, 2);
    kill(c.pid, iSignal);
    RunResult r = finish(c);

    EXPECT_EQ(termSignal(r), iSignal);
    EXPECT_EQ(r.sOut, asFileBytes(std::string(kBanner) + kFreq + summaryText("1", 2, 60, 1)));
    EXPECT_EQ(r.sErr, std::string("nozw: работа прервана сигналом SIG") + sigabbrev_np(iSignal) +
                          ", порт сброшен в 0\n");
    std::vector<std::string> v = traceLines(sTrace);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "0 01");
    EXPECT_EQ(v[1].substr(v[1].find(' ')), " 00");
    long long llLast = std::stoll(v[2]);
    EXPECT_EQ(v[2].substr(v[2].find(' ')), " 00");
    EXPECT_LT(llLast, 1000000000LL) << "the final 0 waited for the next deadline";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });
