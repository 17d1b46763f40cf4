#include "clock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

#include "port.h"
#include "stop.h"

namespace {

ClockKind eClock = CLOCK_KIND_REAL;
long long llOrigin = 0;   // real: CLOCK_MONOTONIC at the first write
long long llDeadline = 0; // since the origin; the virtual clock's present

long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

void clockUse(ClockKind eKind) {
    eClock = eKind;
}

void clockStart() {
    llOrigin = eClock == CLOCK_KIND_REAL ? monotonicNs() : 0;
    llDeadline = 0;
}

long long clockNowNs() {
    return eClock == CLOCK_KIND_REAL ? monotonicNs() - llOrigin : llDeadline;
}

void delayMs(word wMs) {
    llDeadline += wMs * 1000000LL;
    if (eClock == CLOCK_KIND_VIRTUAL) {
        if (stopSignal() != 0)
            portStop(stopSignal());
        return;
    }
    // The stop signals are held back except inside ppoll, which lets them in atomically: one
    // that arrives at any moment of the wait ends it at once.
    for (;;) {
        if (stopSignal() != 0)
            portStop(stopSignal());
        long long llLeft = llDeadline - clockNowNs();
        if (llLeft < 0)
            llLeft = 0;
        timespec ts{(time_t)(llLeft / 1000000000LL), (long)(llLeft % 1000000000LL)};
        if (ppoll(nullptr, 0, &ts, stopWaitMask()) == 0)
            return;
        if (errno != EINTR)
            portFail("ppoll", errno);
        // A signal: the loop looks at it, then sleeps on to the same deadline.
    }
}
