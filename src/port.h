// The port byte write, over whichever backend the settings chose: ppdev, direct I/O, GPIO or the
// simulated port. Only the choice among them; what a train does with the port is the train's.
#pragma once

#include <string>

#include "settings.h"
#include "types.h"

// What the guardian needs to set the port to rest once nozw has died, as the backend's open
// gives it: the guardian knows no backend but through this and portRescue and portHold.
struct PortPlan {
    PortKind ePort = PORT_PPDEV_AT_ADDRESS;
    std::string sName;       // how messages name the port
    std::string sDevice;     // ppdev: the device file, resolved from the address where need be
    unsigned uIoAddress = 0; // direct I/O: the data register
    int fdKeep = -1;         // kept open for the guardian: the GPIO line request, or the trace
    int nLines = 0;          // GPIO: the lines in the request
    unsigned long long ullChip = 0; // GPIO: the chip's device number, whatever path named it
    unsigned auOffsets[8] = {};     // GPIO: the lines' offsets
};

// Opens the port that stSettings chooses; wAddress is the data register of the default port, and
// the train will write ullWrites bytes, the last llLastNs after the first. Nothing is written but
// 0, where a backend must set its lines before they drive, and what the direct-I/O check needs.
// On failure sWhy is one whole line, and errno is EINTR where a signal cut a wait short.
bool portOpen(const Settings &stSettings, word wAddress, unsigned long long ullWrites,
              long long llLastNs, PortPlan &stPlan, std::string &sWhy);

// Writes one byte to the data lines. The simulated port records the clock's time as it writes,
// or 0 for bOrigin, the train's first write. False with errno set where the write failed.
bool portWrite(byte bValue, bool bOrigin);

// Releases the port. False with errno set where that failed.
bool portClose();

// For the guardian, once nozw has died: sets the port of stPlan to 0, opening it anew and waiting
// for the dead process's claim to end, or through the descriptor that stPlan.fdKeep still holds.
bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);

// For the guardian, after the rescue: keeps the port at 0 for as long as it must be kept. GPIO
// lines, which may float once released, are held until the next nozw asks for them; a parallel
// port or a trace keeps what was last written without help.
void portHold(const PortPlan &stPlan);
