// Edge timing of nozw against a plain relative-sleep loop, in the manner of cyclictest: each
// train runs on the real clock with the simulated port, and every edge in its trace is compared
// with its nominal time (pulse k rises k * (1000 div f) ms after the first write and falls the
// pulse length later; the final 0 comes count * period after the first write).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <pty.h>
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
};
const Train kTrains[] = {{50, 10}, {200, 4}, {400, 2}};

struct Options {
    unsigned uSeconds = 30;
    bool bLoad = false;
    bool bNoRt = false;
    bool bPlot = true;
    int iPty = 0; // 1: standard error on a pseudo-terminal; 2: and its output stopped (Ctrl-S)
    std::string sOut = "bench-out";
    std::string sTraces; // tmpfs where there is one: a file system's stalls are no port's
    std::string sNozw = "build/nozw";
    std::string sBaseline = "build/nozw-baseline";
};

struct Figures {
    double dP50 = 0, dP99 = 0, dP999 = 0, dWorst = 0, dLast = 0; // microseconds
    double dCpu = 0;                                             // percent of one core
    bool bRt = false;
    size_t nEdges = 0;
    std::vector<double> vErrors;
};

[[noreturn]] void die(const std::string &s) {
    fprintf(stderr, "nozw-bench: %s\n", s.c_str());
    exit(1);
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

// Runs one train and returns its CPU share; bRt tells whether it ran with real-time priority.
double runTrain(const std::vector<std::string> &vArgv, const std::string &sTrace, bool bNoRt,
                int iPty, unsigned uSeconds, bool &bRt) {
    // A terminal for standard error: nozw then shows its status line there. Stopped, it holds
    // every write to it as Ctrl-S does, until the train is over.
    int fdMaster = -1, fdSlave = -1;
    if (iPty > 0 && openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) != 0)
        die("openpty: " + std::string(strerror(errno)));
    if (iPty == 2)
        tcflow(fdSlave, TCOOFF);
    std::thread drain;
    if (iPty > 0)
        drain = std::thread([fdMaster, iPty, fdSlave, uSeconds] {
            if (iPty == 2) {
                std::this_thread::sleep_for(std::chrono::seconds(uSeconds + 2));
                tcflow(fdSlave, TCOON);
            }
            char ach[4096];
            while (read(fdMaster, ach, sizeof ach) > 0) {
            }
        });
    auto tStart = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        die("fork: " + std::string(strerror(errno)));
    if (pid == 0) {
        if (bNoRt) { // even root then lacks the right to FIFO scheduling
            rlimit rl{0, 0};
            setrlimit(RLIMIT_RTPRIO, &rl);
            prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
        }
        int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, STDOUT_FILENO);
        if (fdSlave >= 0)
            dup2(fdSlave, STDERR_FILENO);
        setenv("NOZW_PORT", ("sim:" + sTrace).c_str(), 1);
        unsetenv("NOZW_CLOCK");
        std::vector<char *> v;
        v.reserve(vArgv.size() + 1);
        for (const auto &s : vArgv)
            v.push_back(const_cast<char *>(s.c_str()));
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bRt = runsRealtime(pid);
    int iStatus = 0;
    rusage ru{};
    wait4(pid, &iStatus, 0, &ru);
    double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    if (iPty > 0) {
        close(fdSlave);
        drain.join(); // the master reads end of file once the slave is closed everywhere
        close(fdMaster);
    }
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        die(vArgv[0] + " failed");
    double dCpu =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return 100.0 * dCpu / dWall;
}

double percentile(const std::vector<double> &vSorted, double dQ) {
    if (vSorted.empty())
        return 0;
    size_t n = (size_t)std::ceil(dQ * (double)vSorted.size());
    return vSorted[std::min(vSorted.size() - 1, n == 0 ? 0 : n - 1)];
}

Figures analyse(const std::string &sTrace, const Train &t, unsigned uSeconds) {
    std::ifstream in(sTrace);
    const long long llPeriod = (1000 / t.uFreq) * 1000000LL, llLength = t.uLength * 1000000LL;
    const long long llCount = (long long)uSeconds * t.uFreq;
    Figures f;
    long long llT;
    std::string sByte;
    long long j = 0;
    while (in >> llT >> sByte) {
        long long llNominal =
            j == 2 * llCount ? llCount * llPeriod : (j / 2) * llPeriod + (j % 2) * llLength;
        double dErr = std::fabs((double)(llT - llNominal)) / 1000.0;
        if (j > 0) // the first edge is time 0 by definition
            f.vErrors.push_back(dErr);
        f.dLast = dErr;
        ++j;
    }
    if (j != 2 * llCount + 1)
        die(sTrace + ": " + std::to_string(j) + " edges, expected " +
            std::to_string(2 * llCount + 1));
    f.nEdges = (size_t)j;
    std::vector<double> v = f.vErrors;
    std::sort(v.begin(), v.end());
    f.dP50 = percentile(v, 0.5);
    f.dP99 = percentile(v, 0.99);
    f.dP999 = percentile(v, 0.999);
    f.dWorst = v.empty() ? 0 : v.back();
    return f;
}

// Busy processes on every core, each bounded by its own alarm in case the benchmark dies.
std::vector<pid_t> startLoad(unsigned uBoundSeconds) {
    std::vector<pid_t> v;
    long nCores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long k = 0; k < nCores; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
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

// Edge errors counted in bins that double in width: [0,1), [1,2), [2,4) ... microseconds.
std::vector<size_t> histogram(const std::vector<double> &vErrors, int nBins) {
    std::vector<size_t> v((size_t)nBins, 0);
    for (double d : vErrors) {
        int k = d < 1 ? 0 : std::min(nBins - 1, 1 + (int)std::floor(std::log2(d)));
        ++v[(size_t)k];
    }
    return v;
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
        else if (s == "--nozw")
            o.sNozw = next();
        else if (s == "--baseline")
            o.sBaseline = next();
        else
            die("usage: nozw-bench [--seconds N] [--load] [--no-rt] [--no-plot] [--out DIR] "
                "[--pty | --pty-stopped] [--traces DIR] [--nozw PATH] [--baseline PATH]");
    }
    if (o.uSeconds == 0)
        die("--seconds must be at least 1");
    return o;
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
    std::vector<pid_t> vLoad;
    if (o.bLoad)
        vLoad = startLoad(o.uSeconds * 2 * 3 + 30);

    printf("nozw edge timing: %u s trains, %s, %s\n", o.uSeconds,
           o.bLoad ? "every core loaded" : "idle",
           o.bNoRt ? "real-time denied" : "real-time allowed");
    printf("%-9s %-8s %7s %9s %9s %9s %10s %9s %6s %3s\n", "train", "run", "edges", "p50 us",
           "p99 us", "p99.9 us", "worst us", "last us", "CPU %", "RT");

    const int nBins = 22;
    std::ofstream hist(o.sOut + "/histogram.txt");
    hist << "# edge error histogram; bin k counts errors in [2^(k-1), 2^k) us, bin 0 [0, 1) us\n";
    std::string sPlot;
    for (const Train &t : kTrains) {
        char achTrain[32];
        snprintf(achTrain, sizeof achTrain, "%uHz/%ums", t.uFreq, t.uLength);
        Figures af[2];
        const char *apszRun[2] = {"nozw", "baseline"};
        for (int r = 0; r < 2; ++r) {
            std::string sTrace =
                o.sTraces + "/" + apszRun[r] + "-" + std::to_string(t.uFreq) + ".trace";
            std::vector<std::string> vArgv =
                r == 0 ? std::vector<std::string>{o.sNozw, "1", std::to_string(t.uFreq),
                                                  std::to_string(t.uLength),
                                                  std::to_string(o.uSeconds)}
                       : std::vector<std::string>{o.sBaseline, std::to_string(t.uFreq),
                                                  std::to_string(t.uLength),
                                                  std::to_string(o.uSeconds), sTrace};
            bool bRt = false;
            double dCpu = runTrain(vArgv, sTrace, o.bNoRt, r == 0 ? o.iPty : 0, o.uSeconds, bRt);
            af[r] = analyse(sTrace, t, o.uSeconds);
            if (o.sTraces != o.sOut)
                unlink(sTrace.c_str());
            af[r].dCpu = dCpu;
            af[r].bRt = bRt;
            const Figures &f = af[r];
            printf("%-9s %-8s %7zu %9.1f %9.1f %9.1f %10.1f %9.1f %6.1f %3s\n", achTrain,
                   apszRun[r], f.nEdges, f.dP50, f.dP99, f.dP999, f.dWorst, f.dLast, f.dCpu,
                   f.bRt ? "yes" : "no");
            std::vector<size_t> vHist = histogram(f.vErrors, nBins);
            std::string sData =
                o.sOut + "/hist-" + apszRun[r] + "-" + std::to_string(t.uFreq) + ".dat";
            std::ofstream data(sData);
            hist << achTrain << " " << apszRun[r] << ":";
            for (int k = 0; k < nBins; ++k) {
                hist << " " << vHist[(size_t)k];
                data << (k == 0 ? 0.5 : std::ldexp(1.5, k - 1)) << " " << vHist[(size_t)k] << "\n";
            }
            hist << "\n";
            sPlot += std::string(sPlot.empty() ? "" : ", ") + "'" + sData +
                     "' using 1:($2 > 0 ? $2 : 1/0) with linespoints title '" + achTrain + " " +
                     apszRun[r] + "'";
        }
        printf("%-9s %-8s %7s %9.1f %9.1f %9.1f %10.1f %9.1f\n", achTrain, "ratio", "",
               af[1].dP50 / std::max(af[0].dP50, 0.001), af[1].dP99 / std::max(af[0].dP99, 0.001),
               af[1].dP999 / std::max(af[0].dP999, 0.001),
               af[1].dWorst / std::max(af[0].dWorst, 0.001),
               af[1].dLast / std::max(af[0].dLast, 0.001));
    }
    stopLoad(vLoad);
    if (o.sTraces != o.sOut)
        rmdir(o.sTraces.c_str());
    printf("histogram: %s/histogram.txt", o.sOut.c_str());
    if (o.bPlot) {
        std::string sScript = o.sOut + "/histogram.gnuplot";
        std::ofstream(sScript) << "set terminal pngcairo size 1000,600\nset output '" << o.sOut
                               << "/histogram.png'\nset logscale xy\nset xlabel 'edge error, us'\n"
                               << "set ylabel 'edges'\nset grid\nset key outside right\nplot "
                               << sPlot << "\n";
        if (system(("gnuplot '" + sScript + "'").c_str()) == 0)
            printf(", %s/histogram.png", o.sOut.c_str());
        else
            printf(" (gnuplot failed: no plot)");
    }
    printf("\n");
    return 0;
}
