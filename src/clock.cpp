#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

#include "stop.h"

namespace {

ClockKind eClock = CLOCK_KIND_REAL;
long long llOrigin = 0;  // real: CLOCK_MONOTONIC at the first write
long long llVirtual = 0; // the virtual clock's present
long long llPreviousWaitNs = 0;

// The lead: wake-ups come late by the timer's latency, so the sleep ends early by
// the 99.9th percentile of the lateness seen lately, plus a margin; a spin covers the rest.
const int kWindow = 256;
const long long kMinLeadNs = 20000;
const long long kMaxLeadNs = 1000000;
const long long kMarginNs = 15000;
long long allLate[kWindow];
int nLate = 0;
int iNextLate = 0;
long long llLead = 300000; // until the machine has shown what it needs

long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void learn(long long llLateNs) {
    allLate[iNextLate] = llLateNs;
    iNextLate = (iNextLate + 1) % kWindow;
    nLate = std::min(nLate + 1, kWindow);
    if (nLate < 16)
        return;
    long long allSorted[kWindow];
    std::copy(allLate, allLate + nLate, allSorted);
    long long *pP999 = allSorted + (nLate * 999) / 1000;
    std::nth_element(allSorted, pP999, allSorted + nLate);
    llLead = std::clamp(*pP999 + kMarginNs, kMinLeadNs, kMaxLeadNs);
}

WaitEnd pending() {
    if (stopSignal() != 0)
        return WAIT_STOP;
    if (stopSuspendSignal() != 0)
        return WAIT_SUSPEND;
    return WAIT_REACHED;
}

// Sleeps until llWakeNs unless a signal or fdWatch comes first.
WaitEnd sleepUntil(long long llWakeNs, int fdWatch) {
    pollfd pfd{fdWatch, POLLIN, 0};
    WaitEnd eEnd = WAIT_REACHED;
    stopHold();
    for (;;) {
        if ((eEnd = pending()) != WAIT_REACHED)
            break;
        long long llLeft = llWakeNs - clockNowNs();
        if (llLeft <= 0)
            break;
        timespec ts{(time_t)(llLeft / 1000000000LL), (long)(llLeft % 1000000000LL)};
        int n = ppoll(&pfd, fdWatch < 0 ? 0 : 1, &ts, stopWaitMask());
        if (n == 0) {
            learn(clockNowNs() - llWakeNs);
            break;
        }
        if (n > 0) {
            eEnd = WAIT_WATCHED;
            break;
        }
        if (errno != EINTR) {
            eEnd = WAIT_FAILED;
            break;
        }
    }
    int iErr = errno;
    stopRelease();
    errno = iErr;
    return eEnd;
}

} // namespace

void clockUse(ClockKind eKind) {
    eClock = eKind;
}

void clockStart() {
    llOrigin = monotonicNs();
    llVirtual = 0;
}

long long clockNowNs() {
    return eClock == CLOCK_KIND_REAL ? monotonicNs() - llOrigin : llVirtual;
}

long long clockOriginNs() {
    return llOrigin;
}

WaitEnd clockWaitUntil(long long llDeadlineNs, long long llWaitNs, int fdWatch) {
    if (WaitEnd e = pending(); e != WAIT_REACHED)
        return e;
    if (eClock == CLOCK_KIND_VIRTUAL) {
        llVirtual = std::max(llVirtual, llDeadlineNs);
        return WAIT_REACHED;
    }
    // Learnt, but never more than a twentieth of a period (this wait and the one before): the
    // spinning of both waits then takes at most a tenth of the time.
    long long llSpin = std::min(llLead, (llWaitNs + llPreviousWaitNs) / 20);
    llPreviousWaitNs = llWaitNs;
    if (llDeadlineNs - llSpin > clockNowNs())
        if (WaitEnd e = sleepUntil(llDeadlineNs - llSpin, fdWatch); e != WAIT_REACHED)
            return e;
    while (clockNowNs() < llDeadlineNs)
        if (WaitEnd e = pending(); e != WAIT_REACHED) // the handler runs during the spin
            return e;
    return WAIT_REACHED;
}
