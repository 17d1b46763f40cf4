// A programme's measure and fit steps, run between pulse steps with the port at 0: each
// injector's volume asked on the terminal (a typo asked again, an empty line a stop) or read from
// a file a scale or flow meter wrote, the figures shown as a table and kept in the step's record.
#pragma once

#include <vector>

#include "measure.h"
#include "step.h"
#include "train.h"

// Runs step k of vSteps, a measure or a sweep's fit, from the pulse steps before it: vGiven
// holds what each step before k gave, vMeasured each measure's figures (step k's is kept there).
// dTolerancePct is the band where the step names none. A file that cannot be read or holds what
// it may not ends the run as a failure, the port at 0 first.
void measureStepRun(const std::vector<Step> &vSteps, size_t k, const std::vector<Given> &vGiven,
                    std::vector<MeasureSet> &vMeasured, const Names &stNames, double dTolerancePct);
