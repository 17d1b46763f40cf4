#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "clock.h"
#include "console.h"
#include "messages.h"
#include "number.h"
#include "realtime.h"
#include "stop.h"

namespace {

bool bPlanned = false;
bool bRunning = false;
std::string sMask;
unsigned long long ullTotal = 0; // pulses
long long llPeriodNs = 0;        // on the whole-millisecond grid
std::string asWords[7];          // the line's words, in the terminal's character set
int iStepNow = 0, nStepsAll = 0; // a programme's step under way, of all; 0 for a single train
long long llAfter = 0;           // the time its steps after this one take
std::string sBench;              // the bench's words, in the terminal's character set
const int kFullColumns = 60;     // narrower terminals get the compact form
bool bUtf8 = true;               // the terminal gets UTF-8
// Written by the train, read by the status thread.
std::atomic<unsigned long long> ullPulsesDone{0};
std::atomic<long long> llLastRiseNs{0};

pthread_t thread;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // static ones need no destruction at exit
pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
bool bStop = false;
bool bHidden = false;
// The thread's own stack, well inside Debian's default memory-lock limit of 8 MiB: the default
// (as large as ulimit -s, 8 MiB itself) could not be mapped once nozw's memory is locked. The
// thread draws into buffers of a few hundred bytes; under the sanitizer too this is ample.
const size_t kStackBytes = 64 * 1024UL;

// Only the terminal's foreground job draws: one put in the background (Ctrl-Z, then bg) would
// draw over the shell's prompt. Checked at every refresh, so the line comes back after fg. A
// terminal that is not nozw's controlling one (a kiosk's console, 2>/dev/tty2, setsid) has no
// job of nozw's in its background: there the line is drawn.
bool inForeground() {
    pid_t pgrp = tcgetpgrp(STDERR_FILENO);
    return pgrp == getpgrp() || (pgrp < 0 && errno == ENOTTY);
}

void erase(bool bLast) {
    if (inForeground())
        conEraseStatus(bLast);
}

void show() {
    if (!inForeground())
        return;
    char achLine[512];
    winsize ws{};
    int iColumns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    int n =
        progressLine(achLine, sizeof achLine, clockNowNs(),
                     ullPulsesDone.load(std::memory_order_relaxed), llLastRiseNs.load(), iColumns);
    progressFit(achLine, n, iColumns, bUtf8);
    char achOut[sizeof achLine + 8];
    n = snprintf(achOut, sizeof achOut, "\r%s\033[K", achLine);
    (void)conWriteStatus(achOut, (size_t)std::clamp(n, 0, (int)sizeof achOut - 1));
}

void *run(void *) {
    pthread_mutex_lock(&mutex);
    while (!bStop) {
        if (!bHidden)
            show(); // under the lock, so that no line comes after progressHide's erase
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        pthread_cond_timedwait(&cond, &mutex, &ts);
    }
    pthread_mutex_unlock(&mutex);
    erase(true);
    return nullptr;
}

} // namespace

int progressLine(char *pszOut, size_t nOut, long long llNowNs, unsigned long long ullPulses,
                 long long llRiseNs, int iColumns) {
    const long long kS = 1000000000LL;
    // What is left: the pulses still to come, and the rest of the period under way. Rounded up,
    // so that 0:00:00 comes only with the end; the time gone is rounded down.
    long long llLeft = (long long)(ullTotal - std::min(ullPulses, ullTotal)) * llPeriodNs;
    if (ullPulses > 0)
        llLeft += std::max(0LL, llPeriodNs - (llNowNs - llRiseNs));
    llLeft += llAfter;
    char achStep[64] = ""; // no allocation in the status thread
    if (nStepsAll > 0)
        snprintf(achStep, sizeof achStep, "%s%d%s%d, ", asWords[6].c_str(), iStepNow,
                 iColumns < kFullColumns ? "/" : asWords[3].c_str(), nStepsAll);
    char achElapsed[32], achLeft[32];
    // Into buffers: the thread allocates nothing, so it never takes the address-space lock that
    // a page fault of the train may need.
    numHms(achElapsed, llNowNs / kS);
    numHms(achLeft, (llLeft + kS - 1) / kS);
    int n;
    if (iColumns < kFullColumns) // what matters most, rather than a line cut mid-word
        n = snprintf(pszOut, nOut, "%s%s%s, %llu/%llu%s%s%s", achStep, asWords[5].c_str(), achLeft,
                     ullPulses, ullTotal, asWords[4].c_str(), sMask.c_str(), sBench.c_str());
    else
        n = snprintf(pszOut, nOut, "%s%s%s%s%s%s%llu%s%llu%s%s%s", achStep, asWords[0].c_str(),
                     achElapsed, asWords[1].c_str(), achLeft, asWords[2].c_str(), ullPulses,
                     asWords[3].c_str(), ullTotal, asWords[4].c_str(), sMask.c_str(),
                     sBench.c_str());
    return std::clamp(n, 0, (int)nOut - 1);
}

int progressFit(char *pszText, int nBytes, int iColumns, bool bUtf8) {
    // One column short of the width: a line that fills the last column wraps on some terminals.
    int nFit = std::max(iColumns - 1, 0);
    int k = 0;
    for (int nChars = 0; k < nBytes; ++k) {
        bool bStartsOne = !bUtf8 || ((unsigned char)pszText[k] & 0xC0) != 0x80;
        if (bStartsOne && nChars++ == nFit)
            break;
    }
    pszText[k] = '\0';
    return k;
}

void progressPlan(const char *pszMask, unsigned long long ullPulses, long long llPeriod) {
    pthread_mutex_lock(&mutex); // a programme plans each step while the line is drawn
    ullPulsesDone = 0;          // nothing of an earlier train's
    llLastRiseNs = 0;
    bPlanned = isatty(STDERR_FILENO) == 1; // the thread; the line is planned anyway
    sMask = pszMask;
    ullTotal = ullPulses;
    llPeriodNs = llPeriod;
    const char *apszWords[7] = {tr("Elapsed "), tr(", left "), tr(", pulses "), tr(" of "),
                                tr(", mask "),  tr("Left "),   tr("Step ")};
    for (int k = 0; k < 7; ++k)
        asWords[k] = conForTerminal(apszWords[k]);
    bUtf8 = conTerminalIsUtf8();
    pthread_mutex_unlock(&mutex);
}

void progressBench(bool bStopArmed, bool bWatchdog) {
    pthread_mutex_lock(&mutex);
    std::string s =
        std::string(bStopArmed ? tr(", stop") : "") + (bWatchdog ? tr(", watchdog") : "");
    sBench = conForTerminal(s.c_str());
    pthread_mutex_unlock(&mutex);
}

void progressStep(int iStep, int nSteps, long long llAfterNs) {
    pthread_mutex_lock(&mutex);
    iStepNow = iStep;
    nStepsAll = nSteps;
    llAfter = llAfterNs;
    pthread_mutex_unlock(&mutex);
}

void progressStart() {
    if (!bPlanned || bRunning)
        return;
    pthread_attr_t attr;
    int iErr = pthread_attr_init(&attr);
    if (iErr != 0) {
        conError(
            tr("no status line: its thread could not be made (%s): the run goes on without it"),
            strerror(iErr));
        return;
    }
    // Created by a thread that may already have FIFO priority: this one must not.
    sched_param sp{};
    if ((iErr = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) == 0 &&
        (iErr = pthread_attr_setschedpolicy(&attr, SCHED_OTHER)) == 0 &&
        (iErr = pthread_attr_setschedparam(&attr, &sp)) == 0)
        iErr = pthread_attr_setstacksize(&attr, std::max<size_t>(kStackBytes, PTHREAD_STACK_MIN));
    // And it keeps off the train's CPUs, where its wake-ups would stand in the train's way.
    cpu_set_t set;
    if (iErr == 0 && realtimeHelperCpus(set))
        iErr = pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    // The signals are the train's alone: blocked here, they stay blocked in the new thread. One
    // that let a suspend signal in would stop nozw with its injectors open: without the mask, no
    // thread and no line.
    sigset_t stBefore;
    bStop = false;
    bHidden = true; // until progressShow, once the first edge is out
    if (iErr == 0 && (iErr = pthread_sigmask(SIG_BLOCK, stopAllSignals(), &stBefore)) == 0) {
        iErr = pthread_create(&thread, &attr, run, nullptr);
        pthread_sigmask(SIG_SETMASK, &stBefore, nullptr);
    }
    pthread_attr_destroy(&attr);
    bRunning = iErr == 0;
    if (!bRunning)
        conError(
            tr("no status line: its thread could not be made (%s): the run goes on without it"),
            strerror(iErr));
}

void progressPulse(long long llRiseNs) {
    // The train alone writes them: a plain store, no locked add.
    llLastRiseNs.store(llRiseNs, std::memory_order_relaxed);
    ullPulsesDone.store(ullPulsesDone.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
}

void progressRerise(long long llRiseNs) {
    llLastRiseNs.store(llRiseNs, std::memory_order_relaxed);
}

void progressHide() {
    if (!bRunning)
        return;
    pthread_mutex_lock(&mutex);
    bHidden = true;
    erase(false);
    pthread_mutex_unlock(&mutex);
}

void progressShow() {
    if (!bRunning)
        return;
    pthread_mutex_lock(&mutex);
    bHidden = false;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
}

void progressStop() {
    if (!bRunning)
        return;
    pthread_mutex_lock(&mutex);
    bStop = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
    pthread_join(thread, nullptr);
    bRunning = false;
}
