// Makes the process fit to keep time before a train on the real clock: the finest timer slack,
// memory locked against page faults, and FIFO real-time scheduling where the process may have it.
// Each is a help, not a need: without it the train runs, only less exactly.
#pragma once

void realtimeEnter();

// The CPU that the train keeps to, or -1.
int realtimeTrainCpu();
