// The status line on standard error while a train runs, where standard error is a terminal:
// elapsed and remaining time, pulses emitted of the total, and the mask. It lives in a thread of
// its own at ordinary priority that leaves every signal to the train, and it never waits for the
// terminal: a line the terminal does not take at once (Ctrl-S) is dropped.
#pragma once

#include <cstddef>

#include "types.h"

// Plans the line for a train of ullPulses pulses, llPeriodNs apart; the thread runs only where
// standard error is a terminal. A programme plans each of its steps so.
void progressPlan(const char *pszMask, unsigned long long ullPulses, long long llPeriodNs);

// The bench's lines in a word each at the line's end: an armed stop input, a running watchdog.
void progressBench(bool bStopArmed, bool bWatchdog);

// A programme's step under way (from 1) of nSteps, and the time that the steps after it take,
// for the line to show and count; nSteps 0 for a single train.
void progressStep(int iStep, int nSteps, long long llAfterNs);

// The planned line at llNowNs, with ullPulses risen, the last at llRiseNs, into pszOut, for a
// terminal iColumns wide; returns its length in bytes. Time gone is rounded down, time left up:
// pulses left and the rest of the period under way. Under 60 columns, a compact form: time left,
// pulses and the mask.
int progressLine(char *pszOut, size_t nOut, long long llNowNs, unsigned long long ullPulses,
                 long long llRiseNs, int iColumns);

// Starts the thread, hidden until progressShow; called just before the train's first write, so
// that neither its making nor the line that says it could not be made stands in the train's way.
void progressStart();

// Counts one pulse, risen at llRiseNs; cheap enough for the train's loop.
void progressPulse(long long llRiseNs);

// Marks the pulse in progress as risen again at llRiseNs (given again in full after a pause).
void progressRerise(long long llRiseNs);

// Erases the line and keeps it off while the train is suspended; progressShow brings it back.
void progressHide();
void progressShow();

// Stops the thread and erases the line, so that a finished run looks as without it.
void progressStop();

// The line for a terminal iColumns wide, cut from the right so that it never wraps; pszText is
// UTF-8 or, where bUtf8 is false, a set of one byte a character. Returns its length in bytes.
int progressFit(char *pszText, int nBytes, int iColumns, bool bUtf8);
