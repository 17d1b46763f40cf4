// The program's own names: the one global and the pulse train.
#pragma once

#include "types.h"

// I/O address of the parallel port's data register: main sets it once and cleaning passes it to
// every port write, as the program always did. Which port is driven is the settings' choice; the
// address serves to find the default parallel port.
extern word wLptPort;

int cleaning(byte bMask, word wFreqInj, word wLength, word wWorking);
