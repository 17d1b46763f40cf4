#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "clock.h"
#include "console.h"
#include "realtime.h"
#include "writeall.h"

namespace {

bool bPlanned = false;
bool bRunning = false;
std::string sMask;
unsigned long long ullTotal = 0; // pulses
long long llTotalNs = 0;         // the train's length on the whole-millisecond grid
std::string asWords[5];          // the line's words, in the terminal's character set
std::atomic<unsigned long long> aullPulses{0};

pthread_t thread;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // static ones need no destruction at exit
pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
bool bStop = false;

// Seconds as h:mm:ss, into a buffer: the thread allocates nothing, so it never takes the
// address-space lock that a page fault of the train may need.
void hms(char (&ach)[24], long long llNs) {
    long long llS = llNs < 0 ? 0 : llNs / 1000000000LL;
    snprintf(ach, sizeof ach, "%lld:%02lld:%02lld", llS / 3600, llS / 60 % 60, llS % 60);
}

void *run(void *) {
    pthread_mutex_lock(&mutex);
    while (!bStop) {
        pthread_mutex_unlock(&mutex);
        long long llElapsed = std::min(clockNowNs(), llTotalNs);
        char achElapsed[24], achLeft[24], achLine[512];
        hms(achElapsed, llElapsed);
        hms(achLeft, llTotalNs - llElapsed);
        int n = snprintf(achLine, sizeof achLine, "\r%s%s%s%s%s%llu%s%llu%s%s\033[K",
                         asWords[0].c_str(), achElapsed, asWords[1].c_str(), achLeft,
                         asWords[2].c_str(), aullPulses.load(), asWords[3].c_str(), ullTotal,
                         asWords[4].c_str(), sMask.c_str());
        // A line that cannot be written is no reason to disturb the train.
        (void)writeAll(STDERR_FILENO, achLine, (size_t)std::clamp(n, 0, (int)sizeof achLine - 1));
        pthread_mutex_lock(&mutex);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        while (!bStop && pthread_cond_timedwait(&cond, &mutex, &ts) == 0) {
        }
    }
    pthread_mutex_unlock(&mutex);
    (void)writeAll(STDERR_FILENO, "\r\033[K", 4);
    return nullptr;
}

} // namespace

void progressPlan(const char *pszMask, word wFreq, word wWorking) {
    bPlanned = isatty(STDERR_FILENO) == 1 && wFreq > 0;
    if (!bPlanned)
        return;
    sMask = pszMask;
    ullTotal = (unsigned long long)wWorking * wFreq;
    llTotalNs = (long long)ullTotal * (1000 / wFreq) * 1000000LL;
    const char *apszWords[5] = {"Прошло ", ", осталось ", ", импульсов ", " из ", ", маска "};
    for (int k = 0; k < 5; ++k)
        asWords[k] = conForTerminal(apszWords[k]);
}

void progressStart() {
    if (!bPlanned || bRunning)
        return;
    // Created by a thread that may already have FIFO priority: this one must not.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param sp{};
    pthread_attr_setschedparam(&attr, &sp);
    // And it keeps off the train's CPU, where its wake-ups would stand in the train's way.
    cpu_set_t set;
    if (realtimeHelperCpus(set))
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    bStop = false;
    bRunning = pthread_create(&thread, &attr, run, nullptr) == 0; // without it, no line
    pthread_attr_destroy(&attr);
}

void progressPulse() {
    aullPulses.fetch_add(1, std::memory_order_relaxed);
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
