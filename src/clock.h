// The millisecond wait. The real clock sleeps to absolute deadlines on CLOCK_MONOTONIC, each the
// previous one plus the wait, so that no error adds up over a train; the virtual clock only
// counts, so that a long train runs in moments and its trace shows the exact schedule.
#pragma once

#include "nozwash.h"
#include "settings.h"

void clockUse(ClockKind eKind);

// Marks the train's first port write: time 0 and the first deadline.
void clockStart();

// Nanoseconds since clockStart on the clock in use.
long long clockNowNs();

// Blocks until the previous deadline plus wMs. A stop signal cuts the wait short and ends the
// train through the port layer; the call then does not return.
void delayMs(word wMs);
