// The millisecond wait's clock. The real clock sleeps on CLOCK_MONOTONIC towards an absolute
// deadline, first in one piece, then in one short hop that ends where the spin begins, and spins
// the last stretch, sized from how late this machine's hops have woken in this run; the virtual
// clock only moves its present to the deadline, so that a long train runs in moments and its trace
// shows the exact schedule. It calls nothing above it: it looks at the pending signals through
// stop's flags, descriptor and masks, says why a wait ended, and leaves what to do about it to its
// caller.
#pragma once

#include <climits>
#include <cstddef>

#include "settings.h"

// Starts the clock afresh, all it has learnt forgotten.
void clockUse(ClockKind eKind);

// Marks the train's first port write: time 0.
void clockStart();

// Marks a port write's return. On the virtual clock a write takes no time, unless
// clockVirtualLag has given it llNs: as a machine held up at the port would, for the stall
// rule's tests.
void clockWritten();
void clockVirtualLag(long long llNs);

// Nanoseconds since clockStart on the clock in use.
long long clockNowNs();

// CLOCK_MONOTONIC at clockStart, in nanoseconds: time 0 for another process.
long long clockOriginNs();

// CLOCK_MONOTONIC now, in nanoseconds, whatever clock is in use.
long long clockMonotonicNs();

enum WaitEnd {
    WAIT_REACHED, // the deadline has come
    WAIT_STOP,    // a stop signal is pending
    WAIT_SUSPEND, // a suspend signal is pending
    WAIT_WATCHED, // fdGone became readable or hung up
    WAIT_FAILED,  // the sleep itself, or holding the signals back for it, failed; errno says why
    WAIT_SIDE,    // the side time has come
    WAIT_EVENT,   // fdEvent became readable
    WAIT_INPUT,   // clockWaitInput's descriptor has something to read
};

// What else may end a wait: descriptors to watch (-1: none) and a time of the caller's own
// errands between the edges. The side time ends a wait only before its spin, where nothing may
// stand between the deadline and the edge: one that comes later waits for the edge.
struct WaitAlso {
    int fdGone = -1;
    int fdEvent = -1;
    long long llSideNs = LLONG_MAX;
    // How much later the side errand may be served where the wait wakes then anyway: a wake-up
    // of its own costs more than the errand's punctuality is worth.
    long long llSideSlackNs = 0;
};

// Waits until llDeadlineNs (since clockStart), or until what stAlso names ends the wait first.
WaitEnd clockWaitUntil(long long llDeadlineNs, const WaitAlso &stAlso);

// Waits, without a deadline, until fdInput (-1: none) has something to read, or a signal or
// stAlso ends the wait as above, or llLimitNs of the machine's time have passed (WAIT_REACHED;
// -1: no limit). The virtual clock stands still meanwhile: its side time never comes.
WaitEnd clockWaitInput(int fdInput, const WaitAlso &stAlso, long long llLimitNs = -1);

// How the spin is sized: the dQuantile of the hops' overshoots seen (how late they woke past the
// spin's start), no shorter than llFloorNs and no longer than llCapNs (the cap, too, while none
// has been seen), and never more than one uGapShare-th of the wait it ends.
struct SpinRule {
    double dQuantile;
    long long llFloorNs, llCapNs;
    unsigned uGapShare;
};

// The clock's own rule.
extern const SpinRule kSpinRule;

// The spin before an edge llGapNs after the one before, by stRule, from n overshoots at
// pllOvershoots (reordered in place).
long long clockSpinNs(long long *pllOvershoots, std::size_t n, long long llGapNs,
                      const SpinRule &stRule);
