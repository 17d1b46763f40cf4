// The record of a run: one JSON object a line, appended to a file (JSON Lines), so that a
// workshop keeps one journal of every run. Opened before the port, written once the port is at
// 0, whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "measure.h"
#include "programme.h"
#include "settings.h"
#include "train.h"

// Opens sPath for appending: made 0644 where missing, its lines kept, never itself a symbolic
// link nor another user's file in a shared folder, its folders reached through no link that
// another user could change (pathOpen). False with sWhy.
bool reportOpen(const std::string &sPath, std::string &sWhy);

// What the run's record says of its set-up: the command line's arguments (the program's name
// left out) or the programme's path and SHA-256, the settings in force, the programme's names.
struct RunSetup {
    std::vector<std::string> vArgs;
    std::string sProgram, sSha256;
    const Settings *pSettings = nullptr;
    Names stNames;
};

// The run's start, with every step it is to run: a step it never reaches stays "not run".
void reportBegin(const RunSetup &stSetup, const std::vector<Step> &vSteps);

// The next step begins; it ends with what it gave, what its edges did, the seconds it took, and
// how it ended ("done", a stop signal's name, a failure's text). Ending a step that has not
// begun does nothing.
void reportStepBegin();
void reportStepEnd(const Given &stGiven, const StepStats &stStats, double dSeconds,
                   const std::string &sOutcome);

// A measure's figures, and a sweep's points and fit, in the record of the step under way.
void reportMeasure(const MeasureSet &stSet);
void reportFit(const std::vector<double> &vWidthsMs, const std::vector<SweepLine> &vLines);

// The run's end: the line appended under the journal's lock (waited for 2 s at most, then
// without it), or, where it could not be written whole, nothing of it left. False with sWhy
// where it is not there.
bool reportEnd(const std::string &sOutcome, int iStatus, std::string &sWhy);
