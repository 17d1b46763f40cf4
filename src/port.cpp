#include "port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "clock.h"
#include "gpio.h"
#include "ioport.h"
#include "ppdev.h"
#include "simport.h"

namespace {

PortKind ePort = PORT_PPDEV_AT_ADDRESS;

} // namespace

bool portOpen(const Settings &stSettings, word wAddress, PortPlan &stPlan, std::string &sWhy) {
    stPlan.stSettings = stSettings;
    stPlan.sDevice = stSettings.sPath;
    stPlan.sName = settingsPortName(stSettings);
    ePort = stSettings.ePort;
    std::string sReason;
    bool bOk = false;
    switch (ePort) {
    case PORT_PPDEV_AT_ADDRESS:
        if (!ppdevFind("/proc/sys/dev/parport", wAddress, stPlan.sDevice, sReason)) {
            char achName[64];
            snprintf(achName, sizeof achName, "параллельный порт 0x%x", (unsigned)wAddress);
            sWhy = std::string(achName) + ": " + sReason;
            return false;
        }
        stPlan.sName = stPlan.sDevice;
        bOk = ppdevOpen(stPlan.sDevice, sReason);
        break;
    case PORT_PPDEV_DEVICE:
        bOk = ppdevOpen(stPlan.sDevice, sReason);
        break;
    case PORT_DIRECT_IO:
        bOk = ioOpen(stSettings.uIoAddress, sReason);
        break;
    case PORT_GPIO:
        bOk = gpioOpen(stSettings.sChip, stSettings.vLines, stPlan.sDevice, sReason);
        stPlan.fdKeep = gpioRequestFd();
        stPlan.nLines = gpioLines(stPlan.ullChip, stPlan.auOffsets);
        break;
    case PORT_SIMULATED: {
        bool bBusy = false, bNoReader = false;
        bOk = simOpen(stSettings.sPath, stSettings.eClock == CLOCK_KIND_VIRTUAL, bBusy, bNoReader);
        int iErr = errno;
        sReason = bBusy       ? "трасса занята другой программой nozw"
                  : bNoReader ? "у канала трассы нет читателя"
                              : strerror(iErr);
        stPlan.fdKeep = simTraceFd();
        errno = iErr;
        break;
    }
    }
    if (!bOk)
        sWhy = stPlan.sName + ": " + sReason;
    return bOk;
}

bool portWrite(byte bValue, bool bOrigin) {
    switch (ePort) {
    case PORT_SIMULATED:
        return simWrite(bOrigin ? 0 : clockNowNs(), bValue);
    case PORT_DIRECT_IO:
        return ioWrite(bValue);
    case PORT_GPIO:
        return gpioWrite(bValue);
    default:
        return ppdevWrite(bValue);
    }
}

bool portClose() {
    switch (ePort) {
    case PORT_SIMULATED:
        return simClose();
    case PORT_DIRECT_IO:
        return ioClose();
    case PORT_GPIO:
        return gpioClose();
    default:
        return ppdevClose();
    }
}

bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy) {
    bool bOk = false;
    switch (stPlan.stSettings.ePort) {
    case PORT_SIMULATED:
        bOk = simAppend(stPlan.fdKeep, llTimeNs, 0);
        if (!bOk)
            sWhy = strerror(errno);
        break;
    case PORT_DIRECT_IO:
        bOk = ioOpen(stPlan.stSettings.uIoAddress, sWhy); // its check writes the 0
        ioClose();
        break;
    case PORT_GPIO:
        bOk = gpioZero(stPlan.fdKeep, stPlan.nLines);
        if (!bOk)
            sWhy = strerror(errno);
        break;
    default:
        // The dead process's claim ends when the kernel has closed its files.
        for (int k = 0; k < 100 && !(bOk = ppdevOpen(stPlan.sDevice, sWhy)); ++k)
            usleep(20000);
        if (bOk) {
            if (!(bOk = ppdevWrite(0)))
                sWhy = strerror(errno);
            ppdevClose();
        }
        break;
    }
    return bOk;
}

void portHold(const PortPlan &stPlan) {
    if (stPlan.stSettings.ePort == PORT_GPIO)
        gpioHold(stPlan.fdKeep, stPlan.ullChip, stPlan.auOffsets, stPlan.nLines);
}
