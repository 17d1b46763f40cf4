// The bench's lines on the simulated port: the watchdog's wave, the run outputs around the
// pulses, and the stop input, before the start, in a pulse, in a pause, while suspended; and
// what the guardian leaves on them after a death.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

const std::vector<std::string> kArgs = {"5", "50", "10", "1"};

std::vector<BenchChange> changesOf(const std::vector<BenchChange> &v, const std::string &sName) {
    std::vector<BenchChange> vOut;
    for (const BenchChange &st : v)
        if (st.sName == sName)
            vOut.push_back(st);
    return vOut;
}

// Where in the trace the first line of sName (or of the data lines, for "") stands after
// nFrom; v.size() where none does.
size_t indexOf(const std::vector<BenchChange> &v, const std::string &sName, size_t nFrom = 0) {
    for (size_t k = nFrom; k < v.size(); ++k)
        if (v[k].sName == sName)
            return k;
    return v.size();
}

// Waits until the trace holds n data writes; false after iLimitMs.
bool awaitEdges(const std::string &sPath, size_t n, int iLimitMs = 10000) {
    long long llEnd = steadyMs() + iLimitMs;
    while (traceEdges(sPath).size() < n) {
        if (steadyMs() > llEnd)
            return false;
        sleepMs(1);
    }
    return true;
}

void setLevel(const std::string &sPath, const char *psz) {
    std::string sNew = sPath + ".new";
    std::ofstream(sNew) << psz;
    rename(sNew.c_str(), sPath.c_str()); // whole at once: the train never reads half a file
}

// The data lines end at 00, the watchdog (where named) low, and every run output low, set so
// with the data lines already at 0: the injectors close first.
void expectAtRestAfterTheData(const std::vector<BenchChange> &v,
                              const std::vector<std::string> &vOutputs,
                              const std::string &sWatchdog = "") {
    int iData = -1; // the data lines' byte at each point, -1 before the first write
    std::vector<int> vDataAt;
    for (const BenchChange &st : v) {
        if (st.sName.empty())
            iData = st.iLevel;
        vDataAt.push_back(iData);
    }
    ASSERT_EQ(iData, 0) << "the data lines end high, or were never written";
    for (const std::string &sName : vOutputs) {
        size_t nLast = v.size();
        for (size_t k = 0; k < v.size(); ++k)
            if (v[k].sName == sName)
                nLast = k;
        ASSERT_LT(nLast, v.size()) << sName << " never written";
        EXPECT_EQ(v[nLast].iLevel, 0) << sName << " left high";
        // The watchdog may have toggled low in the last pulse and have nothing left to change.
        if (sName != sWatchdog) {
            EXPECT_EQ(vDataAt[nLast], 0) << sName << " rested before the injectors closed";
        }
    }
}

} // namespace

TEST(BenchOutputs, WatchdogAndRunOutputsFrameTheTrainOnTheVirtualClock) {
    ScratchDir dir;
    std::string sPlain = dir.file("plain"), sBench = dir.file("bench");
    RunResult rPlain =
        runNozw(kArgs, {"LC_ALL=C", "NOZW_CLOCK=virtual", "NOZW_PORT=sim:" + sPlain});
    RunResult r =
        runNozw(kArgs, {"LC_ALL=C", "NOZW_CLOCK=virtual", "NOZW_PORT=sim:" + sBench,
                        "NOZW_WATCHDOG=pin17", "NOZW_RUN=sim:pump,pin1", "NOZW_RUN_LEAD=20"});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    EXPECT_EQ(r.sOut, rPlain.sOut);
    EXPECT_EQ(r.sErr, "");

    // The data lines are the plain train's, moved by the lead.
    std::vector<Edge> vPlain = traceEdges(sPlain), vData = traceEdges(sBench);
    ASSERT_EQ(vData.size(), vPlain.size());
    for (size_t k = 0; k < vData.size(); ++k) {
        EXPECT_EQ(vData[k].uByte, vPlain[k].uByte) << "edge " << k;
        EXPECT_EQ(vData[k].llNs, vPlain[k].llNs + 20 * kMs) << "edge " << k;
    }

    std::vector<BenchChange> v = traceAll(sBench);
    ASSERT_GE(v.size(), 3u);
    // The first write is time 0: every output switched on, the watchdog first.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k].llNs, 0) << k;
        EXPECT_EQ(v[k].iLevel, 1) << k;
    }
    EXPECT_EQ(v[0].sName, "pin17");
    EXPECT_EQ(v[1].sName, "pump");
    EXPECT_EQ(v[2].sName, "pin1");
    // 500 Hz by default: a toggle each millisecond, alternating, to the end of the train.
    std::vector<BenchChange> vWatchdog = changesOf(v, "pin17");
    for (size_t k = 1; k + 1 < vWatchdog.size(); ++k) {
        EXPECT_EQ(vWatchdog[k].llNs - vWatchdog[k - 1].llNs, 1 * kMs) << "toggle " << k;
        EXPECT_NE(vWatchdog[k].iLevel, vWatchdog[k - 1].iLevel) << "toggle " << k;
    }
    EXPECT_GE(vWatchdog.size(), (size_t)(vData.back().llNs / kMs)) << "the wave stopped early";
    for (const char *psz : {"pump", "pin1"})
        EXPECT_EQ(changesOf(v, psz).size(), 2u) << psz << ": on once, off once";
    expectAtRestAfterTheData(v, {"pin17", "pump", "pin1"}, "pin17");
}

TEST(BenchOutputs, TheWatchdogKeepsItsFrequency) {
    for (int iHz : {50, 333, 2000}) {
        ScratchDir dir;
        RunResult r =
            runNozw({"1", "10", "30", "1"},
                    {"LC_ALL=C", "NOZW_CLOCK=virtual", "NOZW_PORT=sim:" + dir.file("trace"),
                     "NOZW_WATCHDOG=sim:wd:" + std::to_string(iHz)});
        ASSERT_EQ(exitCode(r), 0) << r.sErr;
        std::vector<BenchChange> vWatchdog = changesOf(traceAll(dir.file("trace")), "wd");
        ASSERT_GE(vWatchdog.size(), 3u) << iHz;
        long long llHalf = 500000000LL / iHz;
        for (size_t k = 1; k + 1 < vWatchdog.size(); ++k)
            ASSERT_EQ(vWatchdog[k].llNs - vWatchdog[k - 1].llNs, llHalf) << iHz << " Hz, " << k;
        // One second's train and its last pause: the wave runs throughout.
        EXPECT_GE(vWatchdog.size(), (size_t)(2 * iHz * 9 / 10)) << iHz;
    }
}

TEST(BenchOutputs, RestWhileSuspendedAndComeBackWithTheirLeadBeforeThePulse) {
    RealTrain t({"1", "1", "30", "60"}, {},
                {"NOZW_WATCHDOG=pin17", "NOZW_RUN=sim:pump", "NOZW_RUN_LEAD=50"});
    ASSERT_TRUE(awaitEdges(t.sTrace, 1)) << "no pulse";
    kill(t.c.pid, SIGTSTP);
    ASSERT_TRUE(awaitStopped(t.c.pid));
    std::vector<BenchChange> vStopped = traceAll(t.sTrace);
    kill(t.c.pid, SIGCONT);
    ASSERT_TRUE(awaitEdges(t.sTrace, 3)) << "the pulse was not given again";
    kill(t.c.pid, SIGTERM);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGTERM);

    // Stopped: the data lines at 0, then every output low.
    ASSERT_FALSE(vStopped.empty());
    expectAtRestAfterTheData(vStopped, {"pin17", "pump"}, "pin17");
    // Continued: the pump on again, its lead, then the pulse.
    std::vector<BenchChange> v = traceAll(t.sTrace);
    size_t nPump = indexOf(v, "pump", vStopped.size());
    size_t nPulse = indexOf(v, "", vStopped.size());
    ASSERT_LT(nPump, nPulse);
    ASSERT_LT(nPulse, v.size());
    EXPECT_EQ(v[nPump].iLevel, 1);
    EXPECT_EQ(v[nPulse].iLevel, 1);
    EXPECT_GE(v[nPulse].llNs - v[nPump].llNs, 50 * kMs);
    EXPECT_EQ(
        changesOf(std::vector<BenchChange>(v.begin() + (long)vStopped.size(), v.end()), "pin17")
            .front()
            .iLevel,
        1)
        << "the watchdog did not start again";
    expectAtRestAfterTheData(v, {"pin17", "pump"}, "pin17");
}

TEST(BenchOutputs, AreSetLowByTheGuardianAfterADeath) {
    RealTrain t({"1", "1", "30", "60"}, {}, {"NOZW_WATCHDOG=pin17", "NOZW_RUN=sim:pump"});
    ASSERT_TRUE(awaitEdges(t.sTrace, 1)) << "no pulse";
    ASSERT_TRUE(freeze(t.c.pid));
    size_t n = traceLines(t.sTrace).size();
    kill(t.c.pid, SIGKILL);
    RunResult r = finish(t.c);
    EXPECT_EQ(termSignal(r), SIGKILL);
    ASSERT_TRUE(awaitLines(t.sTrace, n + 3, 2000)) << "the guardian did not rescue every line";
    sleepMs(100);
    std::vector<BenchChange> v = traceAll(t.sTrace);
    ASSERT_EQ(v.size(), n + 3) << "exactly its three lines";
    EXPECT_EQ(v[n].sName, "");
    EXPECT_EQ(v[n].iLevel, 0);
    EXPECT_EQ(v[n + 1].sName, "pin17");
    EXPECT_EQ(v[n + 2].sName, "pump");
    EXPECT_EQ(v[n + 1].iLevel + v[n + 2].iLevel, 0);
}

// --- The stop input: a file whose first byte is the level on the pin. ---

namespace {

std::string stopMessage(const std::string &sName, unsigned uPulses) {
    return "nozw: the stop button pressed (" + sName +
           "): the run stopped, pulses given: " + std::to_string(uPulses) + ", the port set to 0\n";
}

// What a simulated stop file that is no 0 or 1 adds to the stop's words: why it reads as pressed.
const char *const kNoFile = ": there is no file, and without a file the button counts as pressed";
const char *const kGarbled =
    ": the file holds neither 0 nor 1, and then the button counts as pressed";

// The stop file changes as nozw makes its Nth write to the trace: the trace is "0 pump 1", then
// the first pulse's "01" (write 2), then its "00" (write 3), the watchdog's lines between where
// it is wired. A stop input alone, with no other bench line, has no pump line before the pulse.
struct StopInputCase {
    const char *pszName;
    bool bWatchdog;
    int iPressAt;             // the write after which the file changes
    size_t nEdgesBefore;      // the data writes by then: 1 in the first pulse, 2 in its pause
    const char *pszSense;     // "" or ":low"
    char cPressed;            // what the file then holds; '-': it is removed
    const char *pszMore = ""; // more faults, before the press
    bool bAlone = false;      // no run output: the stop input is the bench's only line
};

void PrintTo(const StopInputCase &c, std::ostream *os) {
    *os << c.pszName;
}

class StopInput : public testing::TestWithParam<StopInputCase> {};

} // namespace

TEST_P(StopInput, EndsTheTrainWithThePortAtZeroAndItsOwnStatus) {
    const StopInputCase &c = GetParam();
    ScratchDir dirStop;
    std::string sStop = dirStop.file("stop"), sReport = dirStop.file("report");
    setLevel(sStop, *c.pszSense != '\0' ? "1" : "0");
    std::vector<std::string> vEnv = {
        std::string("LD_PRELOAD=") + NOZW_FAULT_LIB,
        std::string("NOZW_FAULT=") + c.pszMore + "press:" + std::to_string(c.iPressAt) + ":" +
            c.cPressed + ":" + sStop,
        "NOZW_STOP=sim:" + sStop + c.pszSense, "NOZW_REPORT=" + sReport};
    if (!c.bAlone)
        vEnv.push_back("NOZW_RUN=sim:pump");
    if (c.bWatchdog)
        vEnv.push_back("NOZW_WATCHDOG=sim:wd");
    // 30 ms pulses at 1 Hz: the stop is looked at every few milliseconds within either.
    RealTrain t({"1", "1", "30", "60"}, {}, vEnv);
    RunResult r = finish(t.c, 10000);

    EXPECT_EQ(exitCode(r), 3);
    std::string sNote = c.cPressed == '-' ? kNoFile : c.cPressed == 'x' ? kGarbled : "";
    EXPECT_EQ(r.sErr, stopMessage("sim:" + sStop + sNote, 1));
    // In a pulse, the stop's 0 closes it; in a pause, the stop's 0 follows the pulse's own.
    std::vector<Edge> vData = traceEdges(t.sTrace);
    ASSERT_EQ(vData.size(), c.nEdgesBefore + 1) << "the stop came late or a pulse opened after it";
    EXPECT_EQ(vData[0].uByte, 1u);
    EXPECT_EQ(vData.back().uByte, 0u);
    if (c.nEdgesBefore == 1) {
        EXPECT_LT(vData[1].llNs - vData[0].llNs, 30 * kMs) << "the pulse was not cut";
    }
    std::vector<std::string> vOutputs;
    if (!c.bAlone)
        vOutputs.push_back("pump");
    if (c.bWatchdog)
        vOutputs.push_back("wd");
    expectAtRestAfterTheData(traceAll(t.sTrace), vOutputs, "wd");
    std::string sRecord;
    for (const std::string &s : journalLines(sReport))
        sRecord += s + "\n";
    EXPECT_NE(sRecord.find("\"outcome\":\"the stop button pressed (sim:" + sStop + sNote + ")\""),
              std::string::npos)
        << sRecord;
    EXPECT_NE(sRecord.find("\"status\":3"), std::string::npos) << sRecord;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopInput,
    testing::Values(StopInputCase{"InAPulse", false, 2, 1, "", '1'},
                    StopInputCase{"InAPause", false, 3, 2, "", '1'},
                    StopInputCase{"InAPulseWithTheWatchdog", true, 3, 1, "", '1'},
                    // The pulse's write held up past a look's time: the look right after the edge
                    // sees the press, and counts the pulse given.
                    StopInputCase{"AtThePulsesEdge", false, 2, 1, "", '1', "write_delay:2:5,"},
                    StopInputCase{"ActiveLowInAPulse", false, 2, 1, ":low", '0'},
                    StopInputCase{"FileRemovedInAPulse", false, 2, 1, "", '-'},
                    StopInputCase{"FileGarbledInAPause", false, 3, 2, ":low", 'x'},
                    StopInputCase{"AloneInAPulse", false, 1, 1, "", '1', "", true},
                    StopInputCase{"AloneInAPause", false, 2, 2, "", '1', "", true},
                    StopInputCase{"AloneActiveLowInAPulse", false, 1, 1, ":low", '0', "", true},
                    StopInputCase{"AloneFileRemovedInAPause", false, 2, 2, "", '-', "", true}),
    [](const testing::TestParamInfo<StopInputCase> &info) { return info.param.pszName; });

namespace {

// The opens of files in the folders watched, as another process makes them: how often nozw
// reads a simulated stop input. Opens of folders are not counted. The closes are watched too,
// only so that no two opens in a row are merged into one event.
struct Opens {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::vector<int> vWatches;
    explicit Opens(const std::vector<std::string> &vFolders) {
        for (const std::string &s : vFolders)
            vWatches.push_back(inotify_add_watch(fd, s.c_str(), IN_OPEN | IN_CLOSE_NOWRITE));
    }
    ~Opens() {
        close(fd);
    }
    Opens(const Opens &) = delete;
    Opens &operator=(const Opens &) = delete;
    // The opens come so far, of the folder of watch iWatch (-1: any), waiting iLimitMs at most
    // for the first.
    size_t take(int iWatch = -1, int iLimitMs = 0) {
        size_t n = 0;
        alignas(inotify_event) char ach[4096];
        pollfd pfd{fd, POLLIN, 0};
        for (bool bFirst = true; poll(&pfd, 1, bFirst ? iLimitMs : 0) > 0; bFirst = false)
            for (ssize_t nRead = read(fd, ach, sizeof ach), k = 0; k < nRead;) {
                const auto *p = (const inotify_event *)(ach + k);
                n += (p->mask & (IN_OPEN | IN_ISDIR)) == IN_OPEN &&
                     (iWatch < 0 || p->wd == vWatches[(size_t)iWatch]);
                k += (ssize_t)(sizeof(inotify_event) + p->len);
            }
        return n;
    }
};

void writeLevel(const std::string &sPath, const char *psz) {
    int fd = open(sPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << sPath;
    EXPECT_EQ(write(fd, psz, 1), 1);
    close(fd);
}

} // namespace

// The simulated stop input is read as its file changes, not at intervals, whichever way it
// changes: its path's folder and file are watched, the file through a link too, and a folder
// swapped under the path is watched anew. Up to the press nozw has opened it a few times where a
// look every 2 ms would have opened it fifty.
TEST(StopInput, IsReadAsItsFileChangesWhicheverWay) {
    struct Case {
        const char *pszName;
        const char *pszPath; // under the scratch folder: the stop input
        void (*pfnSetUp)(const ScratchDir &dir);
        void (*pfnPress)(const ScratchDir &dir, Opens &opens);
    };
    const Case kCases[] = {
        {"written in place", "in/stop", [](const ScratchDir &) {},
         [](const ScratchDir &d, Opens &) { writeLevel(d.file("in/stop"), "1"); }},
        {"replaced by a rename", "in/stop", [](const ScratchDir &) {},
         [](const ScratchDir &d, Opens &) { setLevel(d.file("in/stop"), "1"); }},
        {"removed", "in/stop", [](const ScratchDir &) {},
         [](const ScratchDir &d, Opens &) { unlink(d.file("in/stop").c_str()); }},
        {"a link's target written", "in/link",
         [](const ScratchDir &d) { symlink("../out/stop", d.file("in/link").c_str()); },
         [](const ScratchDir &d, Opens &) { writeLevel(d.file("out/stop"), "1"); }},
        {"a link pointed elsewhere", "in/link",
         [](const ScratchDir &d) {
             symlink("../out/stop", d.file("in/link").c_str());
             std::ofstream(d.file("out/pressed")) << "1";
         },
         [](const ScratchDir &d, Opens &) {
             symlink("../out/pressed", d.file("in/link.new").c_str());
             rename(d.file("in/link.new").c_str(), d.file("in/link").c_str());
         }},
        {"its folder renamed away", "in/stop", [](const ScratchDir &) {},
         [](const ScratchDir &d, Opens &) {
             rename(d.file("in").c_str(), d.file("gone").c_str());
         }},
        {"its folder swapped, then the new file written", "in/stop", [](const ScratchDir &) {},
         [](const ScratchDir &d, Opens &opens) {
             // out/ (watch 1) comes to the path at once; once nozw has read its file there, a
             // write into it is one that only a watch set anew sees.
             ASSERT_EQ(renameat2(AT_FDCWD, d.file("in").c_str(), AT_FDCWD, d.file("out").c_str(),
                                 RENAME_EXCHANGE),
                       0);
             ASSERT_GE(opens.take(1, 5000), 1u) << "the file swapped in was not read";
             writeLevel(d.file("in/stop"), "1");
         }},
    };
    for (const Case &c : kCases) {
        ScratchDir dir;
        mkdir(dir.file("in").c_str(), 0700);
        mkdir(dir.file("out").c_str(), 0700);
        std::ofstream(dir.file("in/stop")) << "0";
        std::ofstream(dir.file("out/stop")) << "0";
        c.pfnSetUp(dir);
        Opens opens({dir.file("in"), dir.file("out")});
        std::string sStop = dir.file(c.pszPath);
        RealTrain t({"1", "1", "30", "60"}, {}, {"NOZW_STOP=sim:" + sStop});
        ASSERT_TRUE(awaitEdges(t.sTrace, 2)) << c.pszName;
        sleepMs(100); // into the pause of 970 ms
        // A few looks: at the start, before a pulse late on a busy machine. Fifty at intervals.
        EXPECT_LE(opens.take(), 6u) << c.pszName << ": read at intervals";
        size_t nBefore = traceEdges(t.sTrace).size();
        c.pfnPress(dir, opens);
        RunResult r = finish(t.c, 10000);
        // The stop's 0 at once: after the edges written before the press, at most one that came
        // as it was made, then the 0, and nothing else.
        std::vector<Edge> v = traceEdges(t.sTrace);
        unsigned uPulses = 0;
        for (size_t k = 0; k < v.size(); ++k)
            uPulses += v[k].uByte != 0 && (k == 0 || v[k - 1].uByte == 0);
        EXPECT_EQ(exitCode(r), 3) << c.pszName;
        // A file gone is a press, said as such.
        EXPECT_EQ(r.sErr, stopMessage("sim:" + sStop + (fileExists(sStop) ? "" : kNoFile), uPulses))
            << c.pszName;
        ASSERT_GE(v.size(), nBefore + 1) << c.pszName;
        EXPECT_LE(v.size(), nBefore + 2) << c.pszName << ": the press was seen late";
        EXPECT_EQ(v.back().uByte, 0u) << c.pszName;
    }
}

TEST(StopInput, PressedBeforeTheStartRefusesTheRunWithoutATrace) {
    struct Case {
        const char *pszContent; // nullptr: no file
        const char *pszSense;
    };
    for (Case c : {Case{"1", ""}, Case{nullptr, ""}, Case{"0", ":low"}, Case{"", ""}}) {
        ScratchDir dir;
        std::string sStop = dir.file("stop");
        if (c.pszContent != nullptr)
            std::ofstream(sStop) << c.pszContent;
        RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=sim:" + dir.file("trace"),
                                      "NOZW_STOP=sim:" + sStop + c.pszSense});
        std::string sCase = std::string(c.pszContent ? c.pszContent : "(none)") + c.pszSense;
        EXPECT_EQ(exitCode(r), 255) << sCase;
        std::string sNote = c.pszContent == nullptr ? kNoFile
                            : *c.pszContent == '\0' ? kGarbled
                                                    : "";
        EXPECT_EQ(r.sErr, "nozw: the stop button pressed (sim:" + sStop + sNote +
                              "): the run did not start\n")
            << sCase;
        EXPECT_FALSE(fileExists(dir.file("trace"))) << sCase;
    }
}

TEST(StopInput, PressedWhileSuspendedEndsTheTrainBeforeAnyInjectorOpens) {
    ScratchDir dirStop;
    std::string sStop = dirStop.file("stop");
    setLevel(sStop, "0");
    RealTrain t({"1", "1", "30", "60"}, {}, {"NOZW_STOP=sim:" + sStop, "NOZW_RUN=sim:pump"});
    ASSERT_TRUE(awaitEdges(t.sTrace, 1));
    kill(t.c.pid, SIGTSTP);
    ASSERT_TRUE(awaitStopped(t.c.pid));
    size_t nStopped = traceLines(t.sTrace).size();
    setLevel(sStop, "1");
    kill(t.c.pid, SIGCONT);
    RunResult r = finish(t.c, 10000);

    EXPECT_EQ(exitCode(r), 3);
    EXPECT_EQ(r.sErr, stopMessage("sim:" + sStop, 1));
    std::vector<BenchChange> v = traceAll(t.sTrace);
    for (size_t k = nStopped; k < v.size(); ++k)
        EXPECT_EQ(v[k].iLevel, 0) << "line " << k << " opened something after the resume";
    expectAtRestAfterTheData(v, {"pump"});
}

// Frozen by SIGSTOP in a pause, past the next pulse's time: the stop asked for meanwhile, by the
// stop input or by a signal, acts before that pulse opens anything.
TEST(StopInput, AStopDuringAFreezeActsBeforeTheNextPulseOpens) {
    struct Case {
        const char *pszName;
        int iSignal; // 0: the stop input is pressed
    };
    for (Case c : {Case{"stop input", 0}, Case{"SIGTERM", SIGTERM}}) {
        ScratchDir dirStop;
        std::string sStop = dirStop.file("stop");
        setLevel(sStop, "0");
        // 30 ms pulses every 100 ms: a pause long enough to freeze in however loaded the
        // machine, and a freeze of 250 ms that spans the next pulses' times.
        RealTrain t({"1", "10", "30", "60"}, {}, {"NOZW_STOP=sim:" + sStop});
        ASSERT_TRUE(t.freezeAt(false)) << c.pszName;
        if (c.iSignal != 0)
            kill(t.c.pid, c.iSignal);
        else
            setLevel(sStop, "1");
        sleepMs(250);
        kill(t.c.pid, SIGCONT);
        RunResult r = finish(t.c, 10000);

        if (c.iSignal != 0) {
            EXPECT_EQ(termSignal(r), c.iSignal) << c.pszName;
        } else {
            EXPECT_EQ(exitCode(r), 3) << c.pszName;
            EXPECT_EQ(r.sErr, stopMessage("sim:" + sStop, (unsigned)t.nLines / 2)) << c.pszName;
        }
        std::vector<Edge> v = traceEdges(t.sTrace);
        ASSERT_GE(v.size(), t.nLines) << c.pszName;
        for (size_t k = t.nLines; k < v.size(); ++k)
            EXPECT_EQ(v[k].uByte, 0u) << c.pszName << ": write " << k << " after the freeze";
    }
}

namespace {

// Waits until the process has ended, leaving it to be waited for (and its output read) by
// finish; false after iLimitMs.
bool awaitExit(pid_t pid, int iLimitMs) {
    long long llEnd = steadyMs() + iLimitMs;
    for (;;) {
        siginfo_t si{};
        if (waitid(P_PID, (id_t)pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
            return true;
        if (steadyMs() > llEnd)
            return false;
        sleepMs(5);
    }
}

} // namespace

// Standard output that takes nothing while the train runs: a full pipe nobody reads, a terminal
// stopped by Ctrl-S. Each step's summary waits for it; the train does not. It goes on, and the
// stop input, pressed in step 50's pause, ends it there with the port and the pump at rest, while
// the stream still takes nothing.
TEST(StopInput, ActsWhileStandardOutputTakesNothing) {
    for (bool bTerminal : {false, true}) {
        const char *pszCase = bTerminal ? "terminal stopped by Ctrl-S" : "full pipe";
        ScratchDir dir;
        std::string sStop = dir.file("stop"), sTrace = dir.file("trace"), sProg = dir.file("prog");
        setLevel(sStop, "0");
        {
            std::ofstream f(sProg);
            for (int k = 0; k < 80; ++k)
                f << "1 50 2 count=1\n";
        }
        // Write 1 is the pump's; then each step's rise, fall and closing 0.
        std::vector<std::string> vEnv = {"LC_ALL=C",
                                         "NOZW_PORT=sim:" + sTrace,
                                         "NOZW_STOP=sim:" + sStop,
                                         "NOZW_RUN=sim:pump",
                                         std::string("LD_PRELOAD=") + NOZW_FAULT_LIB,
                                         "NOZW_FAULT=press:150:1:" + sStop,
                                         "ASAN_OPTIONS=verify_asan_link_order=0"};
        Child c;
        if (bTerminal) {
            termios stTerm{};
            cfmakeraw(&stTerm);
            stTerm.c_iflag |= IXON;
            stTerm.c_cc[VSTOP] = 0x13;
            stTerm.c_cc[VSTART] = 0x11;
            c.pid = forkpty(&c.fdOut, nullptr, &stTerm, nullptr);
            ASSERT_GE(c.pid, 0);
            if (c.pid == 0)
                execNozw({"--program", sProg}, vEnv);
            ASSERT_TRUE(awaitLines(sTrace, 1)) << pszCase;
            ASSERT_EQ(write(c.fdOut, "\x13", 1), 1); // Ctrl-S
        } else {
            // A pipe of one page, which the summaries of the steps fill long before step 50.
            c = startNozw({"--program", sProg}, vEnv,
                          [] { fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096); });
        }
        bool bEnded = awaitExit(c.pid, 15000);
        size_t nLines = traceLines(sTrace).size();
        if (bTerminal)
            (void)!write(c.fdOut, "\x11", 1); // Ctrl-Q, for finish to read the rest
        RunResult r = finish(c, 10000);

        EXPECT_TRUE(bEnded) << pszCase << ": held by the stream after " << nLines << " writes";
        EXPECT_EQ(exitCode(r), 3) << pszCase;
        if (!bTerminal) { // a stopped terminal drops the lines after a second
            EXPECT_TRUE(r.sErr.starts_with("nozw: standard output took no texts while the "
                                           "pulses ran: texts not written: "))
                << r.sErr;
            EXPECT_TRUE(r.sErr.ends_with(stopMessage("sim:" + sStop, 50))) << r.sErr;
        }
        std::vector<BenchChange> v = traceAll(sTrace);
        ASSERT_EQ(v.size(), 152u) << pszCase << ": the stop's 0 and the pump's, nothing else";
        EXPECT_EQ(v[150].sName, "") << pszCase;
        EXPECT_EQ(v[150].iLevel, 0) << pszCase;
        expectAtRestAfterTheData(v, {"pump"});
    }
}

// A sequence's pulses are its periods: the stop input pressed after D1's pulse of the first
// period (D0 at 0 ms, D1 at 500 ms) says one pulse was given, as the status line counts them.
TEST(StopInput, InASequenceCountsThePeriodsGiven) {
    ScratchDir dirStop;
    std::string sStop = dirStop.file("stop");
    setLevel(sStop, "0");
    // Writes: 01, 00, 02, 00; the press as D1 closes.
    RealTrain t({"--pattern", "sequence", "3", "1", "30", "60"}, {},
                {"NOZW_STOP=sim:" + sStop, std::string("LD_PRELOAD=") + NOZW_FAULT_LIB,
                 "NOZW_FAULT=press:4:1:" + sStop, "ASAN_OPTIONS=verify_asan_link_order=0"});
    RunResult r = finish(t.c, 10000);
    EXPECT_EQ(exitCode(r), 3);
    EXPECT_EQ(r.sErr, stopMessage("sim:" + sStop, 1));
    std::vector<Edge> v = traceEdges(t.sTrace);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[2].uByte, 2u);
    EXPECT_EQ(v.back().uByte, 0u);
}
