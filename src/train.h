// A running train: the port writes and waits that cleaning calls, and what becomes of the port
// whichever way the train ends or pauses. A stop signal ends it with the port at 0 and the
// process killed by that signal; a suspend signal sets the port to 0 while nozw is stopped; a
// failed write or a lost guardian ends it with the port at 0 and status 255.
#pragma once

#include <string>

#include "settings.h"
#include "step.h"
#include "types.h"

// The status of a run that the stop input ended: neither success, a failure nor a signal.
const int kStopInputStatus = 3;

// Takes the settings, opens the port, starts the guardian and readies the process to keep time,
// for the program's own train of the four parameters (pszMask the mask in binary), with the
// trace's room and the status line from its schedule.
bool trainOpen(word wAddress, byte bMask, const char *pszMask, word wFreq, word wLength,
               word wWorking);
bool trainOpenWith(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                   word wFreq, word wLength, word wWorking);

// The same for a run of ullEdges writes, the last llSpanNs after the first, driving the bits of
// bMask (pszMask in binary); the status line is left to progressPlan. Writes nothing but what the
// direct-I/O check needs. On failure prints one line on standard error and returns false; a stop
// signal that comes meanwhile ends the process by that signal.
bool trainOpenFor(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                  unsigned long long ullEdges, long long llSpanNs);

// Where a run keeps a record: pfn is called once, with the port at 0, however the run ends but by
// a death (a stop signal's name such as "SIGINT" and 128 + its number, or a failure's text and
// 255), before the process ends; where it returns false, the process ends with 255.
void trainOnEnd(bool (*pfn)(const char *pszOutcome, int iStatus));

// Writes one byte to the data lines. The first write is time 0 of the train.
void outPort(word wAddress, byte bValue);

// Runs a step: a pulse step's edges as its schedule gives them, a pause, a wait for the operator.
void trainRunStep(const Step &st);

// The pulses each line has been given since the step began, counted at the edges that give them.
struct Given {
    unsigned long long aull[8] = {};
};
const Given &trainGiven();

// Asks the operator for a line after the prompt sPrompt, the port at 0 (a stop, a suspension or
// a lost guardian acted on as in any wait): what the job reads in the foreground after the
// prompt, type-ahead discarded where bFresh. The end of input ends the run as the stop input
// does, named by pszWhat ("waiting for Enter"); the schedule goes on from the answer.
void trainAskLine(const char *pszWhat, bool bFresh, const std::string &sPrompt, std::string &sLine);

// Ends the run with the port at 0 as the operator's stop (sWhy the outcome, status 3), or as a
// failure (sWhy the one line, status 255), the record kept.
[[noreturn]] void trainStopByOperator(const std::string &sWhy);
[[noreturn]] void trainFail(const std::string &sWhy);

// What the step under way's edges did, against its schedule: the stalls that moved what
// follows them, the pulses held open longer than asked and those cut short (by a stop or a
// suspension), and the latest edge against the schedule as stalls moved it and against the
// step's own schedule from its start. Nanoseconds.
struct StepStats {
    unsigned long long ullStalls = 0;
    long long llStallLongestNs = 0, llStallTotalNs = 0;
    unsigned long long ullLongPulses = 0;
    long long llLongestPulseNs = 0;
    unsigned long long ullCutPulses = 0;
    long long llLateMaxNs = 0, llLatePlannedMaxNs = 0;
};
const StepStats &trainStats();

// Where the schedule goes on from, on the train's clock: the end of the last wait, an edge's own
// time where it came late, the operator's Enter; 0 before the first edge.
long long trainDeadlineNs();

// Waits wMs ms after the edge before. After an edge written late by more than a tolerance, the
// rest of the train moves by the lateness, so that no pulse or pause comes out short.
void delayMs(word wMs);

// Releases the port once the train has left it at 0, and gives the stop signals back their
// usual effect. On failure prints one line and returns false.
bool trainClose();
