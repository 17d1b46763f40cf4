// The record of a run: one JSON object a line, appended to a file (JSON Lines), so that a
// workshop keeps one journal of every run. Opened before the port, written once the port is at
// 0, whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "measure.h"
#include "programme.h"
#include "train.h"

// Opens sPath for appending: made 0644 where missing, its lines kept, never itself a symbolic
// link nor another user's file in a shared folder, its folders reached through no link that
// another user could change (pathOpen). False with sWhy.
bool reportOpen(const std::string &sPath, std::string &sWhy);

// Whether a report is kept for this run.
bool reportKept();

// The run's start: its command line (vArgs, the program's name left out) or its programme (path
// and SHA-256), and the port as it is set.
void reportBegin(const std::vector<std::string> &vArgs, const std::string &sProgram,
                 const std::string &sSha256, const std::string &sPort);

// A step begins; it ends with what it gave, the seconds it took, the latest of its edges in
// nanoseconds, and how it ended ("done", a stop signal's name, a failure's text). Ending a step
// that has not begun does nothing.
void reportStepBegin(const Step &st);
void reportStepEnd(const Given &stGiven, double dSeconds, long long llLateNs,
                   const std::string &sOutcome);

// A measure's figures, and a sweep's points and fit, in the record of the step under way.
void reportMeasure(const MeasureSet &stSet);
void reportFit(const std::vector<double> &vWidthsMs, const std::vector<SweepLine> &vLines);

// The names the programme gives its injectors, in the run's record.
void reportNames(const Names &stNames);

// The run's end: the line appended under the journal's lock (waited for 2 s at most, then
// without it), or, where it could not be written whole, nothing of it left. False with sWhy
// where it is not there.
bool reportEnd(const std::string &sOutcome, int iStatus, std::string &sWhy);
