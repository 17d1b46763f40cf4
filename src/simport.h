// The simulated port: a trace file with one line "T BB" per write, T in nanoseconds since the
// first write, BB the byte in lower-case hexadecimal. Failures leave errno set.
#pragma once

#include <string>

#include "types.h"

// Creates or empties the trace, under a lock that another nozw on the same file cannot take.
// Refused, with sWhy: a trace that another nozw writes; a pipe or FIFO without a reader (not
// waited for); a symbolic link (never followed: anyone may plant one in a shared folder); a file
// in a shared (sticky) folder that belongs to another user; a file whose ullBytes at most would
// not fit under the file-size limit. Buffered, lines reach the file in blocks (for the virtual
// clock's speed); unbuffered, each line is handed to the kernel as the port is written.
bool simOpen(const std::string &sPath, bool bBuffered, unsigned long long ullBytes,
             std::string &sWhy);

// The most bytes that a trace of ullLines lines, the last written llLastNs after the first, can
// take, where no line's part after its time is longer than nTail ("BB", "NAME L").
unsigned long long simTraceBytes(unsigned long long ullLines, long long llLastNs, size_t nTail = 2);
bool simWrite(long long llTimeNs, byte bValue);

// A bench output's change: a line "T NAME L", L the level on the pin.
bool simWriteBench(long long llTimeNs, const std::string &sName, bool bLevel);

// The stop input of the simulated port: the first byte of sPath, '1' for a high level and '0'
// for a low one. A file that is missing, unreadable, empty or holds anything else counts as
// pressed, whatever bActiveLow says.
bool simStopPressed(const std::string &sPath, bool bActiveLow);
bool simClose();

// The trace's descriptor, for the guardian to keep: a trace renamed, replaced or reached
// through /dev/stdout stays the same file for it.
int simTraceFd();

// Appends one line through that descriptor, without waiting for a reader that does not read:
// for the guardian, after nozw has died. pszOutput names a bench output set low instead.
bool simAppend(int fdTrace, long long llTimeNs, byte bValue, const char *pszOutput = nullptr);
