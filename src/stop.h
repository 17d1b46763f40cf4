// The signals that reach a running train from outside. Stop signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) end it: their handler only records them, and the train acts at its next look.
// Suspend signals (SIGTSTP, SIGTTIN, SIGTTOU) pause it: they are kept blocked and pending, for
// the train to see through a descriptor and let in once the port is at 0. A signal ignored when
// nozw started stays ignored.
#pragma once

#include <csignal>

#include "types.h"

// Readies the signals for the train; stopDisarm puts back what was there before. The failure
// where any of it fails (the descriptor for the suspend signals cannot be had, say):
// nothing may then run.
Result stopArm();
void stopDisarm();

// The stop signal received since stopArm, or 0.
int stopSignal();

// A suspend signal pending and not yet acted on, or 0.
int stopSuspendSignal();

// Whether a suspend signal is taken (kept pending for the train), not ignored since nozw started.
bool stopTakes(int iSignal);

// Readable while a suspend signal is pending, for a wait to watch; -1 when not armed.
int stopSuspendFd();

// Acts on it: stops the whole process and returns once it is continued (SIGCONT), or at once
// where a SIGCONT came since, or where the kernel does not stop an orphaned process group. The
// failure where the signals could not be held back again: a suspend signal would then
// stop nozw unseen.
Result stopSuspendSelf();

// Readable once a stop signal has come since stopArm, for a wait to watch: one that comes after
// a look at stopSignal and before the sleep ends the sleep at once, with no signal mask changed
// around it. -1 when not armed.
int stopWakeFd();

// Takes what made stopWakeFd readable; whether a stop signal is behind it (a child forked before
// it reset its handlers can make it readable too).
bool stopWakeTaken();

// The mask a wait sleeps with: every stop signal let in.
const sigset_t *stopWaitMask();

// Every stop and suspend signal, for threads that must leave them to the train.
const sigset_t *stopAllSignals();

// Ends the process through iSignal with its default action, so the shell sees how it ended.
[[noreturn]] void stopRaise(int iSignal);
