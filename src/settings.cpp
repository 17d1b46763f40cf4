#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini.h>
#include <iterator>
#include <map>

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

} // namespace

bool settingsParse(const char *pszPort, const char *pszClock, Settings &stOut, std::string &sWhy,
                   const char *pszConsole) {
    if (pszConsole != nullptr && *pszConsole != '\0' && strcmp(pszConsole, "locale") != 0 &&
        strcmp(pszConsole, "cp866") != 0) {
        sWhy = std::string("NOZW_CONSOLE=") + pszConsole +
               ": неизвестный вид вывода (допустимо: пусто, locale, cp866)";
        return false;
    }
    Settings st;
    if (pszPort == nullptr || *pszPort == '\0') {
        st.ePort = PORT_PPDEV_AT_ADDRESS;
    } else if (isPortName(pszPort)) {
        st.ePort = PORT_PPDEV_DEVICE;
        st.sPath = std::string("/dev/") + pszPort;
    } else if (pszPort[0] == '/') {
        st.ePort = PORT_PPDEV_DEVICE;
        st.sPath = pszPort;
    } else if (strncmp(pszPort, "io:", 3) == 0) {
        st.ePort = PORT_DIRECT_IO;
        if (!parseAddress(pszPort + 3, st.uIoAddress)) {
            sWhy = std::string("NOZW_PORT=") + pszPort +
                   ": неверный адрес порта (число от 0 до 0xffff, например io:0x378)";
            return false;
        }
    } else if (strncmp(pszPort, "sim:", 4) == 0) {
        st.ePort = PORT_SIMULATED;
        st.sPath = pszPort + 4;
        if (st.sPath.empty()) {
            sWhy = "NOZW_PORT=sim: не указан файл трассы (например sim:nozw.trace)";
            return false;
        }
    } else if (strncmp(pszPort, "gpio:", 5) == 0) {
        st.ePort = PORT_GPIO;
        if (!parseGpio(pszPort + 5, st)) {
            sWhy = std::string("NOZW_PORT=") + pszPort +
                   ": ожидается gpio:ЧИП:ЛИНИИ, до восьми линий через запятую, \"-\" для бита "
                   "без форсунки (например gpio:gpiochip0:17,27,22,-,5,6,13,19)";
            return false;
        }
    } else {
        sWhy = std::string("NOZW_PORT=") + pszPort +
               ": неизвестный порт (допустимо: пусто, parportN, /dev/parportN, io:АДРЕС, "
               "sim:ФАЙЛ, gpio:ЧИП:ЛИНИИ)";
        return false;
    }

    if (pszClock == nullptr || *pszClock == '\0' || strcmp(pszClock, "real") == 0) {
        st.eClock = CLOCK_KIND_REAL;
    } else if (strcmp(pszClock, "virtual") == 0) {
        st.eClock = CLOCK_KIND_VIRTUAL;
        // A real port driven on a clock that does not sleep would get microsecond pulses.
        if (st.ePort != PORT_SIMULATED) {
            sWhy = "NOZW_CLOCK=virtual: виртуальные часы допустимы только с NOZW_PORT=sim:ФАЙЛ";
            return false;
        }
    } else {
        sWhy =
            std::string("NOZW_CLOCK=") + pszClock + ": неизвестные часы (допустимо: real, virtual)";
        return false;
    }
    stOut = st;
    return true;
}

namespace {

const char *const kNames[] = {"NOZW_PORT", "NOZW_CLOCK", "NOZW_CONSOLE", "NOZW_REPORT"};
std::string sDefaultFile = "/etc/nozw.conf";

// The settings file as read: each name's value; the first fault, without its line, which
// ini_parse gives.
struct FileValues {
    std::map<std::string, std::string> map;
    std::string sFault;
};

// One value's own check, whatever the others are.
bool checkOne(const std::string &sName, const std::string &sValue, std::string &sWhy) {
    Settings st;
    if (sName == "NOZW_PORT")
        return settingsParse(sValue.c_str(), nullptr, st, sWhy);
    if (sName == "NOZW_CLOCK" && !sValue.empty() && sValue != "real" && sValue != "virtual")
        return settingsParse(nullptr, sValue.c_str(), st, sWhy);
    if (sName == "NOZW_CONSOLE")
        return settingsParse(nullptr, nullptr, st, sWhy, sValue.c_str());
    return true;
}

int onLine(void *pUser, const char *pszSection, const char *pszName, const char *pszValue) {
    auto &st = *static_cast<FileValues *>(pUser);
    std::string sName = pszName, sValue = pszValue, sWhy;
    // A # after a blank starts a comment, as at a line's start.
    for (size_t k = 1; k < sValue.size(); ++k)
        if (sValue[k] == '#' && (sValue[k - 1] == ' ' || sValue[k - 1] == '\t')) {
            sValue.erase(sValue.find_last_not_of(" \t", k - 1) + 1);
            break;
        }
    if (*pszSection != '\0')
        sWhy = std::string("раздел [") + pszSection + "]: в файле настроек разделов нет";
    else if (std::find(std::begin(kNames), std::end(kNames), sName) == std::end(kNames))
        sWhy = "неизвестная настройка " + sName +
               " (допустимо: NOZW_PORT, NOZW_CLOCK, NOZW_CONSOLE, NOZW_REPORT)";
    else if (st.map.count(sName) != 0)
        sWhy = sName + " указана дважды";
    else if (checkOne(sName, sValue, sWhy))
        st.map[sName] = sValue;
    if (!sWhy.empty() && st.sFault.empty())
        st.sFault = sWhy;
    return sWhy.empty();
}

// The file and its values, or false with the fault, named by the file and its line.
bool readFile(std::string &sPath, FileValues &st, std::string &sWhy) {
    const char *pszConfig = getenv("NOZW_CONFIG");
    bool bNamed = pszConfig != nullptr;
    sPath = bNamed ? pszConfig : sDefaultFile;
    if (sPath.empty())
        return true; // NOZW_CONFIG= : no file
    FILE *p = fopen(sPath.c_str(), "re");
    if (p == nullptr) {
        if (!bNamed && errno == ENOENT)
            return true; // no settings file is no fault
        sWhy = std::string(bNamed ? "NOZW_CONFIG=" : "") + sPath + ": " + strerror(errno);
        return false;
    }
    ini_allow_multiline = false; // a line that starts with a blank continues nothing
    int iLine = ini_parse_file(p, onLine, &st);
    fclose(p);
    if (iLine != 0) {
        sWhy = sPath + ":" + std::to_string(iLine) + ": " +
               (st.sFault.empty() ? "ожидается ИМЯ=ЗНАЧЕНИЕ" : st.sFault);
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
    return bOk && it != st.map.end() ? it->second.c_str() : nullptr;
}

bool settingsRead(Settings &stOut, std::string &sWhy) {
    std::string sPath;
    bool bOk = false;
    const FileValues &stFile = fileValues(sPath, sWhy, bOk);
    if (!bOk)
        return false;
    // The environment over the file; a fault of values from the file names the file.
    std::string asValues[3];
    const char *apszValues[3] = {};
    bool bFromFile = false;
    for (int k = 0; k < 3; ++k) {
        const char *pszEnv = getenv(kNames[k]);
        auto it = stFile.map.find(kNames[k]);
        if (pszEnv == nullptr && it != stFile.map.end()) {
            asValues[k] = it->second;
            apszValues[k] = asValues[k].c_str();
            bFromFile = true;
        } else {
            apszValues[k] = pszEnv;
        }
    }
    if (settingsParse(apszValues[0], apszValues[1], stOut, sWhy, apszValues[2]))
        return true;
    for (int k = 0; k < 3 && bFromFile; ++k)
        if (sWhy.rfind(std::string(kNames[k]) + "=", 0) == 0 && getenv(kNames[k]) == nullptr)
            sWhy = sPath + ": " + sWhy; // the value at fault is the file's
    return false;
}

std::string settingsPortName(const Settings &st) {
    char achAddr[16];
    switch (st.ePort) {
    case PORT_DIRECT_IO:
        snprintf(achAddr, sizeof achAddr, "io:0x%x", st.uIoAddress);
        return achAddr;
    case PORT_SIMULATED:
        return "sim:" + st.sPath;
    case PORT_GPIO:
        return "gpio:" + st.sChip;
    default:
        return st.sPath;
    }
}

unsigned settingsDrivenBits(const Settings &st) {
    if (st.ePort != PORT_GPIO)
        return 0xFF;
    unsigned uBits = 0;
    for (size_t k = 0; k < st.vLines.size(); ++k)
        if (st.vLines[k] != "-")
            uBits |= 1u << k;
    return uBits;
}
