// The program's own names: its two integer widths, the one global and the pulse train.
#pragma once

#include <cstdint>

typedef std::uint16_t word;
typedef std::uint8_t byte;

// I/O address of the parallel port's data register; main sets it once, cleaning writes through it.
extern word wLptPort;

int cleaning(byte bMask, word wFreqInj, word wLength, word wWorking);
