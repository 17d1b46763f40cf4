// The guardian: a small process, started just before the port is opened, that sets the port to 0
// if nozw dies without doing so itself (kill -9, an out-of-memory kill, a crash). It lives in a
// session of its own, so that no signal to nozw's job reaches it, and keeps nothing of nozw's
// open but their socket and what the port's rescue needs: no claim on the port, no terminal.
#pragma once

#include "port.h"

// Whether a guardian outlives nozw here: only in the machine's initial PID namespace, as the
// kernel's own procfs at /proc shows it. In any other (a container's), the end of the namespace's
// first process ends every process in it, nozw and its guardian together, before either could
// set the port to 0; where /proc is not the kernel's, or is hidden, nothing shows which namespace
// this is. False with sWhy, the refusal, and sDoubt, what may befall the guardian, for a run that
// a watchdog's circuit guards all the same.
bool guardianOutlivesNozw(std::string &sWhy, std::string &sDoubt);

// Forks it, before the port is opened: nothing of the port's is in it but what guardianAdopt
// hands it. Call before any thread exists. False with sReason where it cannot be started (the
// reason of the call that failed, here or in the guardian); its process is named "port-guardian".
bool guardianStart(std::string &sReason);

// Hands it the plan of the port just opened, with the descriptor it keeps. False with sReason
// where it could not take them (too few descriptors allowed it, say).
bool guardianAdopt(const PortPlan &stPlan, std::string &sReason);

// Tells it when time 0 of the trace was, on CLOCK_MONOTONIC, once the first write is out.
void guardianOrigin(long long llMonotonicNs);

// nozw's end of the socket: readable (at its end) once the guardian has gone. -1 without one.
int guardianFd();

// Whether the guardian has gone; false without one.
bool guardianGone();

// Tells the guardian that the port is at 0 and waits for it to go, a second at most; one that is
// stopped is then killed and waited for a second more. A stop signal cuts both short. False
// where it could not be ended even so (a frozen cgroup or a debugger holds it): then
// guardianPid says which process it is. Without a guardian, true.
bool guardianRelease();
int guardianPid();
