// Direct port I/O (ioperm, outb) for machines without ppdev, used only when asked for.
#pragma once

#include <string>

#include "pins.h"
#include "types.h"

// Who owns the I/O ports uFirst to uLast by pszFile's account (/proc/ioports outside tests): the
// device whose entry overlaps them and holds no entries of its own, or "" where only buses do.
std::string ioportsOwner(const char *pszFile, unsigned uFirst, unsigned uLast);

// Whether pszFile (/proc/ioports outside tests) proves the I/O ports uFirst to uLast a parallel
// port's: all within one range that the kernel names parportN. False with sWhy otherwise: the
// file unreadable, showing no real addresses (as it does to all but root), or the ports another
// device's or nobody's.
bool ioportsProve(const char *pszFile, unsigned uFirst, unsigned uLast, std::string &sWhy);

// Refuses an address that the kernel does not show as a parallel port's, gains access to the data,
// status and control registers, reads stBench's stop input (pressed: bStopped, nothing written),
// sets the data lines to drive (direction bit of the control register cleared, the bench
// outputs at rest, the other bits kept), and checks that a port answers: writes 0, the safe
// state, and reads it back.
bool ioOpen(unsigned uAddress, const ParallelBench &stBench, bool &bStopped, std::string &sWhy);
Result ioWrite(byte bValue);
// Sets the control register's bits of bMask to bValue, keeping the others.
Result ioControl(byte bMask, byte bValue);
Result ioStatus(byte &bStatus);
Result ioClose();
