// A run's steps: the one the command line gives, or a programme file's. Every step is checked as
// the program checks its own arguments, with its texts, before anything is opened; a refusal
// prints its text (a programme's prefixed with the file and the line) and ends the process with
// status 255, as the program's own refusals do.
#pragma once

#include <string>
#include <vector>

#include "step.h"

// The mask in binary, as the summary writes it.
std::string stepMaskDigits(byte bMask);

// A pulse width of llUs microseconds as the programme gives it: "10", "2.35", "1.5".
std::string stepWidthText(long long llUs);

// The pattern's word, and the order as "0,2,3,1".
const char *stepPatternName(Pattern e);
std::string stepOrderText(const Step &st);

// The command line's one step: its positional arguments (argv as main's argc counts them), and
// the options' count, pattern and order as typed (nullptr where not given). Prints what a single
// run prints up to its train: the intake's warnings, the summary (chInjMask, 10 characters, gets
// the mask in binary), the guard's refusal.
Step programmeCommandLine(int argc, char *argv[], const char *pszCount, const char *pszPattern,
                          const char *pszOrder, char *chInjMask);

// The words of s, split at runs of any of pszBlanks.
std::vector<std::string> programmeWords(const std::string &s, const char *pszBlanks);

// A pulse step's two summary lines, its working time that of its count where it has one.
void programmeSummary(const Step &st, char *chInjMask);

// Reads and checks the whole programme at sPath ("-": standard input), and gives its steps, the
// names it gives the injectors, and the SHA-256 of its bytes in hexadecimal. A wait needs a
// terminal on standard input to run, not to be checked (bRun false).
std::vector<Step> programmeRead(const std::string &sPath, bool bRun, std::string &sSha256,
                                Names &stNames);

// Prints a checked programme's plan: each step, the total time, the pulses per injector. The
// total has llLeadNs in it: the time the bench outputs go on before the first edge.
void programmePlan(const std::string &sPath, const std::vector<Step> &vSteps, long long llLeadNs);
