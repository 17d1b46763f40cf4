// The signals that reach a running train from outside. Stop signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) end it; suspend signals (SIGTSTP, SIGTTIN, SIGTTOU) pause it. The handler only records
// them; the train acts on them at its next look. A signal ignored when nozw started stays ignored.
#pragma once

#include <csignal>

// Installs the handler for the train; stopDisarm puts back what was there before.
void stopArm();
void stopDisarm();

// The stop signal received since stopArm, or 0.
int stopSignal();

// The suspend signal received and not yet acted on, or 0.
int stopSuspendSignal();

// Acts on it: stops the whole process and returns once it is continued (SIGCONT), or at once
// where the kernel does not stop an orphaned process group.
void stopSuspendSelf();

// Holds the signals back between a look at the flags and a sleep, so that none slips in unseen;
// the sleep lets them in atomically with stopWaitMask.
void stopHold();
void stopRelease();
const sigset_t *stopWaitMask();

// Every stop and suspend signal, for threads that must leave them to the train.
const sigset_t *stopAllSignals();

// Ends the process through iSignal with its default action, so the shell sees how it ended.
[[noreturn]] void stopRaise(int iSignal);
