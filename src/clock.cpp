#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>

#include "stop.h"

// A high percentile of the last thousand hops covers all but the rarest wake-ups without a spin
// as long as the worst of them; the floor keeps a spin where the hops have all been punctual,
// the cap keeps a burst of slow wake-ups from taking the CPU. A dense train, or a sequence of
// eight injectors, spins an eighth of each wait at most.
const SpinRule kSpinRule = {0.99, 20000, 250000, 8};

namespace {

// The plan of a wait, from measurements: an idle CPU that has been halted for milliseconds wakes
// tens to hundreds of microseconds late, and one woken a moment ago wakes more punctually. So the
// wait sleeps in one piece to a little before the spin (by a hop and as much as that long sleep
// has overshot), then in one hop that ends exactly where the spin begins; a wait too short for
// both is hops alone.
const long long kHopNs = 200000;    // the hop before the spin, after the one long sleep
const long long kHopMaxNs = 400000; // a longer stretch to the spin is cut in hops
const long long kMinHopNs = 40000;  // the shortest sleep: a shorter one wakes no sooner
const unsigned kVirtualLook = 1024; // the virtual clock's waits between looks at Ctrl-Z
const size_t kOvershoots = 1024;    // the hops the spin learns from: seconds of a train
const unsigned kRelearn = 32;       // the spin is sized anew after so many hops
// The long sleep's own overshoot, which its margin covers: the same percentile, up to 1 ms.
const SpinRule kMarginRule = {0.99, 0, 1000000, 1};

// Overshoots seen, the last kOvershoots of them, and the length they give by a rule.
struct Learnt {
    long long llNs;
    long long allSeen[kOvershoots] = {};
    size_t nSeen = 0; // in all
};

// Everything the clock knows, reset whole by clockUse: no train inherits another's.
struct ClockState {
    ClockKind eKind = CLOCK_KIND_REAL;
    long long llOrigin = 0;  // real: CLOCK_MONOTONIC at the first write
    long long llVirtual = 0; // the virtual clock's present
    unsigned uWaits = 0;     // the virtual clock's waits, for its looks at Ctrl-Z
    // The wait in progress, for the gap that bounds its spin: its deadline and its length from
    // the first call for it (a wait cut short by the caller's errands goes on with its gap).
    long long llDeadline = LLONG_MIN;
    long long llGap = 0;
    // The hops' overshoots past the spin's start, the last kOvershoots of them, and the spin
    // they give before the gap's bound; the same for the long sleeps and their margin.
    Learnt stSpin{kSpinRule.llCapNs};
    Learnt stMargin{kMarginRule.llCapNs};
    long long allScratch[kOvershoots] = {}; // where their percentile is found
};

ClockState st;
long long llVirtualLag = 0; // the test's machine held up at each port write, not the clock's state

// The spin that the overshoots give, before the gap's bound.
long long learnt(long long *pll, size_t n, const SpinRule &stRule) {
    if (n == 0)
        return stRule.llCapNs;
    size_t k = (size_t)std::ceil(stRule.dQuantile * (double)n);
    k = std::min(n - 1, k == 0 ? 0 : k - 1);
    std::nth_element(pll, pll + k, pll + n);
    return std::clamp(pll[k], stRule.llFloorNs, stRule.llCapNs);
}

long long bounded(long long llSpinNs, long long llGapNs, const SpinRule &stRule) {
    return std::min(llSpinNs, std::max(llGapNs, 0LL) / stRule.uGapShare);
}

// A wake-up llNs past the time it was meant for, learnt by stRule; sized anew every so often.
void learn(Learnt &stLearnt, long long llNs, const SpinRule &stRule) {
    static_assert((kOvershoots & (kOvershoots - 1)) == 0);
    stLearnt.allSeen[stLearnt.nSeen % kOvershoots] = llNs;
    ++stLearnt.nSeen;
    if (stLearnt.nSeen % kRelearn != 0 && stLearnt.nSeen > kRelearn)
        return;
    size_t n = std::min(stLearnt.nSeen, kOvershoots);
    std::copy_n(stLearnt.allSeen, n, st.allScratch);
    stLearnt.llNs = learnt(st.allScratch, n, stRule);
}

// Sleeps until llWakeNs (at once where it has passed: a look) unless a signal or a descriptor
// comes first: one system call, whose mask lets the stop signals in, and whose descriptors hold
// everything else that may end a wait.
WaitEnd sleepUntil(long long llWakeNs, const WaitAlso &stAlso, int fdInput = -1) {
    pollfd apfd[5] = {{stopWakeFd(), POLLIN, 0},
                      {stAlso.fdGone, POLLIN, 0},
                      {stAlso.fdEvent, POLLIN, 0},
                      {stopSuspendFd(), POLLIN, 0},
                      {fdInput, POLLIN, 0}};
    for (;;) {
        long long llLeft = std::max(llWakeNs - clockNowNs(), 0LL);
        timespec ts{(time_t)(llLeft / 1000000000LL), (long)(llLeft % 1000000000LL)};
        int n = ppoll(apfd, 5, &ts, stopWaitMask()); // a descriptor of -1 is not watched
        if (n == 0)
            return WAIT_REACHED;
        if (n < 0 && errno != EINTR)
            return WAIT_FAILED;
        if (n < 0 || apfd[0].revents != 0) {
            if (apfd[0].revents != 0 ? stopWakeTaken() : stopSignal() != 0)
                return WAIT_STOP;
            continue; // another signal's handler, or a child's before it reset its handlers
        }
        return apfd[1].revents != 0   ? WAIT_WATCHED
               : apfd[2].revents != 0 ? WAIT_EVENT
               : apfd[3].revents != 0 ? WAIT_SUSPEND
                                      : WAIT_INPUT;
    }
}

} // namespace

long long clockSpinNs(long long *pllOvershoots, size_t n, long long llGapNs,
                      const SpinRule &stRule) {
    return bounded(learnt(pllOvershoots, n, stRule), llGapNs, stRule);
}

WaitEnd clockWaitInput(int fdInput, const WaitAlso &stAlso, long long llLimitNs) {
    if (stopSignal() != 0)
        return WAIT_STOP;
    for (;;) {
        long long llNow = clockNowNs();
        long long llSide = st.eKind == CLOCK_KIND_REAL ? stAlso.llSideNs : LLONG_MAX;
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
    st = ClockState{};
    st.eKind = eKind;
}

void clockStart() {
    st.llOrigin = clockMonotonicNs();
    st.llVirtual = 0;
    st.llDeadline = LLONG_MIN;
}

void clockWritten() {
    if (st.eKind == CLOCK_KIND_VIRTUAL)
        st.llVirtual += llVirtualLag;
}

void clockVirtualLag(long long llNs) {
    llVirtualLag = llNs;
}

long long clockNowNs() {
    return st.eKind == CLOCK_KIND_REAL ? clockMonotonicNs() - st.llOrigin : st.llVirtual;
}

// Out of line: the virtual clock's reading, millions of them, then needs no frame of its own.
[[gnu::noinline]] long long clockMonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long clockOriginNs() {
    return st.llOrigin;
}

namespace {

// The real clock's wait, apart from the virtual one's few instructions an edge.
[[gnu::noinline]] WaitEnd realWaitUntil(long long llDeadlineNs, const WaitAlso &stAlso) {
    const long long llSide = stAlso.llSideNs;
    if (stopSignal() != 0)
        return WAIT_STOP;
    long long llNow = clockNowNs();
    if (llDeadlineNs != st.llDeadline) {
        st.llDeadline = llDeadlineNs;
        st.llGap = llDeadlineNs - llNow;
    }
    const long long llSpinFrom = llDeadlineNs - bounded(st.stSpin.llNs, st.llGap, kSpinRule);
    const long long llLongTo = llSpinFrom - kHopNs - st.stMargin.llNs;
    // The wait looks at the signals and descriptors once at least, however short: a sleep, or a
    // look where the spin takes it all.
    bool bLooked = false;
    for (; llNow < llSpinFrom - kMinHopNs; llNow = clockNowNs()) {
        if (llSide <= llNow)
            return WAIT_SIDE;
        // The long sleep where it is a hop's length at least, else the hops: as many of equal
        // length as the stretch needs, the last ending where the spin begins.
        long long llLeft = llSpinFrom - llNow;
        bool bLong = llLongTo - llNow >= kHopNs;
        long long llTo = bLong ? llLongTo : llNow + llLeft / ((llLeft + kHopMaxNs - 1) / kHopMaxNs);
        long long llWake = llTo - llSide <= stAlso.llSideSlackNs ? llTo : std::min(llTo, llSide);
        if (WaitEnd e = sleepUntil(llWake, stAlso); e != WAIT_REACHED)
            return e;
        bLooked = true;
        if (llWake == llTo && (bLong || llTo == llSpinFrom))
            learn(bLong ? st.stMargin : st.stSpin, clockNowNs() - llTo,
                  bLong ? kMarginRule : kSpinRule);
    }
    if (!bLooked)
        if (WaitEnd e = sleepUntil(0, stAlso); e != WAIT_REACHED)
            return e;
    // No system call in the spin: only the stop signals' flag, which their handler sets. A
    // suspend signal is taken at the next wait, at most the spin's length later.
    while (clockNowNs() < llDeadlineNs)
        if (stopSignal() != 0)
            return WAIT_STOP;
    return WAIT_REACHED;
}

} // namespace

WaitEnd clockWaitUntil(long long llDeadlineNs, const WaitAlso &stAlso) {
    const long long llSide = stAlso.llSideNs;
    if (st.eKind == CLOCK_KIND_VIRTUAL) {
        // A system call per edge would cost more than the edge: the suspend signals are looked
        // at every so many waits, microseconds apart; the stop signals' flag at every one.
        if (stopSignal() != 0)
            return WAIT_STOP;
        if ((++st.uWaits & (kVirtualLook - 1)) == 0 && stopSuspendSignal() != 0)
            return WAIT_SUSPEND;
        st.llVirtual = std::max(st.llVirtual, std::min(llDeadlineNs, llSide));
        return llSide < llDeadlineNs ? WAIT_SIDE : WAIT_REACHED;
    }
    return realWaitUntil(llDeadlineNs, stAlso);
}
