// main's own steps, each as the program has always taken it: the banner, the intake of the four
// parameters from argv (as main's argc counts them), the two summary lines (chInjMask gets the
// mask in binary, 10 characters) and the duty-cycle guard. A refusal ends the process with 255.
// A programme's steps take them too; for them (bCommandLine false) no arguments at all is not
// pointed at the help.
#pragma once

#include "types.h"

void banner();
void intake(int argc, char *argv[], word &wDelay, word &wImpLeng, byte &bInjMask, word &wFreq,
            bool bCommandLine = true);
void summary(byte bInjMask, word wImpLeng, word wDelay, word wFreq, char *chInjMask);
void guard(word wImpLeng, word wFreq);
