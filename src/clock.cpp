#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

#include "port.h"
#include "stop.h"

namespace {

ClockKind eClock = CLOCK_KIND_REAL;
long long llOrigin = 0; // real: CLOCK_MONOTONIC at the first write
long long llGrid = 0;   // the nominal deadline, since the origin; the virtual clock's present
long long llLastEdge = 0;
bool bLastHigh = false;
long long llPreviousWaitNs = 0;
long long llPauseNs = 0; // the pause after each pulse: the wait that follows a falling edge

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

// Sleeps until llWakeNs on the real clock unless a stop signal comes first.
void sleepUntil(long long llWakeNs) {
    stopHold();
    for (;;) {
        if (stopSignal() != 0)
            portStop(stopSignal());
        long long llLeft = llWakeNs - clockNowNs();
        if (llLeft <= 0)
            break;
        timespec ts{(time_t)(llLeft / 1000000000LL), (long)(llLeft % 1000000000LL)};
        if (ppoll(nullptr, 0, &ts, stopWaitMask()) == 0) {
            learn(clockNowNs() - llWakeNs);
            break;
        }
        if (errno != EINTR)
            portFail("ppoll", errno);
    }
    stopRelease();
}

} // namespace

void clockUse(ClockKind eKind) {
    eClock = eKind;
}

void clockStart() {
    llOrigin = eClock == CLOCK_KIND_REAL ? monotonicNs() : 0;
    llGrid = 0;
    llLastEdge = 0;
}

long long clockNowNs() {
    return eClock == CLOCK_KIND_REAL ? monotonicNs() - llOrigin : llGrid;
}

void clockEdge(long long llAtNs, bool bHigh) {
    llLastEdge = llAtNs;
    bLastHigh = bHigh;
}

long long clockDeadlineNs(long long llGridNs, long long llLastEdgeNs, bool bAfterRise,
                          long long llWaitNs, long long llPauseNs) {
    // A rising edge written late (an overrun) still gets its full pulse length: its falling
    // edge moves by the same amount, as far as the pause behind it can absorb. The rising edges
    // stay on the grid, so the error never carries on to the next pulse nor grows over the
    // train; only where the overrun is longer than the pause is the pulse cut by the rest.
    if (!bAfterRise)
        return llGridNs;
    return std::clamp(llLastEdgeNs + llWaitNs, llGridNs, llGridNs + llPauseNs);
}

void delayMs(word wMs) {
    const long long llWaitNs = wMs * 1000000LL;
    llGrid += llWaitNs;
    if (eClock == CLOCK_KIND_VIRTUAL) {
        if (stopSignal() != 0)
            portStop(stopSignal());
        return;
    }
    if (!bLastHigh)
        llPauseNs = llWaitNs;
    long long llDeadline = clockDeadlineNs(llGrid, llLastEdge, bLastHigh, llWaitNs, llPauseNs);

    // Learnt, but never more than a twentieth of a period (this wait and the one before): the
    // spinning of both waits then takes at most a tenth of the time.
    long long llSpin = std::min(llLead, (llWaitNs + llPreviousWaitNs) / 20);
    llPreviousWaitNs = llWaitNs;
    if (llDeadline - llSpin > clockNowNs())
        sleepUntil(llDeadline - llSpin);
    while (clockNowNs() < llDeadline)
        if (stopSignal() != 0) // the handler runs during the spin: signals are let in
            portStop(stopSignal());
}
