// The options that come before the positional arguments: a programme of steps, a count of
// pulses instead of a working time, a firing pattern and order, a report. Without any (and
// without NOZW_REPORT), the run is the program's own.
#pragma once

#include <string>

struct Options {
    std::string sProgram; // --program, -p: the programme file ("-": standard input)
    bool bCheck = false;  // --check: the programme checked and its plan printed, nothing run
    const char *pszCount = nullptr, *pszPattern = nullptr, *pszOrder = nullptr; // as typed
    std::string sReport; // --report, or NOZW_REPORT
    int iFirst = 1;      // argv's first positional argument
};

// Whether argv starts with an option: a word of a dash and a letter. A negative number is an
// argument, and --help, -h and --version stay the program's to read where they are not alone.
bool optionsGiven(int argc, char *argv[]);

// Reads them. False with sWhy (one line, nozw's own) where one is unknown, lacks its value, is
// given twice, or does not go with the rest.
bool optionsRead(int argc, char *argv[], Options &st, std::string &sWhy);
