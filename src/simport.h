// The simulated port: a trace file with one line "T BB" per write, T in nanoseconds since the
// first write, BB the byte in lower-case hexadecimal. A write's failure is its errno, as a value.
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
Result simWrite(long long llTimeNs, byte bValue);

// A bench output's change: a line "T NAME L", L the level on the pin.
Result simWriteBench(long long llTimeNs, const std::string &sName, bool bLevel);

// The stop input of the simulated port: the first byte of sPath, '1' for a high level and '0'
// for a low one. A file that is missing, unreadable, empty or holds anything else counts as
// pressed, whatever bActiveLow says.
bool simStopPressed(const std::string &sPath, bool bActiveLow);

// Watches sPath for changes through inotify: its folder for the file's creation, removal,
// renaming, writes and mode, and the file itself, wherever a symbolic link leads, for its
// writes. False where inotify cannot be had, or cannot be trusted there (a FIFO, a file
// system that another machine or the kernel changes unseen): the file is then read at intervals.
bool simStopWatch(const std::string &sPath);

// Readable once the file may have changed; -1 where it is not watched.
int simStopFd();

// Takes the changes waiting, so that the next look reads the file as they left it. A watch that
// its folder's removal or renaming has ended is set anew on the path; where it cannot be, the
// watch ends, and simStopFd gives -1.
void simStopTake();

// Ends the watch and closes the trace.
Result simClose();

// The trace's descriptor, for the guardian to keep: a trace renamed, replaced or reached
// through /dev/stdout stays the same file for it.
int simTraceFd();

// Appends one line through that descriptor, without waiting for a reader that does not read:
// for the guardian, after nozw has died. pszOutput names a bench output set low instead.
Result simAppend(int fdTrace, long long llTimeNs, byte bValue, const char *pszOutput = nullptr);
