// The program's own names: the one global and the pulse train.
#pragma once

#include "types.h"

// I/O address of the parallel port's data register; main sets it once, cleaning writes through it.
extern word wLptPort;

int cleaning(byte bMask, word wFreqInj, word wLength, word wWorking);
