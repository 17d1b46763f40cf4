// Edge timing of nozw, as an injector feels it, beside the machine's own floor and a plain
// relative-sleep loop, in the manner of cyclictest. Each train runs on the real clock with the
// simulated port; every pulse in its trace is held to the pulse length and every period (rise to
// rise) to 1000 div f ms. While it runs, a tight clock-reading loop on a CPU that nozw is kept off
// measures how late the machine itself lets an edge come that is due at a random instant.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <pthread.h>
#include <pty.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Train {
    unsigned uFreq, uLength;
    bool bSequence = false; // eight injectors in turn within each period (no baseline for it)
};
// 400 Hz with 2 ms pulses, no pause between them, is refused now: 1 ms pulses and pauses there.
const Train kTrains[] = {{50, 10}, {200, 4}, {400, 1}, {200, 4, true}};

struct Variant {
    std::string sLabel, sPath;
    bool bWatchdog = false; // the same nozw with a watchdog on the simulated port, at 500 Hz
};
const double kWatchdogHz = 500;

struct Options {
    unsigned uSeconds = 30;
    bool bLoad = false;
    bool bNoRt = false;
    bool bPlot = true;
    bool bTwin = false;
    bool bWakeups = false;  // only the wake-up lateness of plain sleeps
    bool bScale = false;    // only the virtual clock's cost per edge, beside stdio's
    bool bMatch = false;    // only the time --match takes over a workshop's journal
    bool bStopOnly = false; // only the stop input's reaction
    bool bWatchdog = true;  // each nozw also with a watchdog, side by side
    int iPty = 0; // 1: standard error on a pseudo-terminal; 2: and its output stopped (Ctrl-S)
    std::string sOut = "build/bench-out";
    std::string sTraces; // tmpfs where there is one: a file system's stalls are no port's
    std::vector<Variant> vNozw;
    std::string sBaseline = "build/release/nozw-baseline";
    std::string sPlanBaseline = "build/release/nozw-planbaseline";
};

// Each edge's lateness against the schedule, in microseconds.
struct Figures {
    double dP50 = 0, dP99 = 0, dP999 = 0, dWorst = 0;
    double dLast = 0;         // the last edge against the schedule's last: the stalls' sum
    double dMedianPeriod = 0; // rise to rise, signed: a loop's own cost shows here as drift
    size_t nCut = 0;          // pulses shorter than asked by more than 0.1 ms
    double dCpu = 0;          // percent of one core
    bool bRt = false;
    size_t nEdges = 0;
    std::vector<double> vLate;
    // The watchdog's wave, where there is one: toggles a second over two, and its longest gap.
    size_t nToggles = 0;
    double dWatchdogHz = 0;
    double dLongestGapPeriods = 0;
};

struct Floor {
    double dP99 = 0, dP999 = 0, dWorst = 0;
    std::vector<double> vLate;
};

[[noreturn]] void die(const std::string &s) {
    fprintf(stderr, "nozw-bench: %s\n", s.c_str());
    exit(1);
}

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Keeps the calling thread or process to one CPU.
void pinTo(int iCpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(iCpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double percentile(const std::vector<double> &vSorted, double dQ) {
    if (vSorted.empty())
        return 0;
    size_t n = (size_t)std::ceil(dQ * (double)vSorted.size());
    return vSorted[std::min(vSorted.size() - 1, n == 0 ? 0 : n - 1)];
}

// The scheduling policy of a running process, from field 41 of /proc/PID/stat.
bool runsRealtime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = s.rfind(')');
    if (n == std::string::npos)
        return false;
    std::istringstream ss(s.substr(n + 2));
    std::string sField;
    for (int k = 3; k <= 41 && ss >> sField; ++k)
        if (k == 41)
            return sField == "1" || sField == "2"; // SCHED_FIFO or SCHED_RR
    return false;
}

// The machine's floor: a loop that does nothing but read the clock, on a CPU of its own, and
// notes how late it sees each of a stream of deadlines at random instants (50 us to 2 ms apart).
class FloorLoop {
  public:
    explicit FloorLoop(int iCpu) {
        thread_ = std::thread([this, iCpu] {
            pinTo(iCpu);
            std::mt19937_64 rng(42);
            std::uniform_int_distribution<long long> gap(50000, 2000000);
            vLate_.reserve(1 << 20);
            while (!bStop_.load(std::memory_order_relaxed)) {
                long long llDue = nowNs() + gap(rng), llNow;
                while ((llNow = nowNs()) < llDue) {
                }
                vLate_.push_back((double)(llNow - llDue) / 1000.0);
            }
        });
    }
    Floor stop() {
        bStop_ = true;
        thread_.join();
        Floor f;
        f.vLate = vLate_;
        std::sort(vLate_.begin(), vLate_.end());
        f.dP99 = percentile(vLate_, 0.99);
        f.dP999 = percentile(vLate_, 0.999);
        f.dWorst = vLate_.empty() ? 0 : vLate_.back();
        return f;
    }

  private:
    std::atomic<bool> bStop_{false};
    std::vector<double> vLate_;
    std::thread thread_;
};

// What a waiting process meets on this machine: how late a plain sleep to an absolute deadline
// wakes, alone on the floor's CPU at the train's priority, after a long sleep (2 to 9 ms, as
// before an edge at 50 Hz) and after each of the short hops that follow it.
void wakeups(int iCpu, unsigned uSeconds) {
    pinTo(iCpu);
    sched_param sp{};
    sp.sched_priority = 80;
    bool bRt = sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const int nHops = 8;
    const long long kHopNs = 200000;
    std::vector<std::vector<double>> v(nHops + 1);
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<long long> longSleep(2000000, 9000000);
    auto sleepFor = [](long long llNs) {
        long long llDue = nowNs() + llNs;
        timespec ts{(time_t)(llDue / 1000000000LL), (long)(llDue % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        return (double)(nowNs() - llDue) / 1000.0;
    };
    for (long long llEnd = nowNs() + uSeconds * 1000000000LL; nowNs() < llEnd;) {
        v[0].push_back(sleepFor(longSleep(rng)));
        for (int k = 1; k <= nHops; ++k)
            v[(size_t)k].push_back(sleepFor(kHopNs));
    }
    printf("wake-up lateness on CPU %d, %s, in us\n", iCpu, bRt ? "SCHED_FIFO 80" : "no RT");
    printf("%-22s %7s %8s %8s %8s %9s\n", "sleep", "count", "p50", "p99", "p99.9", "worst");
    for (int k = 0; k <= nHops; ++k) {
        std::vector<double> &w = v[(size_t)k];
        std::sort(w.begin(), w.end());
        std::string sWhat = k == 0 ? "2-9 ms" : "200 us, hop " + std::to_string(k);
        printf("%-22s %7zu %8.1f %8.1f %8.1f %9.1f\n", sWhat.c_str(), w.size(), percentile(w, 0.5),
               percentile(w, 0.99), percentile(w, 0.999), w.back());
    }
}

// What a 500 Hz wave costs at the least on this machine: a thread that only wakes at each of
// its toggles' absolute deadlines, where the trains run and at their priority, in CPU points.
// Under a hypervisor each timer wake is dear, and no watchdog can take fewer wakes than this.
double wakeCost(int iFloorCpu, unsigned uSeconds, bool bNoRt) {
    double dPoints = 0;
    std::thread([&] {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        CPU_CLR(iFloorCpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        sched_param sp{};
        sp.sched_priority = 80;
        if (!bNoRt)
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const long long kStepNs = (long long)(1e9 / kWatchdogHz / 2);
        timespec tsCpu0{}, tsCpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &tsCpu0);
        long long llStart = nowNs(), llDue = llStart;
        for (long long llEnd = llStart + uSeconds * 1000000000LL; llDue < llEnd;) {
            llDue += kStepNs;
            timespec ts{(time_t)(llDue / 1000000000LL), (long)(llDue % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &tsCpu1);
        double dCpu = (double)(tsCpu1.tv_sec - tsCpu0.tv_sec) +
                      (double)(tsCpu1.tv_nsec - tsCpu0.tv_nsec) / 1e9;
        dPoints = 100 * dCpu / ((double)(nowNs() - llStart) / 1e9);
    }).join();
    return dPoints;
}

struct Started {
    pid_t pid;
    std::chrono::steady_clock::time_point tStart;
};

// Replaces the process with vArgv[0] run with vArgv.
[[noreturn]] void execArgv(const std::vector<std::string> &vArgv) {
    std::vector<char *> v;
    v.reserve(vArgv.size() + 1);
    for (const auto &s : vArgv)
        v.push_back(const_cast<char *>(s.c_str()));
    v.push_back(nullptr);
    execv(v[0], v.data());
    _exit(127);
}

// Starts one train, kept off the floor's CPU.
Started start(const std::vector<std::string> &vArgv, const std::string &sTrace, const Options &o,
              int iFloorCpu, int fdStderr, bool bWatchdog) {
    Started st{-1, std::chrono::steady_clock::now()};
    st.pid = fork();
    if (st.pid < 0)
        die("fork: " + std::string(strerror(errno)));
    if (st.pid == 0) {
        if (o.bNoRt) { // even root then lacks the right to FIFO scheduling
            rlimit rl{0, 0};
            setrlimit(RLIMIT_RTPRIO, &rl);
            prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
        }
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        CPU_CLR(iFloorCpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, STDOUT_FILENO);
        if (fdStderr >= 0)
            dup2(fdStderr, STDERR_FILENO);
        setenv("NOZW_PORT", ("sim:" + sTrace).c_str(), 1);
        unsetenv("NOZW_CLOCK");
        setenv("NOZW_CONFIG", "", 1); // no settings file of the machine's
        if (bWatchdog)
            setenv("NOZW_WATCHDOG", "sim:wd", 1);
        else
            unsetenv("NOZW_WATCHDOG");
        execArgv(vArgv);
    }
    return st;
}

// Waits for a train and returns its CPU share.
double await(const Started &st, const std::string &sWhat) {
    int iStatus = 0;
    rusage ru{};
    wait4(st.pid, &iStatus, 0, &ru);
    double dWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - st.tStart).count();
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        die(sWhat + " failed");
    double dCpu =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return 100.0 * dCpu / dWall;
}

// The train's edges as its schedule has them, in nanoseconds from the first: each pulse's rise
// and fall (a sequence's eight injectors j P/8 apart, to the microsecond), and the closing 0 once
// the last period has run out. What falls at one instant is one write.
std::vector<long long> schedule(const Train &t, unsigned uSeconds) {
    const long long llPeriod = (1000 / t.uFreq) * 1000000LL, llLength = t.uLength * 1000000LL;
    const long long llCount = (long long)uSeconds * t.uFreq;
    const int nLines = t.bSequence ? 8 : 1;
    std::vector<long long> v;
    v.reserve((size_t)(2 * llCount * nLines + 1));
    for (int j = 0; j < nLines; ++j)
        for (long long k = 0; k < llCount; ++k) {
            long long llRise = k * llPeriod + j * llPeriod / nLines / 1000 * 1000;
            v.push_back(llRise);
            v.push_back(llRise + llLength);
        }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    if (llCount * llPeriod > v.back())
        v.push_back(llCount * llPeriod);
    return v;
}

// How late each edge came against its deadline as nozw keeps the schedule: the one before it
// plus the schedule's interval, or, after an edge later than nozw's tolerance (50 us), that
// edge's own time plus the interval, since what follows a stall moves rather than being squeezed.
// nozw reads that time once the edge's write has returned, where the trace has the time before
// it: the grid after a stall (and from the first edge where that is not time 0, behind the bench
// outputs' first write) is put as late as lets no edge up to the next stall come early.
std::vector<double> lateness(const std::vector<long long> &vTimes,
                             const std::vector<long long> &vSchedule) {
    const long long kToleranceNs = 50000;
    std::vector<double> v(vTimes.size(), 0);
    for (size_t k = 0; k < vTimes.size();) {
        // A stretch from the edge at k to the next stall, against a grid from that edge.
        size_t m = k + 1;
        long long llLeast = LLONG_MAX;
        for (; m < vTimes.size(); ++m) {
            long long llLate = vTimes[m] - vTimes[k] - (vSchedule[m] - vSchedule[k]);
            v[m] = (double)llLate;
            if (llLate - std::min(llLeast, 0LL) > kToleranceNs)
                break;
            llLeast = std::min(llLeast, llLate);
        }
        long long llShift = k == 0 && vTimes[0] == 0 ? 0 : llLeast == LLONG_MAX ? 0 : llLeast;
        for (size_t j = k + 1; j <= std::min(m, vTimes.size() - 1); ++j)
            v[j] = (v[j] - (double)llShift) / 1000.0;
        k = m;
    }
    return v;
}

Figures analyse(const std::string &sTrace, const Train &t, unsigned uSeconds) {
    std::ifstream in(sTrace);
    const long long llPeriod = (1000 / t.uFreq) * 1000000LL, llLength = t.uLength * 1000000LL;
    const long long llCount = (long long)uSeconds * t.uFreq;
    // Each injector's rises and falls, from the bytes on the port.
    std::vector<long long> avRise[8], avFall[8], vTimes;
    long long llT = 0;
    std::string sLine, sByte, sLevel;
    unsigned uLast = 0;
    std::vector<long long> vToggles;
    while (std::getline(in, sLine)) {
        std::istringstream line(sLine);
        if (!(line >> llT >> sByte))
            continue;
        if (line >> sLevel) { // a bench output's change: the watchdog's
            vToggles.push_back(llT);
            continue;
        }
        unsigned u = (unsigned)std::stoul(sByte, nullptr, 16);
        for (int b = 0; b < 8; ++b) {
            if ((u & ~uLast) >> b & 1)
                avRise[b].push_back(llT);
            if ((uLast & ~u) >> b & 1)
                avFall[b].push_back(llT);
        }
        uLast = u;
        vTimes.push_back(llT);
    }
    Figures f;
    f.nEdges = vTimes.size();
    std::vector<long long> vSchedule = schedule(t, uSeconds);
    if (vSchedule.size() != vTimes.size())
        die(sTrace + ": " + std::to_string(vTimes.size()) + " edges, not the schedule's " +
            std::to_string(vSchedule.size()));
    f.vLate = lateness(vTimes, vSchedule);
    std::vector<double> vPeriods;
    for (int b = 0; b < (t.bSequence ? 8 : 1); ++b) {
        if ((long long)avRise[b].size() != llCount || (long long)avFall[b].size() != llCount)
            die(sTrace + ": line " + std::to_string(b) + " has " +
                std::to_string(avRise[b].size()) + " pulses, not " + std::to_string(llCount));
        for (long long k = 0; k < llCount; ++k) {
            f.nCut += avFall[b][(size_t)k] - avRise[b][(size_t)k] < llLength - 100000;
            if (k + 1 < llCount)
                vPeriods.push_back(
                    (double)(avRise[b][(size_t)k + 1] - avRise[b][(size_t)k] - llPeriod) / 1000.0);
        }
    }
    // The last edge against the schedule's, from the first: what the stalls have added up to.
    f.dLast = (double)(vTimes.back() - vTimes.front() - vSchedule.back()) / 1000.0;
    std::sort(vPeriods.begin(), vPeriods.end());
    f.dMedianPeriod = percentile(vPeriods, 0.5);
    std::vector<double> v = f.vLate;
    std::sort(v.begin(), v.end());
    f.dP50 = percentile(v, 0.5);
    f.dP99 = percentile(v, 0.99);
    f.dP999 = percentile(v, 0.999);
    f.dWorst = v.empty() ? 0 : v.back();
    // Its last change is the rest at the end.
    if (vToggles.size() > 2) {
        f.nToggles = vToggles.size() - 1;
        double dSpan = (double)(vToggles[vToggles.size() - 2] - vToggles.front()) / 1e9;
        f.dWatchdogHz = (double)(f.nToggles - 1) / 2 / dSpan;
        long long llGap = 0;
        for (size_t k = 1; k + 1 < vToggles.size(); ++k)
            llGap = std::max(llGap, vToggles[k] - vToggles[k - 1]);
        f.dLongestGapPeriods = (double)llGap / (1e9 / kWatchdogHz);
    }
    return f;
}

// Busy processes on every CPU but the floor's, each bounded by its own alarm in case the
// benchmark dies.
std::vector<pid_t> startLoad(unsigned uBoundSeconds, int iFloorCpu) {
    std::vector<pid_t> v;
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    for (int k = 0; k < CPU_SETSIZE; ++k) {
        if (!CPU_ISSET(k, &set) || k == iFloorCpu)
            continue;
        pid_t pid = fork();
        if (pid == 0) {
            pinTo(k);
            alarm(uBoundSeconds);
            volatile unsigned long u = 0;
            for (;;)
                u = u + 1;
        }
        v.push_back(pid);
    }
    return v;
}

void stopLoad(const std::vector<pid_t> &v) {
    for (pid_t pid : v)
        kill(pid, SIGKILL);
    for (pid_t pid : v)
        waitpid(pid, nullptr, 0);
}

// One panel of the chart: a train's runs, each edge's lateness beside the floor of its window.
struct Series {
    std::string sRun;
    std::vector<double> vLate, vFloor;
    double dGoalP99 = 0, dGoalP999 = 0; // where the run's tail must pass below
    std::string sFigures;               // for the panel's title
};
struct Panel {
    std::string sTrain;
    std::vector<Series> vSeries;
};

// The complementary CDF of v (the share of values at or above each), on log axes: every value
// of the far tail, a sample of the rest, none below the axis' 0.1 us.
void writeCcdf(const std::string &sPath, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::ofstream out(sPath);
    const size_t n = v.size(), nTail = 2000, nStep = std::max<size_t>(1, n / nTail);
    for (size_t k = 0; k < n; ++k)
        if (k + nTail >= n || k % nStep == 0)
            out << std::max(v[k], 0.1) << " " << (double)(n - k) / (double)n << "\n";
}

// The chart: a panel per train, each run's lateness as a complementary CDF on log axes, the
// floor of its window dashed in its colour, the goal's p99 and p99.9 as its crosses, and the
// figures and verdicts in the title. False where gnuplot failed.
bool plot(const std::string &sOut, const std::vector<Panel> &vPanels) {
    std::string sScript = sOut + "/lateness.gnuplot";
    std::ofstream gp(sScript);
    gp << "set terminal pngcairo size 1500," << 600 * vPanels.size() << " font ',10'\n"
       << "set output '" << sOut << "/lateness.png'\n"
       << "set multiplot layout " << vPanels.size() << ",1\n"
       << "set logscale xy\nset xrange [0.1:100000]\nset yrange [1e-5:1]\n"
       << "set format x '10^{%L}'\nset format y '10^{%L}'\n"
       << "set xlabel 'lateness against the schedule, us'\n"
       << "set ylabel 'share of edges at least this late'\nset grid\n"
       << "set key top right noenhanced\n";
    for (size_t p = 0; p < vPanels.size(); ++p) {
        const Panel &pn = vPanels[p];
        std::string sTitle = pn.sTrain, sPlot;
        for (size_t k = 0; k < pn.vSeries.size(); ++k) {
            const Series &se = pn.vSeries[k];
            std::string sBase = sOut + "/late-" + std::to_string(p) + "-" + std::to_string(k);
            writeCcdf(sBase + ".dat", se.vLate);
            writeCcdf(sBase + "-floor.dat", se.vFloor);
            std::string sColour = " lc " + std::to_string(k + 1);
            sTitle += "\\n";
            sTitle += se.sRun + ": ";
            sTitle += se.sFigures;
            // The run, its floor dashed, its goal's two crosses: one colour.
            std::ostringstream ss;
            ss << (sPlot.empty() ? "" : ", ") << "'" << sBase << ".dat' using 1:2 with steps lw 2"
               << sColour << " title '" << se.sRun << "', '" << sBase
               << "-floor.dat' using 1:2 with steps dt 2" << sColour << " title 'floor (" << se.sRun
               << ")'";
            if (se.dGoalP99 > 0) {
                std::ofstream(sBase + "-goal.dat") << se.dGoalP99 << " 0.01\n"
                                                   << se.dGoalP999 << " 0.001\n";
                ss << ", '" << sBase << "-goal.dat' using 1:2 with points pt 2 ps 2 lw 2" << sColour
                   << " title 'goal p99, p99.9 (" << se.sRun << ")'";
            }
            sPlot += ss.str();
        }
        gp << "set title \"" << sTitle << "\" noenhanced\nplot " << sPlot << "\n";
    }
    gp << "unset multiplot\n";
    gp.close();
    return system(("gnuplot '" + sScript + "'").c_str()) == 0;
}

Options parse(int argc, char *argv[]) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        std::string s = argv[k];
        auto next = [&]() -> std::string {
            if (k + 1 >= argc)
                die(s + " needs a value");
            return argv[++k];
        };
        if (s == "--seconds")
            o.uSeconds = (unsigned)std::stoul(next());
        else if (s == "--load")
            o.bLoad = true;
        else if (s == "--no-rt")
            o.bNoRt = true;
        else if (s == "--twin")
            o.bTwin = true;
        else if (s == "--pty")
            o.iPty = 1;
        else if (s == "--pty-stopped")
            o.iPty = 2;
        else if (s == "--no-plot")
            o.bPlot = false;
        else if (s == "--out")
            o.sOut = next();
        else if (s == "--traces")
            o.sTraces = next();
        else if (s == "--nozw") {
            std::string sValue = next();
            size_t n = sValue.find('=');
            o.vNozw.push_back(n == std::string::npos
                                  ? Variant{"nozw", sValue}
                                  : Variant{sValue.substr(0, n), sValue.substr(n + 1)});
        } else if (s == "--baseline")
            o.sBaseline = next();
        else if (s == "--wakeups")
            o.bWakeups = true;
        else if (s == "--scale")
            o.bScale = true;
        else if (s == "--match")
            o.bMatch = true;
        else if (s == "--stop")
            o.bStopOnly = true;
        else if (s == "--no-watchdog")
            o.bWatchdog = false;
        else
            die("usage: nozw-bench [--seconds N] [--load] [--no-rt] [--twin] [--no-plot] "
                "[--out DIR] [--pty | --pty-stopped] [--traces DIR] [--nozw [LABEL=]PATH]... "
                "[--baseline PATH] [--wakeups] [--scale] [--match] [--stop] [--no-watchdog]");
    }
    if (o.uSeconds == 0)
        die("--seconds must be at least 1");
    if (o.vNozw.empty())
        o.vNozw.push_back({"nozw", "build/release/nozw"});
    size_t nPlain = o.vNozw.size();
    for (size_t k = 0; o.bWatchdog && k < nPlain; ++k)
        o.vNozw.push_back({o.vNozw[k].sLabel + "+wd", o.vNozw[k].sPath, true});
    return o;
}

// A terminal for standard error: nozw then shows its status line there. Stopped, it holds every
// write to it as Ctrl-S does, until the train is over.
struct Terminal {
    int fdMaster = -1, fdSlave = -1;
    std::thread drain;
    Terminal(int iPty, unsigned uSeconds) {
        if (iPty == 0)
            return;
        if (openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) != 0)
            die("openpty: " + std::string(strerror(errno)));
        if (iPty == 2)
            tcflow(fdSlave, TCOOFF);
        drain = std::thread([this, iPty, uSeconds] {
            if (iPty == 2) {
                std::this_thread::sleep_for(std::chrono::seconds(uSeconds + 2));
                tcflow(fdSlave, TCOON);
            }
            char ach[4096];
            while (read(fdMaster, ach, sizeof ach) > 0) {
            }
        });
    }
    ~Terminal() {
        if (fdMaster < 0)
            return;
        close(fdSlave);
        drain.join(); // the master reads end of file once the slave is closed everywhere
        close(fdMaster);
    }
};

std::string readAll(const std::string &sPath) {
    std::ifstream in(sPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One run of vArgs on the virtual clock, its trace in sTrace and its output in sOutput (or
// dropped): its time in seconds. A run that fails ends the benchmark.
double runVirtual(const std::vector<std::string> &vArgs, const std::string &sTrace,
                  const std::string &sOutput = "/dev/null") {
    long long llStart = nowNs();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(sOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        setenv("NOZW_PORT", ("sim:" + sTrace).c_str(), 1);
        setenv("NOZW_CLOCK", "virtual", 1);
        setenv("NOZW_CONFIG", "", 1); // the program's own output, whatever the machine installed
        execArgv(vArgs);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        die(vArgs[0] + " failed");
    return (double)(nowNs() - llStart) / 1e9;
}

// The virtual clock's cost per edge: a five-hour train at 200 Hz (7.2 million trace lines) on
// the simulated port, beside the time that stdio takes to write the same lines. Best of three
// each, in turn, so that both meet the same machine.
void scale(const Options &o) {
    const unsigned long long ullPulses = 18000ULL * 200;
    std::string sTrace = o.sTraces + "/scale.trace", sReference = o.sTraces + "/scale.ref";
    double dBestNozw = 1e9, dBestStdio = 1e9, dBestBytes = 1e9;
    for (int k = 0; k < 3; ++k) {
        for (const Variant &v : o.vNozw)
            dBestNozw =
                std::min(dBestNozw, runVirtual({v.sPath, "1", "200", "4", "18000"}, sTrace));
        long long llStart = nowNs();
        FILE *p = fopen(sReference.c_str(), "w");
        if (p == nullptr)
            die(sReference + ": " + strerror(errno));
        for (unsigned long long ull = 0; ull < ullPulses; ++ull)
            fprintf(p, "%llu 01\n%llu 00\n", ull * 5000000ULL, ull * 5000000ULL + 4000000ULL);
        fprintf(p, "%llu 00\n", ullPulses * 5000000ULL);
        fclose(p);
        dBestStdio = std::min(dBestStdio, (nowNs() - llStart) / 1e9);
        // The floor under both: the trace's bytes alone, in nozw's blocks, onto the same file.
        std::string sBytes = readAll(sReference);
        llStart = nowNs();
        int fd = open(sReference.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        for (size_t n = 0; fd >= 0 && n < sBytes.size(); n += 65536)
            if (write(fd, sBytes.data() + n, std::min<size_t>(65536, sBytes.size() - n)) < 0)
                die(sReference + ": " + strerror(errno));
        if (fd < 0 || close(fd) != 0)
            die(sReference + ": " + strerror(errno));
        dBestBytes = std::min(dBestBytes, (nowNs() - llStart) / 1e9);
    }
    double dEdges = 2.0 * (double)ullPulses + 1;
    printf("virtual clock, 1 200 4 18000 (%.0f edges): nozw %.3f s (%.1f ns an edge), stdio's "
           "fprintf of the same trace %.3f s; ratio %.2f (goal: at most 0.3)\n",
           dEdges, dBestNozw, dBestNozw * 1e9 / dEdges, dBestStdio, dBestNozw / dBestStdio);
    printf("  the same bytes alone, written in 64 KiB blocks: %.3f s, %.2f of stdio's (the "
           "kernel's share, which no formatting saves)\n",
           dBestBytes, dBestBytes / dBestStdio);

    // The same pulses as a programme of 18 steps, and a programme of 10,000 steps checked.
    std::string sProgramme = o.sTraces + "/scale.nozw", sLong = o.sTraces + "/long.nozw";
    {
        std::ofstream out(sProgramme);
        for (int k = 0; k < 18; ++k)
            out << "1 200 4 1000\n";
        std::ofstream outLong(sLong);
        for (int k = 0; k < 10000; ++k)
            outLong << (k % 2 == 0 ? "15 50 3 1 pattern=sequence order=0,2,3,1\n" : "pause 0\n");
    }
    auto timed = [&](const std::vector<std::string> &vArgs, const std::string &sOutput) {
        double dBest = 1e9;
        for (int k = 0; k < 3; ++k)
            dBest = std::min(dBest, runVirtual(vArgs, sTrace, sOutput));
        return dBest;
    };
    const std::string &sNozw = o.vNozw.front().sPath;
    double dProgramme = timed({sNozw, "--program", sProgramme}, "/dev/null");
    printf("virtual clock, the same pulses as 18 steps of 1 200 4 1000: %.3f s (%.1f ns an edge, "
           "%.2f of the single train's)\n",
           dProgramme, dProgramme * 1e9 / (dEdges + 17), dProgramme / dBestNozw);
    // --check beside a plain C program that reads, parses and prints the same plan, to a file.
    std::string sPlan = o.sTraces + "/plan", sPlanRef = o.sTraces + "/plan.ref";
    double dCheck = 1e9, dPlain = 1e9;
    for (int k = 0; k < 5; ++k) {
        dCheck = std::min(dCheck, timed({sNozw, "--program", sLong, "--check"}, sPlan));
        dPlain = std::min(dPlain, timed({o.sPlanBaseline, sLong}, sPlanRef));
    }
    if (readAll(sPlan) != readAll(sPlanRef))
        die(sPlan + " and " + sPlanRef + " differ: the baseline prints another plan");
    printf("a programme of 10000 steps checked: %.1f ms, a plain C program's plan %.1f ms; ratio "
           "%.2f (goal: at most 2)\n",
           dCheck * 1e3, dPlain * 1e3, dCheck / dPlain);
    unlink(sPlan.c_str());
    unlink(sPlanRef.c_str());
    unlink(sTrace.c_str());
    unlink(sReference.c_str());
    unlink(sProgramme.c_str());
    unlink(sLong.c_str());
}

// The time nozw --match 8 takes over a journal of 1000 injectors: 125 benches' runs of eight,
// their flows about 300 cm³/min (sd 1 %), and 200 of them measured again later (1200 measures,
// 150 records). Best and median of seven runs, each the whole process.
void matchFigure(const Options &o) {
    std::string sJournal = o.sTraces + "/match.jsonl";
    {
        std::ofstream out(sJournal);
        std::mt19937_64 rng(42);
        std::normal_distribution<double> flow(300, 3);
        for (int nRecord = 0; nRecord < 150; ++nRecord) {
            char achEnd[64];
            snprintf(achEnd, sizeof achEnd, "2026-03-%02dT%02d:%02d:00+03:00", 1 + nRecord / 24,
                     nRecord % 24, nRecord % 60);
            out << "{\"version\":2,\"end\":\"" << achEnd << "\",\"bench\":{\"name\":\"B"
                << nRecord % 3 << "\"},\"steps\":[{\"kind\":\"measure\",\"injectors\":{";
            for (int k = 0; k < 8; ++k) {
                int nName = nRecord < 125 ? nRecord * 8 + k : (nRecord - 125) * 40 + k * 5;
                char ach[160];
                snprintf(ach, sizeof ach,
                         "%s\"D%d\":{\"name\":\"J%04d\",\"volume_ml\":12.4,\"cc_min\":%.3f,"
                         "\"verdict\":\"ok\"}",
                         k == 0 ? "" : ",", k, nName, flow(rng));
                out << ach;
            }
            out << "}}]}\n";
        }
    }
    std::vector<double> vMs;
    for (int k = 0; k < 7; ++k) {
        long long llStart = nowNs();
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, STDOUT_FILENO);
            setenv("NOZW_CONFIG", "", 1);
            execArgv({o.vNozw.front().sPath, "--match", "8", sJournal});
        }
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
            die("nozw --match failed");
        vMs.push_back((double)(nowNs() - llStart) / 1e6);
    }
    std::sort(vMs.begin(), vMs.end());
    printf("nozw --match 8 over 1000 injectors (1200 measures in 150 records): best %.1f ms, "
           "median %.1f ms (goal: under 100 ms)\n",
           vMs.front(), vMs[vMs.size() / 2]);
    unlink(sJournal.c_str());
}

// How soon a train ends once its stop input is pressed: a 50 Hz train with a simulated stop
// input, whose file gets its '1' at a random instant, against the time of the train's closing 0
// in its trace. Time 0 is taken as the trace's first line appears, seen by a loop on the floor's
// CPU within microseconds: the figure errs long by that much, not short. In milliseconds.
std::vector<double> stopReactions(const Variant &var, const Options &o, int iFloorCpu,
                                  int nPresses) {
    std::string sStop = o.sTraces + "/stop", sTrace = o.sTraces + "/stop.trace";
    std::vector<double> v;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> at(100000000, 600000000);
    cpu_set_t setBefore;
    sched_getaffinity(0, sizeof setBefore, &setBefore);
    pinTo(iFloorCpu);
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC); // the stop's words are known
    for (int k = 0; k < nPresses; ++k) {
        std::ofstream(sStop) << "0";
        unlink(sTrace.c_str());
        setenv("NOZW_STOP", ("sim:" + sStop).c_str(), 1);
        Started st = start({var.sPath, "1", "50", "10", "60"}, sTrace, o, iFloorCpu, fdNull, false);
        unsetenv("NOZW_STOP");
        struct stat stTrace {};
        long long llOrigin = 0;
        for (long long llGiveUp = nowNs() + 10000000000LL; llOrigin == 0;) {
            if (stat(sTrace.c_str(), &stTrace) == 0 && stTrace.st_size > 0)
                llOrigin = nowNs();
            else if (nowNs() > llGiveUp)
                die(var.sPath + ": no trace within 10 s");
        }
        long long llDue = llOrigin + at(rng);
        timespec ts{(time_t)(llDue / 1000000000LL), (long)(llDue % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        long long llPress = nowNs();
        int fd = open(sStop.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || write(fd, "1", 1) != 1)
            die(sStop + ": " + strerror(errno));
        close(fd);
        int iStatus = 0;
        waitpid(st.pid, &iStatus, 0);
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 3)
            die(var.sPath + ": a press did not end the train with status 3");
        std::ifstream in(sTrace);
        long long llT = 0, llLast = -1;
        std::string sLine, sByte, sMore;
        while (std::getline(in, sLine)) {
            std::istringstream line(sLine);
            if (line >> llT >> sByte && !(line >> sMore))
                llLast = llT;
        }
        v.push_back((double)(llLast - (llPress - llOrigin)) / 1e6);
    }
    sched_setaffinity(0, sizeof setBefore, &setBefore);
    close(fdNull);
    unlink(sStop.c_str());
    unlink(sTrace.c_str());
    std::sort(v.begin(), v.end());
    return v;
}

const char *verdict(bool b) {
    return b ? "met" : "NOT met";
}

// Each nozw's stop reaction, printed; whether every one is within 1 ms.
bool reactions(const Options &o, int iFloorCpu) {
    bool bAllMet = true;
    for (const Variant &var : o.vNozw) {
        if (var.bWatchdog)
            continue;
        std::vector<double> v = stopReactions(var, o, iFloorCpu, 20);
        bool bMet = v.back() <= 1.0;
        bAllMet = bAllMet && bMet;
        printf("stop input %-12s %zu presses of a sim: file in a 50 Hz train: the closing 0 after "
               "%.3f ms at the median, %.3f ms at the most; goal %s (at most 1 ms)\n",
               var.sLabel.c_str(), v.size(), percentile(v, 0.5), v.back(), verdict(bMet));
    }
    return bAllMet;
}

} // namespace

int main(int argc, char *argv[]) {
    Options o = parse(argc, argv);
    mkdir(o.sOut.c_str(), 0777);
    if (o.sTraces.empty()) {
        struct stat st {};
        o.sTraces =
            stat("/dev/shm", &st) == 0 ? "/dev/shm/nozw-bench-" + std::to_string(getpid()) : o.sOut;
    }
    mkdir(o.sTraces.c_str(), 0777);
    // The floor keeps the last CPU the benchmark may use; nozw and the load keep off it.
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    int iFloorCpu = -1;
    for (int k = 0; k < CPU_SETSIZE; ++k)
        if (CPU_ISSET(k, &set))
            iFloorCpu = k;
    if (CPU_COUNT(&set) < 2)
        die("needs two CPUs: one for the floor, one for the trains");
    if (o.bWakeups) {
        wakeups(iFloorCpu, o.uSeconds);
        return 0;
    }
    if (o.bScale) {
        scale(o);
        return 0;
    }
    if (o.bMatch) {
        matchFigure(o);
        if (o.sTraces != o.sOut)
            rmdir(o.sTraces.c_str());
        return 0;
    }
    if (o.bStopOnly) {
        reactions(o, iFloorCpu);
        return 0;
    }
    std::vector<pid_t> vLoad;
    if (o.bLoad)
        vLoad = startLoad(o.uSeconds * (unsigned)(o.vNozw.size() + 1) * 3 + 60, iFloorCpu);

    printf("nozw edge timing: %u s trains, %s, %s%s; floor on CPU %d\n", o.uSeconds,
           o.bLoad ? "every other CPU loaded" : "idle",
           o.bNoRt ? "real-time denied" : "real-time allowed",
           o.bTwin ? ", two trains at once" : "", iFloorCpu);
    double dWakeCost = 0;
    if (std::any_of(o.vNozw.begin(), o.vNozw.end(), [](const Variant &v) { return v.bWatchdog; })) {
        dWakeCost = wakeCost(iFloorCpu, std::min(o.uSeconds, 5U), o.bNoRt);
        printf("a bare loop of the watchdog's %.0f wakes a second costs %.2f CPU points here\n",
               2 * kWatchdogHz, dWakeCost);
    }
    printf("each edge's lateness against the schedule, in us; the median period error (rise to "
           "rise) and the last edge's sum of stalls beside it\n");
    printf("%-9s %-12s %7s %8s %8s %9s %9s %8s %8s %4s %6s %3s\n", "train", "run", "edges", "p50",
           "p99", "p99.9", "worst", "last", "median", "cut", "CPU %", "RT");

    std::vector<Panel> vPanels;
    bool bAllMet = true;
    for (const Train &t : kTrains) {
        std::map<std::string, double> mapCpu; // each plain run's, for its watchdog's twin
        char achTrain[32];
        snprintf(achTrain, sizeof achTrain, "%uHz/%ums%s", t.uFreq, t.uLength,
                 t.bSequence ? "x8" : "");
        vPanels.push_back({achTrain, {}});
        std::vector<Variant> vRuns = o.vNozw;
        if (!t.bSequence)
            vRuns.push_back({"baseline", o.sBaseline});
        for (const Variant &var : vRuns) {
            bool bBaseline = var.sLabel == "baseline" && &var == &vRuns.back();
            int nCopies = o.bTwin && !bBaseline ? 2 : 1;
            Terminal term(bBaseline ? 0 : o.iPty, o.uSeconds);
            FloorLoop floorLoop(iFloorCpu);
            std::vector<Started> vStarted;
            std::vector<std::string> vTraces;
            for (int c = 0; c < nCopies; ++c) {
                std::string sTrace = o.sTraces + "/" + var.sLabel + "-" + std::to_string(c) + "-" +
                                     std::to_string(t.uFreq) + ".trace";
                std::vector<std::string> vArgv =
                    bBaseline ? std::vector<std::string>{var.sPath, std::to_string(t.uFreq),
                                                         std::to_string(t.uLength),
                                                         std::to_string(o.uSeconds), sTrace}
                              : std::vector<std::string>{var.sPath, "1", std::to_string(t.uFreq),
                                                         std::to_string(t.uLength),
                                                         std::to_string(o.uSeconds)};
                if (t.bSequence) {
                    vArgv.insert(vArgv.begin() + 1, {"--pattern", "sequence"});
                    vArgv[3] = "255";
                }
                vStarted.push_back(start(vArgv, sTrace, o, iFloorCpu, term.fdSlave, var.bWatchdog));
                vTraces.push_back(sTrace);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::vector<bool> vRt;
            vRt.reserve(vStarted.size());
            for (const Started &st : vStarted)
                vRt.push_back(runsRealtime(st.pid));
            std::vector<double> vCpu;
            vCpu.reserve(vStarted.size());
            for (const Started &st : vStarted)
                vCpu.push_back(await(st, var.sPath));
            Floor fl = floorLoop.stop();
            for (int c = 0; c < nCopies; ++c) {
                Figures f = analyse(vTraces[(size_t)c], t, o.uSeconds);
                if (o.sTraces != o.sOut)
                    unlink(vTraces[(size_t)c].c_str());
                f.dCpu = vCpu[(size_t)c];
                f.bRt = vRt[(size_t)c];
                std::string sRun = var.sLabel + (nCopies > 1 ? "#" + std::to_string(c + 1) : "");
                printf("%-9s %-12s %7zu %8.1f %8.1f %9.1f %9.1f %8.1f %8.2f %4zu %6.1f %3s\n",
                       achTrain, sRun.c_str(), f.nEdges, f.dP50, f.dP99, f.dP999, f.dWorst, f.dLast,
                       f.dMedianPeriod, f.nCut, f.dCpu, f.bRt ? "yes" : "no");
                Series se{sRun, f.vLate, fl.vLate, 0, 0, ""};
                char achFigures[160];
                snprintf(
                    achFigures, sizeof achFigures,
                    "p99 %.1f, p99.9 %.1f, worst %.0f us (floor %.1f, %.1f, %.0f), CPU %.1f %%",
                    f.dP99, f.dP999, f.dWorst, fl.dP99, fl.dP999, fl.dWorst, f.dCpu);
                se.sFigures = achFigures;
                if (bBaseline) {
                    vPanels.back().vSeries.push_back(se);
                    continue;
                }
                se.dGoalP99 = std::max(10.0, 1.5 * fl.dP99);
                se.dGoalP999 = std::max(50.0, 1.5 * fl.dP999);
                bool bP99 = f.dP99 <= se.dGoalP99;
                bool bP999 = f.dP999 <= se.dGoalP999;
                bool bWorst = f.dWorst <= fl.dWorst + 100.0;
                bool bDrift = std::fabs(f.dMedianPeriod) <= 1.0;
                // A share of one core: 5 % for a single train up to 200 Hz, 15 % for a sequence.
                bool bCpu = t.bSequence ? f.dCpu <= 15.0 : t.uFreq > 200 || f.dCpu <= 5.0;
                bool bMet = bP99 && bP999 && bWorst && f.nCut == 0 && bDrift && bCpu;
                se.sFigures += std::string(": goal ") + (bMet ? "met" : "not met");
                vPanels.back().vSeries.push_back(se);
                bAllMet = bAllMet && bMet;
                printf("%-9s %-12s goal %s: p99 %s, p99.9 %s, worst %s, cut %s, drift %s, "
                       "CPU %s; against the floor p99 x%.1f, p99.9 x%.1f\n",
                       "", "", verdict(bMet), verdict(bP99), verdict(bP999), verdict(bWorst),
                       verdict(f.nCut == 0), verdict(bDrift), verdict(bCpu),
                       f.dP99 / std::max(fl.dP99, 0.001), f.dP999 / std::max(fl.dP999, 0.001));
                if (!var.bWatchdog) {
                    mapCpu[sRun] = f.dCpu;
                    continue;
                }
                // Against the same nozw without it: the wave within 10 %, no gap of more than
                // two periods, and the CPU within 1.5 points.
                std::string sPlain = sRun;
                sPlain.erase(sPlain.find("+wd"), 3);
                double dExtra = f.dCpu - mapCpu[sPlain];
                bool bHz = std::fabs(f.dWatchdogHz - kWatchdogHz) <= kWatchdogHz / 10;
                bool bGap = f.dLongestGapPeriods <= 2.0;
                bool bExtra = dExtra <= 1.5;
                bool bWdMet = bHz && bGap && bExtra;
                bAllMet = bAllMet && bWdMet;
                char achWatchdog[96];
                snprintf(achWatchdog, sizeof achWatchdog,
                         "; watchdog gap %.2f periods, CPU %+.2f: %s", f.dLongestGapPeriods, dExtra,
                         bWdMet ? "met" : "not met");
                vPanels.back().vSeries.back().sFigures += achWatchdog;
                // A stall of the whole machine holds the wave up as it holds the floor's loop.
                printf("%-9s %-12s watchdog %s: %zu toggles, %.1f Hz %s, longest gap %.2f "
                       "periods (%.2f ms; the floor's worst %.2f ms) %s, CPU %+.2f points against "
                       "%s %s (bare wakes %.2f)\n",
                       "", "", verdict(bWdMet), f.nToggles, f.dWatchdogHz, verdict(bHz),
                       f.dLongestGapPeriods, f.dLongestGapPeriods * 1e3 / kWatchdogHz,
                       fl.dWorst / 1e3, verdict(bGap), dExtra, sPlain.c_str(), verdict(bExtra),
                       dWakeCost);
            }
            printf("%-9s %-12s %7zu %8s %8.1f %9.1f %9.1f  (lateness of an edge due at a random "
                   "instant)\n",
                   achTrain, ("floor:" + var.sLabel).c_str(), fl.vLate.size(), "", fl.dP99,
                   fl.dP999, fl.dWorst);
        }
    }
    bAllMet = reactions(o, iFloorCpu) && bAllMet;
    stopLoad(vLoad);
    if (o.sTraces != o.sOut)
        rmdir(o.sTraces.c_str());
    printf("goal %s on every train", bAllMet ? "met" : "NOT met");
    if (o.bPlot) {
        if (plot(o.sOut, vPanels))
            printf("\nchart: %s/lateness.png", o.sOut.c_str());
        else
            printf(" (gnuplot failed: no chart)");
    }
    printf("\n");
    return 0;
}
