// Direct port I/O (ioperm, outb) for machines without ppdev, used only when asked for.
#pragma once

#include <string>

#include "types.h"

// Who owns the I/O ports uFirst to uLast by pszFile's account (/proc/ioports outside tests): the
// device whose entry overlaps them and holds no entries of its own, or "" where only buses do.
std::string ioportsOwner(const char *pszFile, unsigned uFirst, unsigned uLast);

// Refuses an address that a device other than a parallel port owns, gains access to the data,
// status and control registers, sets the data lines to drive (direction bit of the control
// register cleared, the other bits kept), and checks that a port answers: writes 0, the safe
// state, and reads it back.
bool ioOpen(unsigned uAddress, std::string &sWhy);
bool ioWrite(byte bValue);
bool ioClose();
