// The PC parallel port's spare lines, by their DB-25 pins: which register bit holds each and
// whether the port inverts it between the register and the pin. One table for the settings and
// for every backend that drives a parallel port.
#pragma once

#include "settings.h"
#include "types.h"

struct PinBit {
    int iPin;
    bool bStatus; // an input of the status register; else an output of the control register
    byte bBit;
    bool bInverted;
};

// The pin's row; nullptr for a data line, a ground or no pin at all.
const PinBit *pinBit(int iPin);

// The bench's lines of st as a parallel port holds them.
struct ParallelBench {
    byte bControlMask = 0; // the control register's bits that are bench outputs
    byte bControlRest = 0; // their values with every output's pin low
    byte bStopBit = 0;     // the status register's bit of the stop input; 0 for none
    bool bStopInverted = false;
    bool bStopLow = false; // the stop acts on a low level
};
ParallelBench pinsBench(const Settings &st);

// The control register's bits of stBench.bControlMask for the outputs' levels (bit k: output k
// of st.vOutputs), each bit the level on its pin through the port's inversion.
byte pinsControl(const Settings &st, unsigned uLevels);

// Whether the stop input is pressed, by the status register's bStatus.
bool pinsStopPressed(const ParallelBench &stBench, byte bStatus);
