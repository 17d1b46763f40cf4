// The options, as GNU tools take them: anywhere before "--", as --name VALUE or --name=VALUE,
// the common ones also as -x VALUE or -xVALUE: a programme of steps, a count of pulses instead of
// a working time, a firing pattern and order, a report. A negative number is an argument, as the
// program reads it. Without any (and without NOZW_REPORT), the run is the program's own.
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string sProgram; // --program, -p: the programme file ("-": standard input)
    bool bCheck = false;  // --check: the programme checked and its plan printed, nothing run
    const char *pszCount = nullptr, *pszPattern = nullptr, *pszOrder = nullptr; // as typed
    std::string sReport;       // --report, -r, or NOZW_REPORT
    std::vector<char *> vArgs; // the positional arguments, in their order
};

// Whether argv holds an option, or "--", before any "--": a word of a dash and more that is no
// number. --help, -h and --version stay the program's to read where they are not alone.
bool optionsGiven(int argc, char *argv[]);

// Reads them. False with sWhy (one line, nozw's own) where one is unknown, lacks its value or
// has one it does not take, is given twice, or does not go with the rest.
bool optionsRead(int argc, char *argv[], Options &st, std::string &sWhy);
