// The status line on standard error while a train runs, where standard error is a terminal:
// elapsed and remaining time, pulses emitted of the total, and the mask. It lives in a thread of
// its own at ordinary priority, so that a slow or stopped terminal (Ctrl-S) blocks only that
// thread and never a port write.
#pragma once

#include "nozwash.h"

// Plans the line for a train of wWorking s at wFreq Hz; nothing happens unless standard error
// is a terminal.
void progressPlan(const char *pszMask, word wFreq, word wWorking);

// Starts the thread; called at the train's first write, after the clock has started.
void progressStart();

// Counts one pulse; cheap enough for the train's loop.
void progressPulse();

// Stops the thread and erases the line, so that a finished run looks as without it.
void progressStop();
