// The simulated port: a trace file with one line "T BB" per write, T in nanoseconds since the
// first write, BB the byte in lower-case hexadecimal. Failures leave errno set.
#pragma once

#include <string>

#include "types.h"

// Creates or empties the trace, under a lock that another nozw on the same file cannot take
// (bBusy then). A pipe or FIFO without a reader is refused at once (bNoReader), not waited for.
// Buffered, lines reach the file in blocks (for the virtual clock's speed); unbuffered, each
// line is handed to the kernel as the port is written.
bool simOpen(const std::string &sPath, bool bBuffered, bool &bBusy, bool &bNoReader);
bool simWrite(long long llTimeNs, byte bValue);
bool simClose();

// The trace's descriptor, for the guardian to keep: a trace renamed, replaced or reached
// through /dev/stdout stays the same file for it.
int simTraceFd();

// Appends one line through that descriptor, without waiting for a reader that does not read:
// for the guardian, after nozw has died.
bool simAppend(int fdTrace, long long llTimeNs, byte bValue);
