#include "progress.h"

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

std::string hms(long long llNs) {
    long long llS = llNs < 0 ? 0 : llNs / 1000000000LL;
    char ach[32];
    snprintf(ach, sizeof ach, "%lld:%02lld:%02lld", llS / 3600, llS / 60 % 60, llS % 60);
    return ach;
}

void writeStderr(const std::string &s) {
    size_t n = 0;
    while (n < s.size()) {
        ssize_t k = write(STDERR_FILENO, s.data() + n, s.size() - n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return; // a status line is no reason to disturb the train
        n += (size_t)k;
    }
}

void *run(void *) {
    pthread_mutex_lock(&mutex);
    while (!bStop) {
        pthread_mutex_unlock(&mutex);
        long long llElapsed = std::min(clockNowNs(), llTotalNs);
        writeStderr("\r" + asWords[0] + hms(llElapsed) + asWords[1] + hms(llTotalNs - llElapsed) +
                    asWords[2] + std::to_string(aullPulses.load()) + asWords[3] +
                    std::to_string(ullTotal) + asWords[4] + sMask + "\033[K");
        pthread_mutex_lock(&mutex);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        while (!bStop && pthread_cond_timedwait(&cond, &mutex, &ts) == 0) {
        }
    }
    pthread_mutex_unlock(&mutex);
    writeStderr("\r\033[K");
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
