// A run that the options ask for, in place of main's own: the command line's one step, or a
// programme's steps, through one opening of the port and one guardian, with a record where one
// is kept. Every step is checked before the port is opened.
#pragma once

// Whether the command line or the settings ask for it (an option, or NOZW_REPORT).
bool runnerWanted(int argc, char *argv[]);

// Runs it; returns main's status, or ends the process as main's refusals and stops do.
int runnerRun(int argc, char *argv[]);
