// The answers nozw gives instead of a run: the help and the version, each asked for alone. The
// help is in Russian under a Russian locale of messages, in English under any other.
#pragma once

// Prints the help (--help, -h) or the version (--version) where the command line is just that,
// and says whether it did. Anything else, even beside them, is the program's to read.
bool helpAnswered(int argc, char *argv[]);

// One line on standard error, in the help's language, that points a command line without
// arguments at the help.
void helpHint();

// Whether the operator's language, as the locale of messages names it, is Russian: the help's,
// and that of the answers given in its place.
bool helpInRussian();
