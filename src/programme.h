// A run's steps: the one the command line gives, or a programme file's. Every step is checked as
// the program checks its own arguments, with its texts, before anything is opened; a refusal
// prints its text (a programme's prefixed with the file and the line) and ends the process with
// status 255, as the program's own refusals do.
#pragma once

#include <string>
#include <vector>

#include "types.h"

enum StepKind { STEP_PULSES, STEP_PAUSE, STEP_WAIT };

// How a pulse step fires the mask's injectors: all at once (the program's own train), one after
// another within each period, or each alone for the whole step.
enum Pattern { PATTERN_TOGETHER, PATTERN_SEQUENCE, PATTERN_EACH };

struct Step {
    StepKind eKind = STEP_PULSES;
    int iLine = 0; // in the programme file; 0 for the command line's
    // A pulse step: the program's four parameters, or a count in place of the working time.
    byte bMask = 0;
    word wFreq = 0, wLength = 2, wWorking = 10;
    bool bCount = false;
    unsigned long long ullCount = 0;
    Pattern ePattern = PATTERN_TOGETHER;
    int aiOrder[8] = {}; // the mask's lines in firing order (sequence, each)
    int nOrder = 0;
    // A pause, in seconds; a wait's text.
    unsigned uPauseS = 0;
    std::string sText;
};

// The pulses each injector of a pulse step gets, its whole-millisecond period in nanoseconds,
// and the time the step takes on the port (a pause's included; a wait's is the operator's).
unsigned long long stepPulses(const Step &st);
long long stepPeriodNs(const Step &st);
long long stepSpanNs(const Step &st);

// The mask in binary, as the summary writes it.
std::string stepMaskDigits(byte bMask);

// The pattern's word, and the order as "0,2,3,1".
const char *stepPatternName(Pattern e);
std::string stepOrderText(const Step &st);

// The command line's one step: its positional arguments (argv as main's argc counts them), and
// the options' count, pattern and order as typed (nullptr where not given). Prints what a single
// run prints up to its train: the intake's warnings, the summary (chInjMask, 10 characters, gets
// the mask in binary), the guard's refusal.
Step programmeCommandLine(int argc, char *argv[], const char *pszCount, const char *pszPattern,
                          const char *pszOrder, char *chInjMask);

// A pulse step's two summary lines, its working time that of its count where it has one.
void programmeSummary(const Step &st, char *chInjMask);

// Reads and checks the whole programme at sPath ("-": standard input), and gives its steps and,
// where it is to run (bRun), the SHA-256 of its bytes in hexadecimal for its record. A wait
// needs a terminal on standard input to run, not to be checked (bRun false).
std::vector<Step> programmeRead(const std::string &sPath, bool bRun, std::string &sSha256);

// Prints a checked programme's plan: each step, the total time, the pulses per injector.
void programmePlan(const std::string &sPath, const std::vector<Step> &vSteps);
