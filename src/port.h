// The port byte write, over whichever backend the settings chose: ppdev, direct I/O, GPIO or the
// simulated port. Only the choice among them; what a train does with the port is the train's.
#pragma once

#include <string>

#include "gpio.h"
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
    GpioLineSet stLines;     // GPIO: the request's lines
    // The bench outputs, to be set to rest with the data lines.
    byte bControlMask = 0;    // parallel port: the control register's bits that are outputs
    byte bControlRest = 0;    // and their values at rest (every pin low)
    std::string sOutputs;     // simulated port: the outputs' names, each followed by a blank
    int fdBench = -1;         // GPIO: the outputs' line request
    GpioLineSet stBenchLines; // and its lines
};

// Opens the port that stSettings chooses, with its bench lines; wAddress is the data register of
// the default port, and the train will write ullWrites bytes and bench changes, the last
// llLastNs after the first. The stop input is read first: where it is pressed, nothing is
// written and bStopped is set. Otherwise nothing is written but 0 (and every bench output at
// rest), where a backend must set its lines before they drive, and what the direct-I/O check
// needs. On failure sWhy is one whole line; a signal that cut a wait short is the caller's to see.
bool portOpen(const Settings &stSettings, word wAddress, unsigned long long ullWrites,
              long long llLastNs, PortPlan &stPlan, bool &bStopped, std::string &sWhy);

// Writes one byte to the data lines. The simulated port records the clock's time as it writes,
// or 0 for bOrigin, the train's first write. The write's failure, where it failed.
Result portWrite(byte bValue, bool bOrigin);

// Sets the bench outputs: bit k of uLevels is the level on output k of the settings' list. The
// simulated port records each change at the clock's time, or 0 for bOrigin. The write's failure,
// where it failed.
Result portBench(unsigned uLevels, bool bOrigin);

// Reads the stop input into bPressed (in the sense the settings give); bEvent where portStopFd
// has become readable. The read's failure, where it could not be read.
Result portStopPressed(bool &bPressed, bool bEvent = false);

// How messages name the port of st before it is open: as the settings name it, the default port
// (found only as it opens) by its data register wAddress.
std::string portNameBefore(const Settings &st, word wAddress);

// Why the stop input of st reads as pressed where that is no press of a button: the simulated
// port's missing or garbled file; "" otherwise.
std::string portStopNote(const Settings &st);

// Readable when the stop input has changed, for the waits to watch; -1 where the input is read
// at intervals instead (or there is none).
int portStopFd();
// Whether the stop input must be read at intervals: it has no descriptor, or one that tells of
// only one of its edges (a parallel port's interrupt).
bool portStopPolled();

// Releases the port. The failure, where that failed.
Result portClose();

// For the guardian, once nozw has died: sets the port of stPlan to 0 and its bench outputs to
// rest, opening it anew and waiting for the dead process's claim to end, or through the
// descriptors that stPlan still holds.
bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);

// For the guardian, after the rescue: keeps the port at 0 for as long as it must be kept. GPIO
// lines, which may float once released, are held until the next nozw asks for them; a parallel
// port or a trace keeps what was last written without help.
void portHold(const PortPlan &stPlan);
