// The port byte write, over whichever port NOZW_PORT chose. Opening is the last step before the
// train: it takes the settings, arms the stop signals and makes sure the port can be written,
// without writing anything but what the direct-I/O check needs.
#pragma once

#include "nozwash.h"
#include "settings.h"

// Opens the port that the environment's settings choose; wAddress is the data register of the
// default port. On failure prints one line on standard error and returns false.
bool portOpen(word wAddress);
bool portOpenWith(const Settings &stSettings, word wAddress);

// Writes one byte to the data lines. The first write starts the clock. A failed write ends the
// train: the port is set to 0 where it still can be, and the process ends with status 255.
void outPort(word wAddress, byte bValue);

// Releases the port once the train has left it at 0. On failure prints one line, returns false.
bool portClose();

// Ends the train from a stop signal: 0 on the port, released, then the process ends by iSignal.
[[noreturn]] void portStop(int iSignal);

// Ends the train after a failed system call: one line, 0 on the port if it can be, status 255.
[[noreturn]] void portFail(const char *pszWhat, int iErr);
