// nozw --match N [--json] [--tolerance PCT] JOURNAL...: the injectors' latest measured flows, by
// name, from JSON Lines journals (several benches' together), put into matched sets of N.
// Answered before any run, as the help is: no port, no settings but NOZW_TOLERANCE.
#pragma once

// Whether the command line asks for it: --match first.
bool matchWanted(int argc, char *argv[]);

// Reads the journals and prints the sets on standard output, as text or, with --json, as one
// JSON object; returns the exit status: 0, or 255 after a message on standard error (an
// unreadable journal, a wrong argument, no named measure). A damaged line is passed over, and
// said so on standard error with its file and line.
int matchRun(int argc, char *argv[]);
