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
long long llLag = 0;     // the virtual clock's time a port write takes

// The plan of a wait, from measurements: an idle CPU that has been halted for more than about
// 200 us wakes tens to hundreds of microseconds late, one kept busy by short sleeps wakes within
// a few. So the wait sleeps in one piece to well before the edge, where a slow wake-up costs
// nothing, then in short hops that keep the CPU awake, then spins the last stretch.
const long long kCoarseMarginNs = 1500000; // the one long sleep ends this long before the edge
const long long kHopNs = 200000;           // the hops after it
const long long kSpinNs = 50000;           // the spin at the end
const long long kMinHopNs = 100000;        // the shortest hop: a shorter wait is spun
const unsigned kVirtualLook = 1024;        // the virtual clock's waits between looks at Ctrl-Z

WaitEnd pending() {
    if (stopSignal() != 0)
        return WAIT_STOP;
    if (stopSuspendSignal() != 0)
        return WAIT_SUSPEND;
    return WAIT_REACHED;
}

// Sleeps until llWakeNs unless a signal or a descriptor comes first.
WaitEnd sleepUntil(long long llWakeNs, const WaitAlso &stAlso, int fdInput = -1) {
    pollfd apfd[4] = {{stopSuspendFd(), POLLIN, 0},
                      {stAlso.fdGone, POLLIN, 0},
                      {stAlso.fdEvent, POLLIN, 0},
                      {fdInput, POLLIN, 0}};
    WaitEnd eEnd = WAIT_REACHED;
    if (!stopHold())
        return WAIT_FAILED;
    for (;;) {
        if ((eEnd = pending()) != WAIT_REACHED)
            break;
        long long llLeft = llWakeNs - clockNowNs();
        if (llLeft <= 0)
            break;
        timespec ts{(time_t)(llLeft / 1000000000LL), (long)(llLeft % 1000000000LL)};
        int n = ppoll(apfd, 4, &ts, stopWaitMask()); // a descriptor of -1 is not watched
        if (n == 0)
            break;
        if (n > 0) {
            eEnd = apfd[1].revents != 0   ? WAIT_WATCHED
                   : apfd[2].revents != 0 ? WAIT_EVENT
                   : apfd[0].revents != 0 ? WAIT_SUSPEND
                                          : WAIT_INPUT;
            break;
        }
        if (errno != EINTR) {
            eEnd = WAIT_FAILED;
            break;
        }
    }
    int iErr = errno;
    if (!stopRelease())
        return WAIT_FAILED;
    errno = iErr;
    return eEnd;
}

} // namespace

WaitEnd clockWaitInput(int fdInput, const WaitAlso &stAlso, long long llLimitNs) {
    for (;;) {
        long long llNow = clockNowNs();
        long long llSide = eClock == CLOCK_KIND_REAL ? stAlso.llSideNs : LLONG_MAX;
        if (llSide <= llNow)
            return WAIT_SIDE;
        // The limit is the machine's time on either clock: the virtual one stands still here.
        bool bLimited = llLimitNs >= 0 && llLimitNs < llSide - llNow;
        WaitEnd e = sleepUntil(bLimited ? llNow + llLimitNs : llSide, stAlso, fdInput);
        if (e != WAIT_REACHED || bLimited)
            return e;
    }
}

void clockUse(ClockKind eKind) {
    eClock = eKind;
}

void clockStart() {
    llOrigin = clockMonotonicNs();
    llVirtual = 0;
}

void clockWritten() {
    if (eClock == CLOCK_KIND_VIRTUAL)
        llVirtual += llLag;
}

void clockVirtualLag(long long llNs) {
    llLag = llNs;
}

long long clockNowNs() {
    return eClock == CLOCK_KIND_REAL ? clockMonotonicNs() - llOrigin : llVirtual;
}

long long clockMonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long clockOriginNs() {
    return llOrigin;
}

WaitEnd clockWaitUntil(long long llDeadlineNs, const WaitAlso &stAlso) {
    const long long llSide = stAlso.llSideNs;
    if (eClock == CLOCK_KIND_VIRTUAL) {
        // A system call per edge would cost more than the edge: the suspend signals are looked
        // at every so many waits, microseconds apart; the stop signals' flag at every one.
        static unsigned uWaits = 0;
        if (stopSignal() != 0)
            return WAIT_STOP;
        if ((++uWaits & (kVirtualLook - 1)) == 0 && stopSuspendSignal() != 0)
            return WAIT_SUSPEND;
        llVirtual = std::max(llVirtual, std::min(llDeadlineNs, llSide));
        return llSide < llDeadlineNs ? WAIT_SIDE : WAIT_REACHED;
    }
    if (WaitEnd e = pending(); e != WAIT_REACHED)
        return e;
    const long long llSpinFrom = llDeadlineNs - kSpinNs;
    if (long long llWake = std::min(llDeadlineNs - kCoarseMarginNs, llSide); llWake > clockNowNs())
        if (WaitEnd e = sleepUntil(llWake, stAlso); e != WAIT_REACHED)
            return e;
    // A hop shorter than kMinHopNs would wake too late for the spin to make up: spun instead.
    // A side time that comes during the hops is the caller's at the next hop's end, a wake-up
    // that comes anyway; not after the hops.
    for (long long llNow; (llNow = clockNowNs()) < llSpinFrom - kMinHopNs;) {
        if (llSide <= llNow)
            return WAIT_SIDE;
        if (WaitEnd e = sleepUntil(std::min(llNow + kHopNs, llSpinFrom), stAlso); e != WAIT_REACHED)
            return e;
    }
    // No system call in the spin: only the stop signals' flag, which their handler sets. A
    // suspend signal is taken at the next wait, at most the spin's length later.
    while (clockNowNs() < llDeadlineNs)
        if (stopSignal() != 0)
            return WAIT_STOP;
    return WAIT_REACHED;
}
