// A PC parallel port through the kernel's ppdev interface.
#pragma once

#include <string>

#include "pins.h"
#include "types.h"

// The kernel's side of ppdev as this backend meets it: the calls on the port's device file. The
// kernel's own unless a test stands a fake port in.
struct PpdevKernel {
    int (*pfnOpen)(const char *pszPath, int iFlags);
    int (*pfnIoctl)(int fd, unsigned long ulRequest, void *pArg);
    int (*pfnClose)(int fd);
    const char *pszProcDir = "/proc/sys/dev/parport"; // each port's irq, as the kernel gives it
};
void ppdevUseKernel(const PpdevKernel &st);

// Finds the device file of the port whose base address, as pszProcDir/parportN/base-addr gives
// it, is uAddress. pszProcDir is /proc/sys/dev/parport outside tests.
bool ppdevFind(const char *pszProcDir, unsigned uAddress, std::string &sDevice, std::string &sWhy);

// Why sDevice is missing, by pszProcDir's account: ppdev not loaded, no parallel ports at all, or
// no such port among those there are (named).
std::string ppdevMissing(const char *pszProcDir, const std::string &sDevice);

// Opens and claims the port (exclusively where the kernel allows), reads stBench's stop input
// (pressed: bStopped, the port released untouched), writes 0 to the data register and the bench
// outputs' rest to theirs, and only then sets the data lines to drive, so that they never drive
// what the latch held. A port that another program holds is reported at once, or after a short
// wait where it is only shared; a signal ends that wait early, for the caller to act on.
bool ppdevOpen(const std::string &sDevice, const ParallelBench &stBench, bool &bStopped,
               std::string &sWhy);
Result ppdevWrite(byte bValue);
// Readable once the port has interrupted: where the stop input is on pin 10 (nAck) and the port
// has an IRQ, at nAck's edge that raises it; -1 otherwise. One edge only: the input is still to
// be read at intervals for the other.
int ppdevStopFd();
// Takes the interrupts counted so far, before the stop input is read: one after it is seen.
Result ppdevStopEvent();
// Sets the control register's bits of bMask to bValue, keeping the others.
Result ppdevControl(byte bMask, byte bValue);
Result ppdevStatus(byte &bStatus);
Result ppdevClose();
