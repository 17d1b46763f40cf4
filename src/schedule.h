// The edges of a step, written and waited for through the train: the program's own cleaning for
// a timed train of all the mask's injectors at once, and beside it a counted train, a sequence of
// the injectors within each period, each injector alone, a pause and a wait for the operator.
#pragma once

#include "programme.h"

// The pulses each line has been given in the step under way: what the train has counted of its
// edges since the step began (aullFrom), not what the schedule meant to write.
struct Given {
    unsigned long long aull[8] = {};
    unsigned long long aullFrom[8] = {};
};

// Runs the step; stGiven counts it when it is done.
void scheduleRun(const Step &st, Given &stGiven);

// stGiven as the train's edges count it now: the record of a step that is cut short.
Given scheduleGivenNow(const Given &stGiven);
