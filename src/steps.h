// main's own steps, each as the program has always taken it: the banner, the intake of the four
// parameters from argv (as main's argc counts them), the two summary lines (chInjMask gets the
// mask in binary, 10 characters) and the duty-cycle guard. A refusal is said and false returned,
// for main to end the process with 255 as the program always has, and for a programme's check
// to go on to its next line. A programme's steps take them too; for them (bCommandLine false) no
// arguments at all is not pointed at the help.
#pragma once

#include "types.h"

void banner();
bool intake(int argc, char *argv[], word &wDelay, word &wImpLeng, byte &bInjMask, word &wFreq,
            bool bCommandLine = true);
void summary(byte bInjMask, word wImpLeng, word wDelay, word wFreq, char *chInjMask);
bool guard(word wImpLeng, word wFreq);
