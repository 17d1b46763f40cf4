// The signals that end a train from outside: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once

#include <csignal>

// Installs the handler, which only records the signal.
void stopArm();

// The signal that asked for the stop, or 0.
int stopSignal();

// Holds the signals back between a look at stopSignal and a sleep, so that none slips in
// unseen; the sleep lets them in atomically with stopWaitMask.
void stopHold();
void stopRelease();
const sigset_t *stopWaitMask();

// Ends the process through iSignal with its default action, so the shell sees how it ended.
[[noreturn]] void stopRaise(int iSignal);
