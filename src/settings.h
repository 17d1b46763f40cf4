// The two settings of the platform layer, NOZW_PORT and NOZW_CLOCK, and what they mean.
#pragma once

#include <string>

enum PortKind {
    PORT_PPDEV_AT_ADDRESS, // unset or empty: the ppdev port whose base is the program's address
    PORT_PPDEV_DEVICE,     // parportN or a device file
    PORT_DIRECT_IO,        // io:ADDRESS
    PORT_SIMULATED,        // sim:PATH
};

enum ClockKind {
    CLOCK_KIND_REAL,
    CLOCK_KIND_VIRTUAL,
};

struct Settings {
    PortKind ePort = PORT_PPDEV_AT_ADDRESS;
    std::string sPath; // the device file or the trace file
    unsigned uIoAddress = 0;
    ClockKind eClock = CLOCK_KIND_REAL;
};

// Reads the two values (nullptr for unset). On refusal returns false and a one-line reason that
// names the setting.
bool settingsParse(const char *pszPort, const char *pszClock, Settings &stOut, std::string &sWhy);

// The same for the process environment.
bool settingsRead(Settings &stOut, std::string &sWhy);

// How the chosen port is named in messages.
std::string settingsPortName(const Settings &st);
