#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ini.h>
#include <iterator>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fdio.h"
#include "measure.h"
#include "messages.h"
#include "pins.h"
#include "sha256.h"

namespace {

// A whole-string number, decimal or with 0x in hexadecimal, that fits in 16 bits.
bool parseAddress(const char *psz, unsigned &uOut) {
    int iBase = 10;
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')) {
        iBase = 16;
        psz += 2;
    }
    if (*psz == '\0')
        return false;
    unsigned long ul = 0;
    for (; *psz; ++psz) {
        int iDigit = (*psz >= '0' && *psz <= '9')   ? *psz - '0'
                     : (*psz >= 'a' && *psz <= 'f') ? *psz - 'a' + 10
                     : (*psz >= 'A' && *psz <= 'F') ? *psz - 'A' + 10
                                                    : 99;
        if (iDigit >= iBase)
            return false;
        ul = ul * iBase + iDigit;
        if (ul > 0xFFFF)
            return false;
    }
    uOut = (unsigned)ul;
    return true;
}

bool isPortName(const char *psz) {
    if (strncmp(psz, "parport", 7) != 0 || psz[7] == '\0')
        return false;
    for (psz += 7; *psz; ++psz)
        if (*psz < '0' || *psz > '9')
            return false;
    return true;
}

// CHIP:LINES, the lines one to eight entries, not all of them "-". The chip may hold colons.
bool parseGpio(const char *psz, Settings &st) {
    std::string s = psz;
    size_t nColon = s.rfind(':');
    if (nColon == std::string::npos || nColon == 0)
        return false;
    st.sChip = s.substr(0, nColon);
    std::string sLines = s.substr(nColon + 1) + ",";
    bool bAny = false;
    for (size_t k = 0, nComma; (nComma = sLines.find(',', k)) != std::string::npos;
         k = nComma + 1) {
        std::string sLine = sLines.substr(k, nComma - k);
        if (sLine.empty() || st.vLines.size() == 8)
            return false;
        bAny = bAny || sLine != "-";
        st.vLines.push_back(sLine);
    }
    return bAny;
}

// The bench lines a port has, as bits of LineKind.
constexpr unsigned kPins = 1u << LINE_PIN, kGpioLines = 1u << LINE_GPIO, kSimLines = 1u << LINE_SIM;

// One port kind as the settings know it; port.cpp's table is how it opens.
struct PortSetting {
    PortKind eKind;
    bool bVirtualClock;                 // it drives no hardware: the virtual clock may drive it
    bool (*pfnIs)(const char *pszPort); // the NOZW_PORT value (unset as empty) names this kind
    bool (*pfnParse)(const char *pszPort, Settings &st, std::string &sWhy); // sWhy whole
    std::string (*pfnName)(const Settings &st); // how messages name the port
    const char *(*pfnForms)(); // how its values are written, for an unknown port's refusal
    unsigned (*pfnDriven)(const Settings &st); // the mask bits that reach an injector; nullptr: all
    std::string (*pfnNoPin)(const std::string &sLine); // why a pin is refused, where it lacks them
    unsigned uInputs, uOutputs; // the bench lines it has for the stop input, for the outputs
};

bool isUnset(const char *pszPort) {
    return *pszPort == '\0';
}

bool parseUnset(const char *, Settings &, std::string &) {
    return true;
}

const char *formsUnset() {
    return tr("empty");
}

bool isDevice(const char *pszPort) {
    return isPortName(pszPort) || pszPort[0] == '/';
}

bool parseDevice(const char *pszPort, Settings &st, std::string &) {
    st.sPath = isPortName(pszPort) ? std::string("/dev/") + pszPort : pszPort;
    return true;
}

// The device file, as resolved from the address or as given.
std::string nameDevice(const Settings &st) {
    return st.sPath;
}

const char *formsDevice() {
    return "parportN, /dev/parportN";
}

bool isIo(const char *pszPort) {
    return strncmp(pszPort, "io:", 3) == 0;
}

bool parseIo(const char *pszPort, Settings &st, std::string &sWhy) {
    if (parseAddress(pszPort + 3, st.uIoAddress))
        return true;
    sWhy = trf("NOZW_PORT=%s: a wrong port address (a number from 0 to 0xffff, io:0x378 for one)",
               pszPort);
    return false;
}

std::string nameIo(const Settings &st) {
    char achAddr[16];
    snprintf(achAddr, sizeof achAddr, "io:0x%x", st.uIoAddress);
    return achAddr;
}

const char *formsIo() {
    return tr("io:ADDRESS");
}

bool isSim(const char *pszPort) {
    return strncmp(pszPort, "sim:", 4) == 0;
}

bool parseSim(const char *pszPort, Settings &st, std::string &sWhy) {
    st.sPath = pszPort + 4;
    if (!st.sPath.empty())
        return true;
    sWhy = tr("NOZW_PORT=sim: no trace file given (sim:nozw.trace for one)");
    return false;
}

std::string nameSim(const Settings &st) {
    return "sim:" + st.sPath;
}

const char *formsSim() {
    return tr("sim:FILE");
}

// The simulated port has no inputs to read: its stop input is a file.
std::string noPinSim(const std::string &sLine) {
    return trf("%s: the simulated port's input is sim:FILE", sLine.c_str());
}

bool isGpio(const char *pszPort) {
    return strncmp(pszPort, "gpio:", 5) == 0;
}

bool parseGpioPort(const char *pszPort, Settings &st, std::string &sWhy) {
    if (parseGpio(pszPort + 5, st))
        return true;
    sWhy = trf("NOZW_PORT=%s: gpio:CHIP:LINES expected, up to eight lines with commas between, "
               "\"-\" for a bit without an injector (gpio:gpiochip0:17,27,22,-,5,6,13,19 for one)",
               pszPort);
    return false;
}

std::string nameGpio(const Settings &st) {
    return "gpio:" + st.sChip;
}

const char *formsGpio() {
    return tr("gpio:CHIP:LINES");
}

std::string noPinGpio(const std::string &sLine) {
    return trf("%s: a GPIO port has no connector pins, a line is given as gpio:CHIP:LINE",
               sLine.c_str());
}

// A bit may have no line ("-").
unsigned drivenGpio(const Settings &st) {
    unsigned uBits = 0;
    for (size_t k = 0; k < st.vLines.size(); ++k)
        if (st.vLines[k] != "-")
            uBits |= 1u << k;
    return uBits;
}

// A row per port kind, each at its kind's place, as port.cpp's; a NOZW_PORT value is the first
// row's that recognises it.
constexpr PortSetting kPortSettings[] = {
    {.eKind = PORT_PPDEV_AT_ADDRESS,
     .bVirtualClock = false,
     .pfnIs = isUnset,
     .pfnParse = parseUnset,
     .pfnName = nameDevice,
     .pfnForms = formsUnset,
     .pfnDriven = nullptr,
     .pfnNoPin = nullptr,
     .uInputs = kPins,
     .uOutputs = kPins},
    {.eKind = PORT_PPDEV_DEVICE,
     .bVirtualClock = false,
     .pfnIs = isDevice,
     .pfnParse = parseDevice,
     .pfnName = nameDevice,
     .pfnForms = formsDevice,
     .pfnDriven = nullptr,
     .pfnNoPin = nullptr,
     .uInputs = kPins,
     .uOutputs = kPins},
    {.eKind = PORT_DIRECT_IO,
     .bVirtualClock = false,
     .pfnIs = isIo,
     .pfnParse = parseIo,
     .pfnName = nameIo,
     .pfnForms = formsIo,
     .pfnDriven = nullptr,
     .pfnNoPin = nullptr,
     .uInputs = kPins,
     .uOutputs = kPins},
    {.eKind = PORT_SIMULATED,
     .bVirtualClock = true,
     .pfnIs = isSim,
     .pfnParse = parseSim,
     .pfnName = nameSim,
     .pfnForms = formsSim,
     .pfnDriven = nullptr,
     .pfnNoPin = noPinSim,
     .uInputs = kSimLines,
     .uOutputs = kPins | kSimLines}, // its pins stand for a parallel port's
    {.eKind = PORT_GPIO,
     .bVirtualClock = false,
     .pfnIs = isGpio,
     .pfnParse = parseGpioPort,
     .pfnName = nameGpio,
     .pfnForms = formsGpio,
     .pfnDriven = drivenGpio,
     .pfnNoPin = noPinGpio,
     .uInputs = kGpioLines,
     .uOutputs = kGpioLines},
};

// Each row at its kind's place, and one without pins both ways able to say why a pin is refused.
constexpr bool eachPortRowSound() {
    for (size_t k = 0; k < std::size(kPortSettings); ++k) {
        const PortSetting &st = kPortSettings[k];
        if (st.eKind != (PortKind)k ||
            ((st.uInputs & st.uOutputs & kPins) == 0 && st.pfnNoPin == nullptr))
            return false;
    }
    return std::size(kPortSettings) == PORT_KIND_COUNT;
}
static_assert(eachPortRowSound(), "a port kind without its settings' row, or a row out of place");

const PortSetting &portSettingOf(PortKind eKind) {
    return kPortSettings[eKind];
}

// Each of settingsParse's values alone, sWhy whole. NOZW_CONSOLE is only checked: the console
// reads it before anything is printed.
bool parseConsole(const char *psz, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0' || strcmp(psz, "locale") == 0 || strcmp(psz, "cp866") == 0)
        return true;
    sWhy = trf("NOZW_CONSOLE=%s: an unknown kind of output (allowed: empty, locale, cp866)", psz);
    return false;
}

bool parsePort(const char *psz, Settings &st, std::string &sWhy) {
    const char *pszValue = psz == nullptr ? "" : psz; // unset is empty
    const PortSetting *pRow = nullptr;
    for (const PortSetting &stRow : kPortSettings)
        if (pRow == nullptr && stRow.pfnIs(pszValue))
            pRow = &stRow;
    if (pRow == nullptr) {
        std::string sForms;
        for (const PortSetting &stRow : kPortSettings)
            sForms += (sForms.empty() ? "" : ", ") + std::string(stRow.pfnForms());
        sWhy = trf("NOZW_PORT=%s: an unknown port (allowed: %s)", pszValue, sForms.c_str());
        return false;
    }
    st.ePort = pRow->eKind;
    return pRow->pfnParse(pszValue, st, sWhy);
}

bool parseClock(const char *psz, Settings &st, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0' || strcmp(psz, "real") == 0) {
        st.eClock = CLOCK_KIND_REAL;
    } else if (strcmp(psz, "virtual") == 0) {
        st.eClock = CLOCK_KIND_VIRTUAL;
    } else {
        sWhy = trf("NOZW_CLOCK=%s: an unknown clock (allowed: real, virtual)", psz);
        return false;
    }
    return true;
}

} // namespace

bool settingsParse(const char *pszPort, const char *pszClock, Settings &stOut, std::string &sWhy,
                   const char *pszConsole) {
    Settings st;
    if (!parseConsole(pszConsole, sWhy) || !parsePort(pszPort, st, sWhy) ||
        !parseClock(pszClock, st, sWhy))
        return false;
    // A real port driven on a clock that does not sleep would get microsecond pulses.
    if (st.eClock == CLOCK_KIND_VIRTUAL && !portSettingOf(st.ePort).bVirtualClock) {
        sWhy = tr("NOZW_CLOCK=virtual: the virtual clock goes with NOZW_PORT=sim:FILE alone");
        return false;
    }
    stOut = st;
    return true;
}

namespace {

bool isDigits(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number from uMin to uMax, the whole string.
bool parseRange(const std::string &s, unsigned uMin, unsigned uMax, unsigned &uOut) {
    if (!isDigits(s) || s.size() > 5)
        return false;
    unsigned long ul = std::stoul(s);
    if (ul < uMin || ul > uMax)
        return false;
    uOut = (unsigned)ul;
    return true;
}

// One line's name, whatever the port: pinN of the role's register, gpio:CHIP:LINE, sim:NAME
// (for the stop input, sim:FILE). sWhy without the setting's name.
bool parseLine(const std::string &s, bool bInput, BenchLine &stOut, std::string &sWhy) {
    BenchLine st;
    st.sName = s;
    if (s.rfind("pin", 0) == 0 && isDigits(s.substr(3)) && s.size() <= 5) {
        st.iPin = std::stoi(s.substr(3));
        if (const PinBit *p = pinBit(st.iPin); p == nullptr || p->bStatus != bInput) {
            sWhy = bInput ? trf("%s: not an input (the port's inputs: pin10, pin11, pin12, pin13, "
                                "pin15)",
                                s.c_str())
                          : trf("%s: not an output (the port's outputs: pin1, pin14, pin16, pin17)",
                                s.c_str());
            return false;
        }
    } else if (s.rfind("gpio:", 0) == 0) {
        st.eKind = LINE_GPIO;
        size_t nColon = s.rfind(':');
        st.sChip = s.substr(5, nColon < 5 ? 0 : nColon - 5);
        st.sLine = nColon < 5 ? "" : s.substr(nColon + 1);
        if (nColon < 5 || st.sChip.empty() || st.sLine.empty() || st.sLine == "-") {
            sWhy = trf("%s: gpio:CHIP:LINE expected (gpio:gpiochip0:23 for one)", s.c_str());
            return false;
        }
    } else if (s.rfind("sim:", 0) == 0 && s.size() > 4) {
        st.eKind = LINE_SIM;
        st.sSim = s.substr(4);
        // An output's name is one word of the trace's lines.
        if (!bInput && (st.sSim.size() > 64 ||
                        st.sSim.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                                  "TUVWXYZ0123456789_-.") != std::string::npos)) {
            sWhy = trf("%s: an output's name is up to 64 Latin letters, digits and _ - . "
                       "(sim:pump for one)",
                       s.c_str());
            return false;
        }
    } else {
        sWhy =
            bInput
                ? trf("%s: an unknown input (allowed: pinN, gpio:CHIP:LINE, sim:FILE)", s.c_str())
                : trf("%s: an unknown output (allowed: pinN, gpio:CHIP:LINE, sim:NAME)", s.c_str());
        return false;
    }
    stOut = st;
    return true;
}

// Each value's form, without regard to the port or to the other values.
bool parseStop(const char *psz, Settings &st, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0')
        return true;
    std::string s = psz;
    st.bStopLow = s.size() > 4 && s.compare(s.size() - 4, 4, ":low") == 0;
    if (st.bStopLow)
        s.erase(s.size() - 4);
    st.bStop = parseLine(s, true, st.stStop, sWhy);
    return st.bStop;
}

bool parseWatchdog(const char *psz, Settings &st, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0')
        return true;
    std::string s = psz, sWhyHz;
    BenchLine stLine;
    // A last :DIGITS is the frequency where what stands before it names a line.
    size_t nColon = s.rfind(':');
    std::string sHz = nColon == std::string::npos ? "" : s.substr(nColon + 1);
    if (isDigits(sHz) && parseLine(s.substr(0, nColon), false, stLine, sWhyHz)) {
        if (!parseRange(sHz, 50, 2000, st.uWatchdogHz)) {
            sWhy = trf("%s: a frequency from 50 to 2000 Hz", s.c_str());
            return false;
        }
    } else if (!parseLine(s, false, stLine, sWhy)) {
        return false;
    }
    st.bWatchdog = true;
    st.vOutputs.insert(st.vOutputs.begin(), stLine);
    return true;
}

bool parseRun(const char *psz, Settings &st, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0')
        return true;
    std::string s = std::string(psz) + ",";
    for (size_t k = 0, nComma; (nComma = s.find(',', k)) != std::string::npos; k = nComma + 1) {
        BenchLine stLine;
        if (!parseLine(s.substr(k, nComma - k), false, stLine, sWhy))
            return false;
        st.vOutputs.push_back(stLine);
    }
    if (st.vOutputs.size() > kBenchOutputsMax) {
        sWhy = trf("no more than %zu outputs", (size_t)kBenchOutputsMax);
        return false;
    }
    return true;
}

// NOZW_TOLERANCE: the measure's and the match's tolerance, %, with a point or a comma.
// A name for the record and the sheet: the workshop's or the bench's, 100 bytes at most, one line.
bool parseLabel(const char *pszName, const char *pszValue, std::string &sOut, std::string &sWhy) {
    sOut = pszValue == nullptr ? "" : pszValue;
    if (sOut.size() <= 100 && sOut.find_first_of("\n\r") == std::string::npos)
        return true;
    sWhy = trf("%s: a name of one line, up to 100 bytes, is needed", pszName);
    return false;
}

bool parseTolerance(const char *psz, double &dPct, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0')
        return true;
    if (!measureReadTolerance(psz, dPct)) {
        sWhy = trf("NOZW_TOLERANCE=%s: a tolerance in percent, from 0.1 to 50", psz);
        return false;
    }
    return true;
}

bool parseLead(const char *psz, Settings &st, std::string &sWhy) {
    if (psz == nullptr || *psz == '\0')
        return true;
    if (!parseRange(psz, 0, 10000, st.uRunLeadMs)) {
        sWhy = trf("%s: milliseconds, from 0 to 10000", psz);
        return false;
    }
    return true;
}

// Whether the port has the line, as its row says. A line of another port's kind is refused by
// what that kind goes with; a pin, by the port, which says what it takes instead.
bool portHasLine(const Settings &st, const BenchLine &stLine, bool bInput, std::string &sWhy) {
    const PortSetting &stRow = portSettingOf(st.ePort);
    if (((bInput ? stRow.uInputs : stRow.uOutputs) >> stLine.eKind & 1) != 0)
        return true;
    switch (stLine.eKind) {
    case LINE_PIN:
        sWhy = stRow.pfnNoPin(stLine.sName);
        break;
    case LINE_GPIO:
        sWhy = trf("%s: GPIO lines go with a gpio: port alone", stLine.sName.c_str());
        break;
    case LINE_SIM:
        sWhy = trf("%s: sim: lines go with the simulated port alone (NOZW_PORT=sim:FILE)",
                   stLine.sName.c_str());
        break;
    }
    return false;
}

// What makes two lines one: the pin, the chip's line as named, the trace's name.
std::string lineKey(const BenchLine &st) {
    return st.eKind == LINE_GPIO ? "gpio:" + st.sChip + ":" + st.sLine : settingsTraceName(st);
}

// Each setting's value alone, whatever the others are, into st: sWhy whole, naming the setting.
bool formPort(const char *, const char *pszValue, Settings &st, std::string &sWhy) {
    return parsePort(pszValue, st, sWhy);
}

bool formClock(const char *, const char *pszValue, Settings &st, std::string &sWhy) {
    return parseClock(pszValue, st, sWhy);
}

bool formConsole(const char *, const char *pszValue, Settings &, std::string &sWhy) {
    return parseConsole(pszValue, sWhy);
}

// A bench value's reason comes after the setting and its value.
template <bool (*pfnParse)(const char *psz, Settings &st, std::string &sReason)>
bool formBenchItem(const char *pszName, const char *pszValue, Settings &st, std::string &sWhy) {
    std::string sReason;
    if (pfnParse(pszValue, st, sReason))
        return true;
    sWhy = std::string(pszName) + "=" + pszValue + ": " + sReason;
    return false;
}

bool formTolerance(const char *, const char *pszValue, Settings &st, std::string &sWhy) {
    return parseTolerance(pszValue, st.dTolerancePct, sWhy);
}

bool formWorkshop(const char *pszName, const char *pszValue, Settings &st, std::string &sWhy) {
    return parseLabel(pszName, pszValue, st.sWorkshop, sWhy);
}

bool formBenchName(const char *pszName, const char *pszValue, Settings &st, std::string &sWhy) {
    return parseLabel(pszName, pszValue, st.sBench, sWhy);
}

// One setting: its name and its value's form. The file's check of each line, the reading and
// the unknown-setting text walk these rows, the text in their order.
struct SettingRow {
    const char *pszName;
    // The value alone into st; nullptr where another reads it (the report, NOZW_REPORT).
    bool (*pfnForm)(const char *pszName, const char *pszValue, Settings &st, std::string &sWhy);
    // Read with others, which settingsParse or settingsParseBench check together; the rest are
    // read after them, each alone, in this order.
    bool bTogether;
};
constexpr SettingRow kSettings[] = {
    {"NOZW_PORT", formPort, true},
    {"NOZW_CLOCK", formClock, true},
    {"NOZW_CONSOLE", formConsole, true},
    {"NOZW_REPORT", nullptr, false},
    {"NOZW_STOP", formBenchItem<parseStop>, true},
    {"NOZW_WATCHDOG", formBenchItem<parseWatchdog>, true},
    {"NOZW_RUN", formBenchItem<parseRun>, true},
    {"NOZW_RUN_LEAD", formBenchItem<parseLead>, true},
    {"NOZW_TOLERANCE", formTolerance, false},
    {"NOZW_WORKSHOP", formWorkshop, false},
    {"NOZW_BENCH", formBenchName, false},
};

// Each name once: a second row of a name would never be read.
constexpr bool eachNameOnce() {
    for (size_t k = 0; k < std::size(kSettings); ++k)
        for (size_t j = 0; j < k; ++j)
            if (std::string_view(kSettings[j].pszName) == kSettings[k].pszName)
                return false;
    return true;
}
static_assert(eachNameOnce(), "a setting with two rows");

// The row of a name, or nullptr for an unknown one.
const SettingRow *settingOf(const std::string &sName) {
    for (const SettingRow &stRow : kSettings)
        if (sName == stRow.pszName)
            return &stRow;
    return nullptr;
}

// The names an unknown setting's refusal offers.
std::string knownNames() {
    std::string s;
    for (const SettingRow &stRow : kSettings)
        s += (s.empty() ? "" : ", ") + std::string(stRow.pszName);
    return s;
}

std::string sDefaultFile = "/etc/nozw.conf";

// The settings file as read: each name's value and line; the first fault, with its line.
struct FileValue {
    std::string sValue;
    int iLine = 0;
};
struct FileValues {
    std::map<std::string, FileValue> map;
    std::string sFault; // without the file and line
    int iFaultLine = 0;
    bool bRead = false;  // a file was read
    std::string sSha256; // of its bytes, for the record of what was in force
};

// The file's bytes as inih reads them, a line at a time; the line it is at.
struct FileReading {
    const std::string &sBytes;
    FileValues &stValues;
    size_t nAt = 0;
    int iLine = 0;
};

void fileFault(FileReading &st, const std::string &sWhy) {
    if (st.stValues.iFaultLine == 0) {
        st.stValues.sFault = sWhy;
        st.stValues.iFaultLine = st.iLine;
    }
}

const char kBlanks[] = " \t\r\f\v";

bool isBlank(char c) {
    return c != '\0' && strchr(kBlanks, c) != nullptr;
}

// A line as inih is to read it: without its comment, which runs to the line's end from a # at
// its start or after a blank, not within a quoted value; a line of a comment alone (or of one of
// inih's own, ;) is blank.
std::string withoutComment(std::string s) {
    size_t nText = s.find_first_not_of(kBlanks);
    if (nText == std::string::npos || s[nText] == '#' || s[nText] == ';')
        return "";
    size_t nOpen = std::string::npos, nClose = std::string::npos;
    if (size_t nEquals = s.find('='); nEquals != std::string::npos) {
        size_t nValue = s.find_first_not_of(kBlanks, nEquals + 1);
        if (nValue != std::string::npos && (s[nValue] == '"' || s[nValue] == '\'')) {
            nOpen = nValue;
            nClose = s.find(s[nValue], nValue + 1);
        }
    }
    for (size_t k = nText + 1; k < s.size(); ++k) {
        if (nOpen != std::string::npos && k > nOpen && k < nClose)
            continue; // within the quotes (to the end where they are not closed)
        if (s[k] == '#' && isBlank(s[k - 1])) {
            s.erase(k);
            break;
        }
    }
    s.erase(s.find_last_not_of(kBlanks) + 1);
    return s;
}

// inih's reader: the next line whole, as withoutComment gives it. What inih would split or cut
// short (a line longer than its buffer, a NUL byte) is a fault of that line, handed on blank so
// that the count of lines stays right; after the first fault the file ends.
char *nextLine(char *pszLine, int iRoom, void *pStream) {
    auto &st = *static_cast<FileReading *>(pStream);
    if (st.nAt >= st.sBytes.size() || st.stValues.iFaultLine != 0 || iRoom < 2)
        return nullptr;
    size_t nEnd = std::min(st.sBytes.find('\n', st.nAt), st.sBytes.size());
    std::string sLine = st.sBytes.substr(st.nAt, nEnd - st.nAt);
    st.nAt = nEnd + 1;
    ++st.iLine;
    if (st.iLine == 1 && sLine.rfind("\xEF\xBB\xBF", 0) == 0)
        sLine.erase(0, 3); // a UTF-8 byte order mark, which inih would pass over
    std::string sText;
    if (sLine.find('\0') != std::string::npos)
        fileFault(st, tr("a NUL byte in the line"));
    else if (sText = withoutComment(sLine); sText.size() + 2 > (size_t)iRoom)
        fileFault(st, trf("a setting's line longer than %d bytes", iRoom - 2));
    if (st.stValues.iFaultLine != 0)
        sText.clear();
    memcpy(pszLine, sText.data(), sText.size());
    pszLine[sText.size()] = '\n';
    pszLine[sText.size() + 1] = '\0';
    return pszLine;
}

// One value's own check, whatever the others are.
bool checkOne(const SettingRow &stRow, const std::string &sValue, std::string &sWhy) {
    Settings st;
    return stRow.pfnForm == nullptr || stRow.pfnForm(stRow.pszName, sValue.c_str(), st, sWhy);
}

// The value without the quotes around it, single or double, as an EnvironmentFile or a shell's
// file may have them; what they hold is taken as it is.
bool unquoted(const std::string &sName, const std::string &sRaw, std::string &sValue,
              std::string &sWhy) {
    sValue = sRaw;
    if (sRaw.empty() || (sRaw[0] != '"' && sRaw[0] != '\''))
        return true;
    size_t nClose = sRaw.find(sRaw[0], 1);
    if (nClose == std::string::npos)
        sWhy = trf("%s=%s: no closing quote", sName.c_str(), sRaw.c_str());
    else if (nClose + 1 != sRaw.size())
        sWhy = trf("%s=%s: something after the closing quote", sName.c_str(), sRaw.c_str());
    else
        sValue = sRaw.substr(1, nClose - 1);
    return sWhy.empty();
}

int onLine(void *pUser, const char *pszSection, const char *pszName, const char *pszValue) {
    auto &st = *static_cast<FileReading *>(pUser);
    std::string sName = pszName, sValue, sWhy;
    const SettingRow *pRow = settingOf(sName);
    if (*pszSection != '\0')
        sWhy = trf("section [%s]: the settings file has no sections", pszSection);
    else if (pRow == nullptr)
        sWhy = trf("an unknown setting %s (allowed: %s)", sName.c_str(), knownNames().c_str());
    else if (st.stValues.map.count(sName) != 0)
        sWhy = trf("%s is given twice", sName.c_str());
    else if (unquoted(sName, pszValue, sValue, sWhy) && checkOne(*pRow, sValue, sWhy))
        st.stValues.map[sName] = {sValue, st.iLine};
    if (!sWhy.empty())
        fileFault(st, sWhy);
    return sWhy.empty();
}

// The path as a shell takes it: as it is where it holds nothing the shell reads, else quoted.
std::string shellWord(const std::string &s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789/._-+,:@%=") == std::string::npos)
        return s;
    std::string sOut = "'";
    for (char c : s)
        sOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return sOut + "'";
}

// As sudo and sshd have it: a settings file that another user can have written or replaced is
// not read, since root's nozw would take its port, trace and report paths from it. The open
// descriptor is what is looked at, so the file checked is the file read.
bool fileTrusted(int fd, const std::string &sPath, std::string &sWhy) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        sWhy = sPath + ": " + strerror(errno);
    else if (!S_ISREG(st.st_mode))
        sWhy = trf("%s: the settings file is no regular file: it is not read", sPath.c_str());
    else if (st.st_uid != 0 && st.st_uid != geteuid())
        sWhy = trf("%s: the settings file belongs to another user (uid %u): it is not read; its "
                   "owner must be root or whoever runs nozw (chown root %s)",
                   sPath.c_str(), (unsigned)st.st_uid, shellWord(sPath).c_str());
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char achMode[8];
        snprintf(achMode, sizeof achMode, "%04o", (unsigned)(st.st_mode & 07777));
        sWhy = trf("%s: others than its owner may write to the settings file (mode %s): it is not "
                   "read (chmod go-w %s)",
                   sPath.c_str(), achMode, shellWord(sPath).c_str());
    }
    return sWhy.empty();
}

// The whole of the file, or false with errno.
// The file and its values, or false with the fault, named by the file and its line.
bool readFile(std::string &sPath, FileValues &st, std::string &sWhy) {
    sWhy.clear();
    const char *pszConfig = getenv("NOZW_CONFIG");
    bool bNamed = pszConfig != nullptr;
    sPath = bNamed ? pszConfig : sDefaultFile;
    if (sPath.empty())
        return true; // NOZW_CONFIG= : no file
    // Not held up by a FIFO in the file's place, which is refused.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (!bNamed && errno == ENOENT)
            return true; // no settings file is no fault
        sWhy = std::string(bNamed ? "NOZW_CONFIG=" : "") + sPath + ": " + strerror(errno);
        return false;
    }
    std::string sBytes;
    bool bOk = fileTrusted(fd, sPath, sWhy);
    if (Result r = bOk ? readToEnd(fd, sBytes) : Result{}; !r) {
        sWhy = sPath + ": " + strerror(r.iErr);
        bOk = false;
    }
    close(fd);
    if (!bOk)
        return false;
    st.bRead = true;
    st.sSha256 = sha256Hex(sBytes);
    ini_allow_multiline = false;       // a line that starts with a blank continues nothing
    ini_allow_inline_comments = false; // the comments are gone before inih sees a line
    FileReading stReading{sBytes, st};
    int iLine = ini_parse_stream(nextLine, &stReading, onLine, &stReading);
    if (iLine < 0) {
        sWhy = sPath + ": " + strerror(ENOMEM);
        return false;
    }
    // inih's own refusals, of a line that is no NAME=VALUE, come without a reason.
    if (iLine > 0 && (st.iFaultLine == 0 || iLine < st.iFaultLine)) {
        st.iFaultLine = iLine;
        st.sFault = tr("NAME=VALUE expected");
    }
    if (st.iFaultLine != 0) {
        sWhy = sPath + ":" + std::to_string(st.iFaultLine) + ": " + st.sFault;
        return false;
    }
    return true;
}

// The file's values, read once: the console asks before anything else does.
FileValues stRead;
std::string sPathRead, sWhyRead;
bool bRead = false, bOkRead = false;

const FileValues &fileValues(std::string &sPath, std::string &sWhy, bool &bOk) {
    FileValues &st = stRead;
    if (!bRead) {
        st = FileValues{};
        bOkRead = readFile(sPathRead, st, sWhyRead);
        bRead = true;
    }
    sPath = sPathRead;
    sWhy = sWhyRead;
    bOk = bOkRead;
    return st;
}

} // namespace

void settingsUseFile(const char *pszPath) {
    sDefaultFile = pszPath;
    bRead = false; // read anew
}

const char *settingsValue(const char *pszName) {
    if (const char *psz = getenv(pszName))
        return psz;
    std::string sPath, sWhy;
    bool bOk = false;
    const FileValues &st = fileValues(sPath, sWhy, bOk);
    auto it = st.map.find(pszName);
    return bOk && it != st.map.end() ? it->second.sValue.c_str() : nullptr;
}

bool settingsRead(Settings &stOut, std::string &sWhy) {
    std::string sPath;
    bool bOk = false;
    const FileValues &stFile = fileValues(sPath, sWhy, bOk);
    if (!bOk)
        return false;
    // The environment over the file; a fault of a value from the file names the file.
    Settings st;
    bool bOkAll =
        settingsParse(settingsValue("NOZW_PORT"), settingsValue("NOZW_CLOCK"), st, sWhy,
                      settingsValue("NOZW_CONSOLE")) &&
        settingsParseBench(st, settingsValue("NOZW_STOP"), settingsValue("NOZW_WATCHDOG"),
                           settingsValue("NOZW_RUN"), settingsValue("NOZW_RUN_LEAD"), sWhy);
    for (const SettingRow &stRow : kSettings)
        if (bOkAll && !stRow.bTogether && stRow.pfnForm != nullptr)
            bOkAll = stRow.pfnForm(stRow.pszName, settingsValue(stRow.pszName), st, sWhy);
    if (bOkAll) {
        stOut = st;
        return true;
    }
    // A fault of values together names first the value that makes it: where that is the file's,
    // its line.
    for (const SettingRow &stRow : kSettings)
        if (auto it = stFile.map.find(stRow.pszName);
            it != stFile.map.end() && sWhy.rfind(std::string(stRow.pszName) + "=", 0) == 0 &&
            getenv(stRow.pszName) == nullptr) {
            sWhy.insert(0, sPath + ":" + std::to_string(it->second.iLine) + ": ");
            break;
        }
    return false;
}

bool settingsFile(std::string &sPath, std::string &sSha256) {
    std::string sWhy;
    bool bOk = false;
    const FileValues &st = fileValues(sPath, sWhy, bOk);
    sSha256 = st.sSha256;
    return bOk && st.bRead;
}

bool settingsTolerance(double &dPct, std::string &sWhy) {
    std::string sPath;
    bool bOk = false;
    // The file's fault, where it has one, refuses this too: a value from it is refused with its
    // line as it is read, so that what is left to refuse here is the environment's.
    (void)fileValues(sPath, sWhy, bOk);
    double d = kToleranceDefaultPct;
    if (!bOk || !parseTolerance(settingsValue("NOZW_TOLERANCE"), d, sWhy))
        return false;
    dPct = d;
    return true;
}

bool settingsParseBench(Settings &stOut, const char *pszStop, const char *pszWatchdog,
                        const char *pszRun, const char *pszLead, std::string &sWhy) {
    Settings st = stOut;
    // Each value's form first, in the order they are read: the run outputs, counted alone, before
    // the watchdog, whose line then goes first.
    const std::pair<const char *, const char *> aValues[] = {{"NOZW_STOP", pszStop},
                                                             {"NOZW_RUN", pszRun},
                                                             {"NOZW_WATCHDOG", pszWatchdog},
                                                             {"NOZW_RUN_LEAD", pszLead}};
    for (auto [pszName, pszValue] : aValues)
        if (!settingOf(pszName)->pfnForm(pszName, pszValue, st, sWhy))
            return false;
    // Each line once, and one the port has: the stop input first, then the outputs.
    std::vector<const BenchLine *> vLines;
    std::vector<std::string> vSettings;
    if (st.bStop) {
        vLines.push_back(&st.stStop);
        vSettings.push_back(std::string("NOZW_STOP=") + pszStop);
    }
    for (size_t k = 0; k < st.vOutputs.size(); ++k) {
        vLines.push_back(&st.vOutputs[k]);
        vSettings.push_back(k == 0 && st.bWatchdog ? std::string("NOZW_WATCHDOG=") + pszWatchdog
                                                   : std::string("NOZW_RUN=") + pszRun);
    }
    std::vector<std::string> vKeys;
    for (size_t k = 0; k < vLines.size(); ++k) {
        const BenchLine &stLine = *vLines[k];
        std::string sReason, sKey = lineKey(stLine);
        bool bInput = st.bStop && k == 0;
        auto itSeen = std::find(vKeys.begin(), vKeys.end(), sKey);
        bool bHas = portHasLine(st, stLine, bInput, sReason);
        if (bHas && itSeen != vKeys.end())
            sReason = trf("%s: the line is taken already (%s)", stLine.sName.c_str(),
                          vSettings[(size_t)(itSeen - vKeys.begin())].c_str());
        else if (bHas && stLine.eKind == LINE_GPIO && stLine.sChip == st.sChip &&
                 std::find(st.vLines.begin(), st.vLines.end(), stLine.sLine) != st.vLines.end())
            sReason = trf("%s: this is an injector's line (NOZW_PORT)", stLine.sName.c_str());
        else if (bHas && !bInput && stLine.eKind == LINE_GPIO &&
                 stLine.sChip != st.vOutputs[0].sChip)
            sReason = trf("%s: the bench outputs on GPIO are on one chip", stLine.sName.c_str());
        if (!sReason.empty()) {
            sWhy = vSettings[k] + ": " + sReason;
            return false;
        }
        vKeys.push_back(sKey);
    }
    if (st.vOutputs.size() > kBenchOutputsMax) {
        sWhy = trf("%s: no more than %u bench outputs", vSettings.back().c_str(), kBenchOutputsMax);
        return false;
    }
    stOut = st;
    return true;
}

std::string settingsTraceName(const BenchLine &st) {
    return st.eKind == LINE_SIM   ? st.sSim
           : st.eKind == LINE_PIN ? "pin" + std::to_string(st.iPin)
                                  : st.sName;
}

std::string settingsPortName(const Settings &st) {
    return portSettingOf(st.ePort).pfnName(st);
}

unsigned settingsDrivenBits(const Settings &st) {
    const PortSetting &stRow = portSettingOf(st.ePort);
    return stRow.pfnDriven != nullptr ? stRow.pfnDriven(st) : 0xFF;
}
