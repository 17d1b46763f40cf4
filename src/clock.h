// The millisecond wait. The real clock keeps a grid of absolute deadlines on CLOCK_MONOTONIC,
// each the previous one plus the wait, so that no error adds up over a train; it sleeps to a
// little before each deadline and spins the rest. The virtual clock only counts, so that a long
// train runs in moments and its trace shows the exact schedule.
#pragma once

#include "nozwash.h"
#include "settings.h"

void clockUse(ClockKind eKind);

// Marks the train's first port write: time 0 and the start of the grid.
void clockStart();

// Nanoseconds since clockStart on the clock in use.
long long clockNowNs();

// Tells the clock when an edge was written and whether it opened the injectors.
void clockEdge(long long llAtNs, bool bHigh);

// Blocks until the next deadline. A stop signal cuts the wait short and ends the train through
// the port layer; the call then does not return.
void delayMs(word wMs);

// When the edge after a wait is due: on the grid, except a falling edge after a late rise.
long long clockDeadlineNs(long long llGridNs, long long llLastEdgeNs, bool bAfterRise,
                          long long llWaitNs, long long llPauseNs);
