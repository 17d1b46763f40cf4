// The edges of a step, written and waited for through the train: the program's own cleaning for
// a timed train of all the mask's injectors at once, and beside it a counted train, a sequence of
// the injectors within each period, each injector alone, a pause and a wait for the operator.
#pragma once

#include "programme.h"

// The pulses each line has been given so far in the step under way, as the schedule starts them.
struct Given {
    unsigned long long aull[8] = {};
};

// Runs the step. stGiven counts as it goes, for a record of a step that is cut short.
void scheduleRun(const Step &st, Given &stGiven);
