#include "port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "console.h"
#include "ioport.h"
#include "ppdev.h"
#include "realtime.h"
#include "simport.h"
#include "stop.h"

namespace {

PortKind ePort = PORT_SIMULATED;
std::string sName; // how messages name the port
bool bStarted = false;

bool writeByte(byte bValue, long long llTimeNs) {
    switch (ePort) {
    case PORT_SIMULATED:
        return simWrite(llTimeNs, bValue);
    case PORT_DIRECT_IO:
        return ioWrite(bValue);
    default:
        return ppdevWrite(bValue);
    }
}

bool closeBackend() {
    switch (ePort) {
    case PORT_SIMULATED:
        return simClose();
    case PORT_DIRECT_IO:
        return ioClose();
    default:
        return ppdevClose();
    }
}

// The safe state on the way out of a broken train; says so where even that fails.
bool zeroAndClose() {
    bool bZero = writeByte(0, clockNowNs());
    int iErr = errno;
    bool bClosed = closeBackend();
    if (!bZero)
        conError("%s: не удалось записать 0 в порт: %s", sName.c_str(), strerror(iErr));
    else if (!bClosed)
        conError("%s: %s", sName.c_str(), strerror(errno));
    return bZero;
}

} // namespace

bool portOpen(word wAddress) {
    Settings st;
    std::string sWhy;
    if (!settingsRead(st, sWhy)) {
        conError("%s", sWhy.c_str());
        return false;
    }
    return portOpenWith(st, wAddress);
}

bool portOpenWith(const Settings &stSettings, word wAddress) {
    ePort = stSettings.ePort;
    sName = settingsPortName(stSettings);
    bStarted = false;
    clockUse(stSettings.eClock);
    stopArm();

    std::string sWhy;
    bool bOk = false;
    switch (ePort) {
    case PORT_PPDEV_AT_ADDRESS:
        if (!ppdevFind("/proc/sys/dev/parport", wAddress, sName, sWhy)) {
            conError("параллельный порт 0x%x: %s", (unsigned)wAddress, sWhy.c_str());
            return false;
        }
        bOk = ppdevOpen(sName, sWhy);
        break;
    case PORT_PPDEV_DEVICE:
        bOk = ppdevOpen(sName, sWhy);
        break;
    case PORT_DIRECT_IO:
        bOk = ioOpen(stSettings.uIoAddress, sWhy);
        break;
    case PORT_SIMULATED:
        bOk = simOpen(stSettings.sPath, stSettings.eClock == CLOCK_KIND_VIRTUAL);
        if (!bOk)
            sWhy = strerror(errno);
        break;
    }
    if (!bOk) {
        conError("%s: %s", sName.c_str(), sWhy.c_str());
        return false;
    }
    if (stSettings.eClock == CLOCK_KIND_REAL)
        realtimeEnter();
    // A stop asked for while the port was being opened ends the run before its first pulse.
    if (int iSignal = stopPending()) {
        closeBackend();
        stopRaise(iSignal);
    }
    return true;
}

void outPort(word, byte bValue) {
    long long llTimeNs = 0;
    if (!bStarted) {
        clockStart();
        bStarted = true;
    } else {
        llTimeNs = clockNowNs();
    }
    clockEdge(llTimeNs, bValue != 0);
    if (!writeByte(bValue, llTimeNs))
        portFail("запись в порт", errno);
}

bool portClose() {
    if (!closeBackend()) {
        conError("%s: %s", sName.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void portStop(int iSignal) {
    bool bZero = zeroAndClose();
    conError("работа прервана сигналом SIG%s%s", sigabbrev_np(iSignal),
             bZero ? ", порт сброшен в 0" : "");
    stopRaise(iSignal);
}

void portFail(const char *pszWhat, int iErr) {
    conError("%s: %s: %s", sName.c_str(), pszWhat, strerror(iErr));
    zeroAndClose();
    exit(-1);
}
