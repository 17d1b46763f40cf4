// The guardian: a small process, started once the port is open and before the train's first
// pulse, that sets the port to 0 if nozw dies without doing so itself (kill -9, an out-of-memory
// kill, a crash). It lives in a session of its own, so that no signal to nozw's job reaches it,
// and keeps nothing of nozw's open but their socket: no claim on the port, no terminal.
#pragma once

#include "port.h"

// Whether a guardian outlives nozw here: only in the machine's initial PID namespace. In any
// other (a container's), the end of the namespace's first process ends every process in it,
// nozw and its guardian together, before either could set the port to 0. False with sWhy.
bool guardianOutlivesNozw(std::string &sWhy);

// Forks it with the plan for the port. Call before any thread exists. False with errno set where
// it cannot be started; the port is then untouched. Its process is named "port-guardian".
bool guardianStart(const PortPlan &stPlan);

// Tells it when time 0 of the trace was, on CLOCK_MONOTONIC, once the first write is out.
void guardianOrigin(long long llMonotonicNs);

// nozw's end of the socket: readable (at its end) once the guardian has gone. -1 without one.
int guardianFd();

// The guardian's hold after a rescue on GPIO: the lines stay requested at 0, since a released
// line may float, until the next nozw of the same user (or root) asks for one of them, or until
// SIGTERM. Each line is asked for on its own, so that the guardians of several trains on one
// chip each hold theirs.
void guardianHoldLines(const PortPlan &stPlan);

// Whether the guardian has gone; false without one.
bool guardianGone();

// Tells the guardian that the port is at 0 and waits for it to go, a second at most (a stopped
// guardian is then killed), less where a stop signal comes. Without a guardian, nothing.
void guardianRelease();
