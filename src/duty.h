// The duty cycle of the train as it runs: cleaning keeps whole-millisecond periods (1000 div f),
// not the exact period 1000 / f, so a pulse that passes the 80 % rule against the exact period
// can hold its injector open longer than that, up to a static hold where the whole-millisecond
// period is no longer than the pulse.
#pragma once

#include "types.h"

// Whether a pulse of wLength ms is open more than 80 % of the period the train runs at wFreq Hz
// (wFreq at least 1).
bool dutyAbove80(word wLength, word wFreq);
