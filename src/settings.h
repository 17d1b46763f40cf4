// The settings, NOZW_PORT, NOZW_CLOCK, NOZW_CONSOLE, NOZW_REPORT, the bench's lines (NOZW_STOP,
// NOZW_WATCHDOG, NOZW_RUN, NOZW_RUN_LEAD) and the measure's tolerance (NOZW_TOLERANCE), and what
// they mean. Each is
// taken from the environment, or else from the settings file: /etc/nozw.conf, another with
// NOZW_CONFIG=FILE, none with NOZW_CONFIG= (empty). The file is read only where it is root's or
// the running user's and no one else may write to it. It holds NAME=VALUE lines, a value perhaps
// in quotes, and # comments to the line's end; an unknown name, a bad value, a name given twice,
// a NUL byte or a setting's line longer than inih reads whole is refused with the file and line,
// and so is a fault of values together where the value it names first is the file's.
// (The console takes NOZW_CONSOLE through settingsValue before anything is printed; here it is
// only checked, so that a value it does not know is refused with the others.)
#pragma once

#include <string>
#include <vector>

#include "measure.h"

// Each kind has its row in the settings' table (how NOZW_PORT names it, its bench lines) and in
// the port's (how it opens), each at the kind's place.
enum PortKind {
    PORT_PPDEV_AT_ADDRESS, // unset or empty: the ppdev port whose base is the program's address
    PORT_PPDEV_DEVICE,     // parportN or a device file
    PORT_DIRECT_IO,        // io:ADDRESS
    PORT_SIMULATED,        // sim:PATH
    PORT_GPIO,             // gpio:CHIP:LINES
    PORT_KIND_COUNT,
};

enum ClockKind {
    CLOCK_KIND_REAL,
    CLOCK_KIND_VIRTUAL,
};

// A bench line as a setting names it: a DB-25 pin of the parallel port (or of the simulated port,
// which stands for one), a GPIO line, or a line of the simulated port's own.
enum LineKind {
    LINE_PIN,
    LINE_GPIO,
    LINE_SIM,
};

struct BenchLine {
    LineKind eKind = LINE_PIN;
    std::string sName; // as set, without :low or :HZ: for messages
    int iPin = 0;      // LINE_PIN
    std::string sChip; // LINE_GPIO
    std::string sLine; // LINE_GPIO: an offset or a line name
    std::string sSim;  // LINE_SIM: the stop input's file, or an output's name in the trace
};

struct Settings {
    PortKind ePort = PORT_PPDEV_AT_ADDRESS;
    std::string sPath; // the device file or the trace file
    unsigned uIoAddress = 0;
    std::string sChip;               // gpio: the chip, as given
    std::vector<std::string> vLines; // gpio: the line of bit k, or "-"
    ClockKind eClock = CLOCK_KIND_REAL;
    bool bStop = false; // a stop input
    BenchLine stStop;
    bool bStopLow = false;           // it acts on a low level (":low")
    std::vector<BenchLine> vOutputs; // the watchdog first where there is one, then the run outputs
    bool bWatchdog = false;
    unsigned uWatchdogHz = 500;
    unsigned uRunLeadMs = 0;
    std::string sWorkshop, sBench; // NOZW_WORKSHOP, NOZW_BENCH: names for the record and sheet
    double dTolerancePct = kToleranceDefaultPct; // NOZW_TOLERANCE: a measure's default tolerance, %
};

// The most bench outputs: the parallel port has four control lines, GPIO as many as wanted.
const unsigned kBenchOutputsMax = 8;

// Reads the values (nullptr for unset). On refusal returns false and a one-line reason that
// names the setting.
bool settingsParse(const char *pszPort, const char *pszClock, Settings &stOut, std::string &sWhy,
                   const char *pszConsole = nullptr);

// Adds the bench's lines to st, whose port is chosen: each value as its setting gives it, nullptr
// for unset. Refuses a line the port does not have, a line given to two roles or twice, a GPIO
// line that is also an injector's.
bool settingsParseBench(Settings &st, const char *pszStop, const char *pszWatchdog,
                        const char *pszRun, const char *pszLead, std::string &sWhy);

// How an output is named in the simulated port's trace: pin17, or the name after sim:.
std::string settingsTraceName(const BenchLine &st);

// The same for the process's settings: the environment over the settings file.
bool settingsRead(Settings &stOut, std::string &sWhy);

// NOZW_TOLERANCE alone, for what reads no port: the value (5 where unset), or false with the
// reason, the settings file's own fault included.
bool settingsTolerance(double &dPct, std::string &sWhy);

// The settings file in force, as read, and the SHA-256 of its bytes: false where none was read.
bool settingsFile(std::string &sPath, std::string &sSha256);

// One setting's value as settingsRead would take it, unchecked; nullptr where it is not set.
const char *settingsValue(const char *pszName);

// Where the settings file is: /etc/nozw.conf outside tests, which may stand another in, and
// NOZW_CONFIG over either.
void settingsUseFile(const char *pszPath);

// How the chosen port is named in messages.
std::string settingsPortName(const Settings &st);

// The mask bits that reach an injector: all eight but on GPIO, where a bit may have no line.
unsigned settingsDrivenBits(const Settings &st);
