#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool settingsRead(Settings &stOut, std::string &sWhy) {
    return settingsParse(getenv("NOZW_PORT"), getenv("NOZW_CLOCK"), stOut, sWhy,
                         getenv("NOZW_CONSOLE"));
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
