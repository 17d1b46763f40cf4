// A running train: the port writes and waits that cleaning calls, and what becomes of the port
// whichever way the train ends or pauses. A stop signal ends it with the port at 0 and the
// process killed by that signal; a suspend signal sets the port to 0 while nozw is stopped; a
// failed write or a lost guardian ends it with the port at 0 and status 255.
#pragma once

#include "settings.h"
#include "types.h"

// Takes the settings, opens the port, starts the guardian and readies the process to keep time,
// for a train of bMask (pszMask in binary) for wWorking s at wFreq Hz. Writes nothing but what
// the direct-I/O check needs. On failure prints one line on standard error and returns false; a
// stop signal that comes meanwhile ends the process by that signal.
bool trainOpen(word wAddress, byte bMask, const char *pszMask, word wFreq, word wWorking);
bool trainOpenWith(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                   word wFreq, word wWorking);

// Writes one byte to the data lines. The first write is time 0 of the train.
void outPort(word wAddress, byte bValue);

// Waits wMs ms after the edge before. After an edge written late by more than a tolerance, the
// rest of the train moves by the lateness, so that no pulse or pause comes out short.
void delayMs(word wMs);

// Releases the port once the train has left it at 0, and gives the stop signals back their
// usual effect. On failure prints one line and returns false.
bool trainClose();
