#include "port.h"

#include <algorithm>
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

// One backend: how it opens the port for the plan, writes a byte, closes, sets the port to 0
// anew for the guardian once nozw has died, and holds it there. sReason is the failure without
// the port's name.
struct Backend {
    bool (*pfnOpen)(const Settings &st, word wAddress, unsigned long long ullBytes,
                    PortPlan &stPlan, std::string &sReason);
    bool (*pfnWrite)(byte bValue, bool bOrigin);
    bool (*pfnClose)();
    bool (*pfnRescue)(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);
    void (*pfnHold)(const PortPlan &stPlan); // nullptr: nothing to hold
};

bool openPpdevAtAddress(const Settings &, word wAddress, unsigned long long, PortPlan &stPlan,
                        std::string &sReason) {
    if (!ppdevFind("/proc/sys/dev/parport", wAddress, stPlan.sDevice, sReason)) {
        char achName[64];
        snprintf(achName, sizeof achName, "параллельный порт 0x%x", (unsigned)wAddress);
        stPlan.sName = achName;
        return false;
    }
    stPlan.sName = stPlan.sDevice;
    return ppdevOpen(stPlan.sDevice, sReason);
}

bool openPpdevDevice(const Settings &st, word, unsigned long long, PortPlan &stPlan,
                     std::string &sReason) {
    stPlan.sDevice = st.sPath;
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

bool openIo(const Settings &st, word, unsigned long long, PortPlan &stPlan, std::string &sReason) {
    stPlan.uIoAddress = st.uIoAddress;
    return ioOpen(st.uIoAddress, sReason);
}

bool writeIo(byte bValue, bool) {
    return ioWrite(bValue);
}

bool rescueIo(const PortPlan &stPlan, long long, std::string &sWhy) {
    bool bOk = ioOpen(stPlan.uIoAddress, sWhy); // its check writes the 0
    ioClose();
    return bOk;
}

bool openSim(const Settings &st, word, unsigned long long ullBytes, PortPlan &stPlan,
             std::string &sReason) {
    bool bOk = simOpen(st.sPath, st.eClock == CLOCK_KIND_VIRTUAL, ullBytes, sReason);
    stPlan.fdKeep = bOk ? simTraceFd() : -1;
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

GpioHeld heldOf(const PortPlan &stPlan) {
    GpioHeld st;
    st.fd = stPlan.fdKeep;
    st.nLines = stPlan.nLines;
    st.ullChip = stPlan.ullChip;
    std::copy(stPlan.auOffsets, stPlan.auOffsets + 8, st.auOffsets);
    return st;
}

bool openGpio(const Settings &st, word, unsigned long long, PortPlan &stPlan,
              std::string &sReason) {
    GpioHeld stHeld;
    bool bOk = gpioOpen(st.sChip, st.vLines, stPlan.sDevice, stHeld, sReason);
    stPlan.fdKeep = stHeld.fd;
    stPlan.nLines = stHeld.nLines;
    stPlan.ullChip = stHeld.ullChip;
    std::copy(stHeld.auOffsets, stHeld.auOffsets + 8, stPlan.auOffsets);
    return bOk;
}

bool writeGpio(byte bValue, bool) {
    return gpioWrite(bValue);
}

bool rescueGpio(const PortPlan &stPlan, long long, std::string &sWhy) {
    bool bOk = gpioZero(heldOf(stPlan));
    if (!bOk)
        sWhy = strerror(errno);
    return bOk;
}

void holdGpio(const PortPlan &stPlan) {
    gpioHold(heldOf(stPlan));
}

// A row per port kind, in the order of PortKind: a kind without one does not build.
const Backend kBackends[] = {
    {openPpdevAtAddress, writePpdev, ppdevClose, rescuePpdev, nullptr}, // PORT_PPDEV_AT_ADDRESS
    {openPpdevDevice, writePpdev, ppdevClose, rescuePpdev, nullptr},    // PORT_PPDEV_DEVICE
    {openIo, writeIo, ioClose, rescueIo, nullptr},                      // PORT_DIRECT_IO
    {openSim, writeSim, simClose, rescueSim, nullptr},                  // PORT_SIMULATED
    {openGpio, writeGpio, gpioClose, rescueGpio, holdGpio},             // PORT_GPIO
};
static_assert(std::size(kBackends) == PORT_KIND_COUNT, "a port kind without its backend");

const Backend *pBackend = &kBackends[PORT_PPDEV_AT_ADDRESS];

} // namespace

bool portOpen(const Settings &stSettings, word wAddress, unsigned long long ullWrites,
              long long llLastNs, PortPlan &stPlan, std::string &sWhy) {
    stPlan = PortPlan{}; // nothing of an earlier train's port
    stPlan.ePort = stSettings.ePort;
    stPlan.sName = settingsPortName(stSettings);
    pBackend = &kBackends[stSettings.ePort];
    std::string sReason;
    // The guardian's line comes after the train's last.
    bool bOk = pBackend->pfnOpen(stSettings, wAddress, simTraceBytes(ullWrites + 1, llLastNs),
                                 stPlan, sReason);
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
    return kBackends[stPlan.ePort].pfnRescue(stPlan, llTimeNs, sWhy);
}

void portHold(const PortPlan &stPlan) {
    if (kBackends[stPlan.ePort].pfnHold != nullptr)
        kBackends[stPlan.ePort].pfnHold(stPlan);
}
