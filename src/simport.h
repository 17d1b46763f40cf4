// The simulated port: a trace file with one line "T BB" per write, T in nanoseconds since the
// first write, BB the byte in lower-case hexadecimal. Failures leave errno set.
#pragma once

#include <string>

#include "types.h"

// Creates or empties the trace, under a lock that another nozw on the same file cannot take
// (bBusy then). Buffered, lines reach the file in blocks (for the virtual clock's speed);
// unbuffered, each line is handed to the kernel as the port is written.
bool simOpen(const std::string &sPath, bool bBuffered, bool &bBusy);
bool simWrite(long long llTimeNs, byte bValue);
bool simClose();

// Appends one line to an existing trace on its own: for the guardian, after nozw has died.
bool simAppend(const std::string &sPath, long long llTimeNs, byte bValue);
