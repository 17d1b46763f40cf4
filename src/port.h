// The port byte write, over whichever backend the settings chose: ppdev, direct I/O or the
// simulated port. Only the choice among them; what a train does with the port is the train's.
#pragma once

#include <string>

#include "settings.h"
#include "types.h"

// What it takes to open the chosen port again: for the guardian, once nozw has died.
struct PortPlan {
    Settings stSettings;
    std::string sDevice; // the ppdev device file, resolved from the address where need be
    std::string sName;   // how messages name the port
    int fdKeep = -1;     // kept open for the guardian: the GPIO line request, or the trace
    int nLines = 0;      // GPIO: the lines in the request
    unsigned long long ullChip = 0; // GPIO: the chip's device number, whatever path named it
    unsigned auOffsets[8] = {};     // GPIO: the lines' offsets
};

// Opens the port that stSettings chooses; wAddress is the data register of the default port.
// Nothing is written but what the direct-I/O check needs. On failure sWhy is one whole line,
// and errno is EINTR where a signal cut a wait for a busy port short.
bool portOpen(const Settings &stSettings, word wAddress, PortPlan &stPlan, std::string &sWhy);

// Writes one byte to the data lines. The simulated port records the clock's time as it writes,
// or 0 for bOrigin, the train's first write. False with errno set where the write failed.
bool portWrite(byte bValue, bool bOrigin);

// Releases the port. False with errno set where that failed.
bool portClose();

// Opens the port of stPlan anew, waiting for a dead process's claim on it to end, and writes 0;
// on GPIO and the simulated port, writes 0 through the descriptor that stPlan.fdKeep still holds.
bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);
