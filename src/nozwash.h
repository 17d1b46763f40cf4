// The program's own names: the one global and the pulse train.
#pragma once

#include "types.h"

// I/O address of the parallel port's data register: main sets it once and cleaning passes it to
// every port write, as the program always did. Which port is driven is the settings' choice; the
// address serves to find the default parallel port.
extern word wLptPort;

int cleaning(byte bMask, word wFreqInj, word wLength, word wWorking);

// main's own steps, each as the program has always taken it: the banner, the intake of the four
// parameters from argv (as main's argc counts them), the two summary lines (chInjMask gets the
// mask in binary, 10 characters) and the duty-cycle guard. A refusal ends the process with 255.
void banner();
void intake(int argc, char *argv[], word &wDelay, word &wImpLeng, byte &bInjMask, word &wFreq);
void summary(byte bInjMask, word wImpLeng, word wDelay, word wFreq, char *chInjMask);
void guard(word wImpLeng, word wFreq);
