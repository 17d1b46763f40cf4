// The pulse train: mask on, hold, clear, pause, as many times as the working time holds.
#include "cleaning.h"

#include "train.h"

word wLptPort;

int cleaning(byte bMask, word wFreqInj, word wLength, word wWorking) {
    word dPeriod; // the pause, in whole milliseconds, despite its prefix
    double i;     // pulses still to emit; a double so that 18000 s at 200 Hz is not cut to 16 bits

    dPeriod = (word)(1000 / wFreqInj - wLength);
    i = (double)wWorking * wFreqInj;
    while (i > 0) {
        outPort(wLptPort, bMask);
        delayMs(wLength);
        outPort(wLptPort, 0);
        delayMs(dPeriod);
        i = i - 1;
    }
    outPort(wLptPort, 0);
    return 0;
}
