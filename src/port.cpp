#include "port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "clock.h"
#include "console.h"
#include "guardian.h"
#include "ioport.h"
#include "ppdev.h"
#include "progress.h"
#include "realtime.h"
#include "simport.h"
#include "stop.h"

namespace {

Settings stPort;
std::string sName; // how messages name the port
bool bStarted = false;

bool writeByte(byte bValue, long long llTimeNs) {
    switch (stPort.ePort) {
    case PORT_SIMULATED:
        return simWrite(llTimeNs, bValue);
    case PORT_DIRECT_IO:
        return ioWrite(bValue);
    default:
        return ppdevWrite(bValue);
    }
}

bool closeBackend() {
    switch (stPort.ePort) {
    case PORT_SIMULATED:
        return simClose();
    case PORT_DIRECT_IO:
        return ioClose();
    default:
        return ppdevClose();
    }
}

// The safe state on the way out of a broken train. Where even that fails, sWhy says why.
bool zeroAndClose(std::string &sWhy) {
    bool bZero = writeByte(0, clockNowNs());
    int iErr = errno;
    bool bClosed = closeBackend();
    if (!bZero)
        sWhy = sName + ": не удалось записать 0 в порт: " + strerror(iErr);
    else if (!bClosed)
        sWhy = sName + ": " + strerror(errno);
    return bZero;
}

// Runs in the guardian once nozw has died without setting the port to 0: opens the port anew,
// waiting for the dead process's claim to end, and writes 0.
void rescue() {
    bool bOk = false;
    std::string sWhy;
    switch (stPort.ePort) {
    case PORT_SIMULATED:
        bOk = simAppend(stPort.sPath, clockNowNs(), 0);
        if (!bOk)
            sWhy = strerror(errno);
        break;
    case PORT_DIRECT_IO:
        bOk = ioOpen(stPort.uIoAddress, sWhy); // its check writes the 0
        ioClose();
        break;
    default:
        for (int k = 0; k < 100 && !(bOk = ppdevOpen(sName, sWhy)); ++k)
            usleep(20000);
        if (bOk && !(bOk = ppdevWrite(0)))
            sWhy = strerror(errno);
        ppdevClose();
        break;
    }
    if (bOk)
        conError("сторож: nozw завершилась, не сбросив порт; %s сброшен в 0", sName.c_str());
    else
        conError("сторож: nozw завершилась, не сбросив порт; сбросить %s не удалось: %s",
                 sName.c_str(), sWhy.c_str());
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
    stPort = stSettings;
    sName = settingsPortName(stSettings);
    bStarted = false;
    clockUse(stSettings.eClock);
    stopArm();

    std::string sWhy;
    bool bOk = false;
    switch (stPort.ePort) {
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
    if (int iSignal = stopSignal()) {
        closeBackend();
        stopRaise(iSignal);
    }
    return true;
}

void outPort(word, byte bValue) {
    long long llTimeNs = 0;
    bool bFirst = !bStarted;
    if (bFirst) {
        // A train on a real clock gets its guardian before the injectors first open.
        if (bValue != 0 && stPort.eClock == CLOCK_KIND_REAL && !guardianStart(rescue)) {
            conError("%s: сторож порта не запущен: %s", sName.c_str(), strerror(errno));
            closeBackend();
            exit(-1);
        }
        clockStart();
        bStarted = true;
    } else {
        llTimeNs = clockNowNs();
    }
    clockEdge(llTimeNs, bValue != 0);
    if (bValue != 0)
        progressPulse();
    if (!writeByte(bValue, llTimeNs))
        portFail("запись в порт", errno);
    // Started once the first edge is out: the first wait, to an absolute deadline, absorbs it.
    if (bFirst && stPort.eClock == CLOCK_KIND_REAL)
        progressStart();
}

bool portClose() {
    progressStop();
    bool bOk = closeBackend();
    if (!bOk)
        conError("%s: %s", sName.c_str(), strerror(errno));
    guardianRelease(); // the train ended at 0 whatever the close said
    return bOk;
}

void portStop(int iSignal) {
    std::string sWhy;
    bool bZero = zeroAndClose(sWhy);
    if (bZero)
        guardianRelease();
    progressStop();
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    conError("работа прервана сигналом SIG%s%s", sigabbrev_np(iSignal),
             bZero ? ", порт сброшен в 0" : "");
    stopRaise(iSignal);
}

void portFail(const char *pszWhat, int iErr) {
    std::string sWhy;
    bool bZero = zeroAndClose(sWhy); // first the port, then the words
    if (bZero)
        guardianRelease(); // otherwise it tries the port once more when nozw is gone
    progressStop();
    conError("%s: %s: %s", sName.c_str(), pszWhat, strerror(iErr));
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    exit(-1);
}
