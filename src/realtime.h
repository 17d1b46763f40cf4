// Makes the process fit to keep time before a train on the real clock: the finest timer slack,
// memory locked against page faults, no deep idle states, and FIFO real-time scheduling where the
// process may have it.
// Each is a help, not a need: without it the train runs, only less exactly.
#pragma once

#include <sched.h>

// False where FIFO scheduling was not granted, the one help whose lack shows under load.
bool realtimeEnter();

// The CPUs for helper threads, off the two the train keeps to: those the process was allowed
// before. False where it has no more than two.
bool realtimeHelperCpus(cpu_set_t &stOut);
