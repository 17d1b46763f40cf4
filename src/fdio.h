// Whole reads and writes on a descriptor, through short transfers and interrupted calls, a
// close that keeps the first failure, and the kernel's open and ioctl as the backends'
// tables of kernel calls take them.
#pragma once

#include <cstddef>
#include <string>

#include "types.h"

// Writes the whole buffer. Where the descriptor does not block and cannot take more, waits for
// it iWaitMs at most (-1: as long as it takes), then gives up. The errno of a write that failed,
// EAGAIN where the wait ran out. *pnWritten, where given, gets what was taken either way: a
// caller that must leave nothing half written knows what to take back.
Result writeAll(int fd, const char *p, std::size_t n, int iWaitMs = -1,
                std::size_t *pnWritten = nullptr);

// Appends what is left of the file to s, up to its end or until s holds more than nMax bytes
// (the caller then tells a file too big by its size). The errno of a read that failed.
Result readToEnd(int fd, std::string &s, std::size_t nMax = std::string::npos);

// Closes fd after an operation whose outcome was r: the first failure of the two.
Result closeAfter(int fd, Result r);

// open(2) and ioctl(2) with the fixed signatures of the backends' tables of kernel calls, which
// the tests replace with fakes.
int kernelOpen(const char *pszPath, int iFlags);
int kernelIoctl(int fd, unsigned long ulRequest, void *pArg);
