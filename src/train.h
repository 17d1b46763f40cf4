// A running train: the port writes and waits that cleaning calls, and what becomes of the port
// whichever way the train ends or pauses. A stop signal ends it with the port at 0 and the
// process killed by that signal; a suspend signal sets the port to 0 while nozw is stopped; a
// failed write or a lost guardian ends it with the port at 0 and status 255.
#pragma once

#include "settings.h"
#include "types.h"

// The status of a run that the stop input ended: neither success, a failure nor a signal.
const int kStopInputStatus = 3;

// Takes the settings, opens the port, starts the guardian and readies the process to keep time,
// for a train of bMask (pszMask in binary) for wWorking s at wFreq Hz. Writes nothing but what
// the direct-I/O check needs. On failure prints one line on standard error and returns false; a
// stop signal that comes meanwhile ends the process by that signal.
bool trainOpen(word wAddress, byte bMask, const char *pszMask, word wFreq, word wWorking);
bool trainOpenWith(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                   word wFreq, word wWorking);

// Opens the port for a run of ullEdges writes, the last llSpanNs after the first, driving the
// bits of bMask (pszMask in binary), as trainOpen does; the status line is left to progressPlan.
bool trainOpenFor(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                  unsigned long long ullEdges, long long llSpanNs);

// Where a run keeps a record: pfn is called once, with the port at 0, however the run ends but by
// a death (a stop signal's name such as "SIGINT" and 128 + its number, or a failure's text and
// 255), before the process ends; where it returns false, the process ends with 255.
void trainOnEnd(bool (*pfn)(const char *pszOutcome, int iStatus));

// Writes one byte to the data lines. The first write is time 0 of the train.
void outPort(word wAddress, byte bValue);

// The same for a schedule of its own: bPulse where the edge starts a pulse of the status line.
void trainEdge(byte bValue, bool bPulse);

// Waits llNs after the edge before, as delayMs does.
void trainWaitNs(long long llNs);

// Starts the train with a 0 on the port where nothing has been written yet: time 0 for a run
// whose first step is no pulse.
void trainBegin();

// Waits for the operator's Enter on standard input, the port at 0 (a stop, a suspension or a
// lost guardian acted on as in any wait); the schedule goes on from then.
void trainAwaitEnter();

// The latest an edge came after its deadline since the last call, in nanoseconds.
long long trainLateMaxNs();

// The pulses started since the port was opened.
unsigned long long trainPulses();

// The pulses data line iLine (0 to 7) has begun since the port was opened: its rises, each
// counted as it is written, before anything that could end the train after it. A pulse given
// again after a suspension is the same pulse.
unsigned long long trainRises(int iLine);

// Where the schedule goes on from, on the train's clock: the end of the last wait, an edge's own
// time where it came late, the operator's Enter; 0 before the first edge.
long long trainDeadlineNs();

// Waits wMs ms after the edge before. After an edge written late by more than a tolerance, the
// rest of the train moves by the lateness, so that no pulse or pause comes out short.
void delayMs(word wMs);

// Releases the port once the train has left it at 0, and gives the stop signals back their
// usual effect. On failure prints one line and returns false.
bool trainClose();
