// A run's step as its checks leave it: a train of pulses, a pause or a wait for the operator.
#pragma once

#include <string>
#include <vector>

#include "types.h"

// A measure takes the volumes of the pulse step before it; a sweep's fit, those of its widths.
enum StepKind { STEP_PULSES, STEP_PAUSE, STEP_WAIT, STEP_MEASURE, STEP_FIT };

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
    unsigned uPulseUs = 0; // a width given finer than a millisecond, in us; 0: wLength's
    // A pause, in seconds; a wait's text.
    unsigned uPauseS = 0;
    std::string sText;
    // A measure: where the volumes come from ("": the terminal) and the band of its verdict, in
    // % (0: the settings'). A sweep's steps: which sweep (from 1), and at its fit, its widths.
    std::string sFile;
    double dTolerancePct = 0;
    int iSweep = 0;
    std::vector<unsigned> vWidthsUs;
};

// The names a programme gives its injectors (serial numbers, cylinders), by line, and the job's
// customer and vehicle, for the record and the sheet; "" for none.
struct Names {
    std::string as[8];
    std::string sCustomer, sVehicle;
};
