// A journal read back: the records of one or more JSON Lines files in the order read, each with
// where it stands and the figures of its measure and sweep steps. Reading only, and no texts: the
// caller says what was skipped, in its own language.
#pragma once

#include <string>
#include <vector>

#include "measure.h"

// The pulse step that a measure measured, or that a sweep fired at one width: the conditions.
struct JournalPulses {
    bool bKnown = false;
    double dPulseMs = 0;
    double dFreqHz = 0;
    unsigned long long aullGiven[8] = {}; // by line, where abGiven
    bool abGiven[8] = {};
};

// A measure step's figures, as the bench wrote them (verdicts included).
struct JournalMeasure {
    int iStepLine = 0; // the programme's line
    MeasureSet stSet;
    JournalPulses stPulses;
};

// A sweep's points and fit, and its first width's pulse step (its count and frequency).
struct JournalSweep {
    int iStepLine = 0;
    std::vector<double> vWidthsMs;
    std::vector<SweepLine> vLines; // in line order
    JournalPulses stPulses;
};

struct JournalRecord {
    std::string sFile; // as named ("-": standard input)
    int iLine = 0;     // from 1
    std::string sStart, sEnd;
    bool bEnd = false;   // whether sEnd reads as a time
    long long llEnd = 0; // then: seconds since the epoch
    std::string sWorkshop, sBench, sHost, sProgram, sSha256, sCustomer, sVehicle, sOutcome;
    std::string asNames[8]; // the programme's names, by line; "" for none
    // The measures that are no sweep's, and the sweeps, each in step order.
    std::vector<JournalMeasure> vMeasures;
    std::vector<JournalSweep> vSweeps;
};

// A line left out: no JSON object, or a record whose figures do not read as the bench writes
// them (a record is true or absent).
enum JournalSkip { SKIP_NOT_RECORD, SKIP_FIGURES };
struct JournalSkipped {
    std::string sFile;
    int iLine = 0;
    JournalSkip eWhy = SKIP_NOT_RECORD;
};

// Reads each file in turn ("-": standard input); blank lines are nothing. A record of a version
// after 2 is read for its place alone, without figures. False where a file cannot be read: sWhy
// then names it and errno's text, and nothing of the others counts.
bool journalRead(const std::vector<std::string> &vFiles, std::vector<JournalRecord> &vRecords,
                 std::vector<JournalSkipped> &vSkipped, std::string &sWhy);

// "2026-12-24T18:03:10+03:00" (or with Z, or +0300) as seconds since the epoch.
bool journalTime(const std::string &s, long long &llSeconds);
