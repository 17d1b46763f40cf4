#include "port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "clock.h"
#include "gpio.h"
#include "ioport.h"
#include "ppdev.h"
#include "simport.h"

namespace {

// One backend: how it opens the port for the plan, writes a byte, closes, and sets the port to 0
// anew for the guardian once nozw has died. sReason is the failure without the port's name.
struct Backend {
    bool (*pfnOpen)(PortPlan &stPlan, word wAddress, std::string &sReason);
    bool (*pfnWrite)(byte bValue, bool bOrigin);
    bool (*pfnClose)();
    bool (*pfnRescue)(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);
};

bool openPpdevAtAddress(PortPlan &stPlan, word wAddress, std::string &sReason) {
    if (!ppdevFind("/proc/sys/dev/parport", wAddress, stPlan.sDevice, sReason)) {
        char achName[64];
        snprintf(achName, sizeof achName, "параллельный порт 0x%x", (unsigned)wAddress);
        stPlan.sName = achName;
        return false;
    }
    stPlan.sName = stPlan.sDevice;
    return ppdevOpen(stPlan.sDevice, sReason);
}

bool openPpdevDevice(PortPlan &stPlan, word, std::string &sReason) {
    return ppdevOpen(stPlan.sDevice, sReason);
}

bool writePpdev(byte bValue, bool) {
    return ppdevWrite(bValue);
}

bool rescuePpdev(const PortPlan &stPlan, long long, std::string &sWhy) {
    // The dead process's claim ends when the kernel has closed its files.
    bool bOk = false;
    for (int k = 0; k < 100 && !(bOk = ppdevOpen(stPlan.sDevice, sWhy)); ++k)
        usleep(20000);
    if (!bOk)
        return false;
    if (!(bOk = ppdevWrite(0)))
        sWhy = strerror(errno);
    ppdevClose();
    return bOk;
}

bool openIo(PortPlan &stPlan, word, std::string &sReason) {
    return ioOpen(stPlan.stSettings.uIoAddress, sReason);
}

bool writeIo(byte bValue, bool) {
    return ioWrite(bValue);
}

bool rescueIo(const PortPlan &stPlan, long long, std::string &sWhy) {
    bool bOk = ioOpen(stPlan.stSettings.uIoAddress, sWhy); // its check writes the 0
    ioClose();
    return bOk;
}

bool openSim(PortPlan &stPlan, word, std::string &sReason) {
    bool bBusy = false, bNoReader = false;
    bool bOk = simOpen(stPlan.stSettings.sPath, stPlan.stSettings.eClock == CLOCK_KIND_VIRTUAL,
                       bBusy, bNoReader);
    int iErr = errno;
    sReason = bBusy       ? "трасса занята другой программой nozw"
              : bNoReader ? "у канала трассы нет читателя"
                          : strerror(iErr);
    stPlan.fdKeep = simTraceFd();
    errno = iErr;
    return bOk;
}

bool writeSim(byte bValue, bool bOrigin) {
    return simWrite(bOrigin ? 0 : clockNowNs(), bValue);
}

bool rescueSim(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy) {
    bool bOk = simAppend(stPlan.fdKeep, llTimeNs, 0);
    if (!bOk)
        sWhy = strerror(errno);
    return bOk;
}

bool openGpio(PortPlan &stPlan, word, std::string &sReason) {
    bool bOk = gpioOpen(stPlan.stSettings.sChip, stPlan.stSettings.vLines, stPlan.sDevice, sReason);
    stPlan.fdKeep = gpioRequestFd();
    stPlan.nLines = gpioLines(stPlan.ullChip, stPlan.auOffsets);
    return bOk;
}

bool writeGpio(byte bValue, bool) {
    return gpioWrite(bValue);
}

bool rescueGpio(const PortPlan &stPlan, long long, std::string &sWhy) {
    bool bOk = gpioZero(stPlan.fdKeep, stPlan.nLines);
    if (!bOk)
        sWhy = strerror(errno);
    return bOk;
}

// A row per port kind, in the order of PortKind: a kind without one does not build.
const Backend kBackends[] = {
    {openPpdevAtAddress, writePpdev, ppdevClose, rescuePpdev}, // PORT_PPDEV_AT_ADDRESS
    {openPpdevDevice, writePpdev, ppdevClose, rescuePpdev},    // PORT_PPDEV_DEVICE
    {openIo, writeIo, ioClose, rescueIo},                      // PORT_DIRECT_IO
    {openSim, writeSim, simClose, rescueSim},                  // PORT_SIMULATED
    {openGpio, writeGpio, gpioClose, rescueGpio},              // PORT_GPIO
};
static_assert(std::size(kBackends) == PORT_KIND_COUNT, "a port kind without its backend");

const Backend *pBackend = &kBackends[PORT_PPDEV_AT_ADDRESS];

} // namespace

bool portOpen(const Settings &stSettings, word wAddress, PortPlan &stPlan, std::string &sWhy) {
    stPlan = PortPlan{}; // nothing of an earlier train's port
    stPlan.stSettings = stSettings;
    stPlan.sDevice = stSettings.sPath;
    stPlan.sName = settingsPortName(stSettings);
    pBackend = &kBackends[stSettings.ePort];
    std::string sReason;
    bool bOk = pBackend->pfnOpen(stPlan, wAddress, sReason);
    if (!bOk)
        sWhy = stPlan.sName + ": " + sReason;
    return bOk;
}

bool portWrite(byte bValue, bool bOrigin) {
    return pBackend->pfnWrite(bValue, bOrigin);
}

bool portClose() {
    return pBackend->pfnClose();
}

bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy) {
    return kBackends[stPlan.stSettings.ePort].pfnRescue(stPlan, llTimeNs, sWhy);
}
