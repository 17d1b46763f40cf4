// The answers nozw gives instead of a run: the help and the version, each asked for alone.
#pragma once

// Prints the help (--help, -h) or the version (--version) where the command line is just that,
// and says whether it did. Anything else, even beside them, is the program's to read.
bool helpAnswered(int argc, char *argv[]);
