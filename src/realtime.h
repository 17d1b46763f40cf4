// Makes the process fit to keep time before a train on the real clock: the finest timer slack,
// memory locked against page faults, no deep idle states, and FIFO real-time scheduling where the
// process may have it.
// Each is a help, not a need: without it the train runs, only less exactly.
#pragma once

#include <sched.h>
#include <string>
#include <vector>

// False where FIFO scheduling was not granted, the one help whose lack shows under load. vLacks
// gets a line for each other help that could not be had: what was not done and what it means for
// the run. The idle states' file is root's: a user who may not open it does without, unsaid.
bool realtimeEnter(std::vector<std::string> &vLacks);

// The CPUs for helper threads, off the two the train keeps to: those the process was allowed
// before. False where it has no more than two.
bool realtimeHelperCpus(cpu_set_t &stOut);
