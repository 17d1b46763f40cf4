// The signals that end a train from outside: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once

#include <csignal>

// Installs the recording handler. With bBlock the signals are also held back outside the waits,
// which then let them in atomically (stopWaitMask), so none slips in between check and sleep.
void stopArm(bool bBlock);

// The signal that asked for the stop, or 0.
int stopSignal();

// A stop signal that has arrived, delivered or still held back, or 0.
int stopPending();

// The signal mask for the duration of a wait.
const sigset_t *stopWaitMask();

// Ends the process through iSignal with its default action, so the shell sees how it ended.
[[noreturn]] void stopRaise(int iSignal);
