/*
 * Translates between logical levels on the port's pins and the register bits behind them, using
 * one table of bits and inversions. Settings are first reduced to masks and a rest value; later
 * calls then convert output levels into a control byte, or a status byte into pressed or not.
 */
#include "pins.h"

#include <iterator>

namespace {

// nStrobe, nAutoFd and nSelectIn are inverted on the way to their pins, Busy on the way in.
const PinBit kPins[] = {
    {1, false, 0x01, true},  {14, false, 0x02, true}, {16, false, 0x04, false},
    {17, false, 0x08, true}, {10, true, 0x40, false}, {11, true, 0x80, true},
    {12, true, 0x20, false}, {13, true, 0x10, false}, {15, true, 0x08, false},
};

} // namespace

const PinBit *pinBit(int iPin) {
    for (const PinBit &st : kPins)
        if (st.iPin == iPin)
            return &st;
    return nullptr;
}

ParallelBench pinsBench(const Settings &st) {
    ParallelBench stBench;
    // Outputs whose pin has no control bit are skipped. An inverted line needs its bit set to hold
    // the pin low, hence its bit in the rest value.
    for (const BenchLine &stLine : st.vOutputs)
        if (const PinBit *p = pinBit(stLine.iPin); p != nullptr && !p->bStatus) {
            stBench.bControlMask |= p->bBit;
            stBench.bControlRest |= p->bInverted ? p->bBit : 0;
        }
    if (const PinBit *p = pinBit(st.stStop.iPin); st.bStop && p != nullptr && p->bStatus) {
        stBench.bStopBit = p->bBit;
        stBench.bStopInverted = p->bInverted;
        stBench.bStopLow = st.bStopLow;
    }
    return stBench;
}

byte pinsControl(const Settings &st, unsigned uLevels) {
    byte bValue = 0;
    // With outputs on pins 1 and 16, uLevels 2 means pin 1 low and pin 16 high: 0x01 from the
    // inverted line plus 0x04 gives 0x05. Level 0 throughout gives bControlRest.
    for (size_t k = 0; k < st.vOutputs.size(); ++k)
        if (const PinBit *p = pinBit(st.vOutputs[k].iPin); p != nullptr && !p->bStatus)
            bValue |= (((uLevels >> k) & 1) != 0) != p->bInverted ? p->bBit : 0;
    return bValue;
}

bool pinsStopPressed(const ParallelBench &stBench, byte bStatus) {
    // On pin 11, which is inverted, a clear 0x80 bit means a high pin: pressed unless bStopLow is
    // set.
    bool bHigh = ((bStatus & stBench.bStopBit) != 0) != stBench.bStopInverted;
    return bHigh != stBench.bStopLow;
}
