#include "train.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "clock.h"
#include "console.h"
#include "guardian.h"
#include "port.h"
#include "progress.h"
#include "realtime.h"
#include "stop.h"

namespace {

// The line for a guardian that could not be ended.
std::string guardianStuck() {
    return "сторож порта (pid " + std::to_string(guardianPid()) +
           ") не завершается и после SIGKILL: его держат (замороженная группа процессов, "
           "отладчик)";
}

// An edge written later than this moves the rest of the train: no interval comes out shorter
// than asked by more, and the grid stays absolute while the machine keeps up.
const long long kToleranceNs = 50000;

PortPlan stPlan;
bool bStarted = false;
bool bCounting = true;     // a nonzero write is a pulse (cleaning's); trainEdge says for itself
long long llLateMaxNs = 0; // the latest an edge came after its deadline, since trainLateReset
bool (*pfnOnEnd)(const char *pszOutcome, int iStatus) = nullptr;
unsigned long long ullPulses = 0; // started since the port was opened
byte bLast = 0;                   // on the port now
long long llDeadline = 0;         // when the current wait ends, since the first write
long long llWaitNs = 0;           // its length

// The safe state on the way out of a broken train: true where the train wrote its 0 to the port
// (nothing at all before the first edge). Where even that fails, sWhy says why.
bool zeroAndClose(std::string &sWhy) {
    bool bWrote = bStarted && portWrite(0, false); // once more, whatever is there
    bool bZero = !bStarted || bWrote;
    int iErr = errno;
    bool bClosed = portClose();
    if (!bZero)
        sWhy = stPlan.sName + ": не удалось записать 0 в порт: " + strerror(iErr);
    else if (!bClosed)
        sWhy = stPlan.sName + ": " + strerror(errno);
    bLast = 0;
    // Released only with the port at 0; otherwise it tries once more when nozw has gone.
    if (bZero && !guardianRelease() && sWhy.empty())
        sWhy = guardianStuck();
    progressStop();
    stopDisarm();
    return bWrote;
}

// The word on a stop signal, and the end by it.
[[noreturn]] void reportStop(int iSignal, bool bWrote) {
    conError("работа прервана сигналом SIG%s%s", sigabbrev_np(iSignal),
             bWrote ? ", порт сброшен в 0" : "");
    stopRaise(iSignal);
}

// The end's record, once the port is at 0: false where it could not be kept, and the run then
// ends with 255.
bool recorded(const std::string &sOutcome, int iStatus) {
    bool (*pfn)(const char *, int) = pfnOnEnd;
    pfnOnEnd = nullptr; // once
    return pfn == nullptr || pfn(sOutcome.c_str(), iStatus);
}

[[noreturn]] void endByStop(int iSignal) {
    std::string sWhy;
    bool bWrote = zeroAndClose(sWhy);
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    if (!recorded(std::string("SIG") + sigabbrev_np(iSignal), 128 + iSignal))
        exit(-1);
    reportStop(iSignal, bWrote);
}

[[noreturn]] void endByFailure(const char *pszWhat, int iErr) {
    std::string sWhy;
    zeroAndClose(sWhy); // first the port, then the words
    std::string sFailure = stPlan.sName + ": " + pszWhat + ": " + strerror(iErr);
    conError("%s", sFailure.c_str());
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    recorded(sFailure, 255);
    exit(-1);
}

[[noreturn]] void endByLostGuardian() {
    std::string sWhy;
    bool bWrote = zeroAndClose(sWhy);
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    conError("сторож порта завершился: работа остановлена%s", bWrote ? ", порт сброшен в 0" : "");
    recorded("сторож порта завершился", 255);
    exit(-1);
}

// Writes one edge and returns its time, read once the write has returned: a hold-up anywhere
// before the port took the byte makes the edge late, not the interval after it short. The first
// edge is time 0.
long long writeEdge(byte bValue) {
    bool bOrigin = !bStarted;
    if (bOrigin)
        clockStart(); // a failure of this first write still has a clock for its 0
    bStarted = true;  // from here the way out writes 0, whatever this write did
    if (!portWrite(bValue, bOrigin))
        endByFailure("запись в порт", errno);
    clockWritten();
    bLast = bValue;
    if (!bOrigin)
        return clockNowNs();
    clockStart(); // time 0 is when the first edge is on the port, as for every edge after it
    return 0;
}

// Ctrl-Z and its kind: the injectors close while nozw is stopped. A pulse that was open is given
// again in full once nozw is continued; a pause just grows. Nothing opens them again before the
// stop signals and the guardian have been looked at.
void suspend() {
    if (stopSuspendSignal() == 0) // a SIGCONT has come since, and discarded it
        return;
    byte bMask = bLast; // 0 in a pause
    // A pulse cut within the tolerance of its end has been given, as a late edge would have
    // given it: it is not given again.
    if (bMask != 0 && llDeadline - writeEdge(0) <= kToleranceNs)
        bMask = 0;
    progressHide();
    if (!stopSuspendSelf())
        endByFailure("сигналы остановки", errno);
    if (int iSignal = stopSignal()) // SIGTERM to a stopped job comes with the SIGCONT
        endByStop(iSignal);
    if (guardianGone())
        endByLostGuardian();
    progressShow();
    if (bMask != 0) {
        long long llNow = writeEdge(bMask);
        progressRerise(llNow);
        llDeadline = llNow + llWaitNs;
    }
}

} // namespace

bool trainOpen(word wAddress, byte bMask, const char *pszMask, word wFreq, word wWorking) {
    Settings st;
    std::string sWhy;
    if (!settingsRead(st, sWhy)) {
        conError("%s", sWhy.c_str());
        return false;
    }
    return trainOpenWith(st, wAddress, bMask, pszMask, wFreq, wWorking);
}

namespace {

// What is refused before anything is opened, with its one line on standard error.
bool refusedBeforeOpening(const Settings &stSettings, byte bMask, const char *pszMask,
                          bool bGuarded) {
    // An injector the operator asked for that has no line would silently stay shut.
    if ((bMask & ~settingsDrivenBits(stSettings)) != 0) {
        conError("%s: маска %s включает бит без линии: эта форсунка не открылась бы",
                 settingsPortName(stSettings).c_str(), pszMask);
        return true;
    }
    std::string sWhy;
    if (bGuarded && !guardianOutlivesNozw(sWhy)) {
        conError("%s", sWhy.c_str());
        return true;
    }
    return false;
}

// The signals armed, where bGuarded the guardian started, the port open and handed to the
// guardian; on failure all of it undone, in one place, and sWhy the line to show. A stop signal
// during the port's opening ends the process by that signal. The train will write ullWrites
// bytes, the last llLastNs after the first.
bool openGuarded(const Settings &stSettings, word wAddress, bool bGuarded,
                 unsigned long long ullWrites, long long llLastNs, std::string &sWhy) {
    // From here a stop signal is the train's to act on, a wait for a busy port included.
    if (!stopArm()) {
        sWhy = std::string("сигналы остановки: ") + strerror(errno);
        return false;
    }
    // Forked before the port is opened and before any thread or real-time setting exists. A
    // virtual train drives no hardware, and its trace, lost with the process, would look
    // finished with the guardian's line.
    if (bGuarded && !guardianStart()) {
        sWhy = settingsPortName(stSettings) + ": сторож порта не запущен: " + strerror(errno);
        stopDisarm();
        return false;
    }
    bool bOpen = portOpen(stSettings, wAddress, ullWrites, llLastNs, stPlan, sWhy);
    bool bAdopted = bOpen && (!bGuarded || guardianAdopt(stPlan));
    if (bOpen && !bAdopted) {
        sWhy = stPlan.sName + ": сторож порта не запущен: " + strerror(errno);
        portClose();
    }
    if (!bAdopted) {
        if (!guardianRelease()) // it holds nothing of the port's yet, or only what is closed
            conError("%s", guardianStuck().c_str());
        stopDisarm();
        // Asked to stop, nozw stops: the wait for a busy port or a hand-over is cut short.
        if (int iSignal = stopSignal())
            reportStop(iSignal, false);
    }
    return bAdopted;
}

} // namespace

bool trainOpenFor(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                  unsigned long long ullEdges, long long llSpanNs) {
    bool bGuarded = stSettings.eClock == CLOCK_KIND_REAL && ullEdges > 1;
    if (refusedBeforeOpening(stSettings, bMask, pszMask, bGuarded))
        return false;
    bStarted = false;
    bLast = 0;
    bCounting = true;
    llLateMaxNs = 0;
    ullPulses = 0;
    clockUse(stSettings.eClock);
    // The trace's length must be known before it starts: a stall moves the end, so the real
    // clock's is given room for one as long as the train.
    long long llLastNs = llSpanNs;
    if (stSettings.eClock == CLOCK_KIND_REAL)
        llLastNs = 2 * llLastNs + 1000000000LL;
    std::string sWhy;
    if (!openGuarded(stSettings, wAddress, bGuarded, ullEdges, llLastNs, sWhy)) {
        conError("%s", sWhy.c_str());
        return false;
    }
    if (stSettings.eClock == CLOCK_KIND_REAL && !realtimeEnter())
        conError("нет планирования реального времени: под нагрузкой фронты могут "
                 "запаздывать на миллисекунды (как его разрешить: README, «Реальное время»)");
    if (int iSignal = stopSignal()) // asked for while the port was being opened
        endByStop(iSignal);
    return true;
}

bool trainOpenWith(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                   word wFreq, word wWorking) {
    unsigned long long ullPulses = (unsigned long long)wWorking * wFreq;
    long long llPeriodNs = (wFreq == 0 ? 0 : 1000 / wFreq) * 1000000LL;
    if (!trainOpenFor(stSettings, wAddress, bMask, pszMask, 2 * ullPulses + 1,
                      (long long)ullPulses * llPeriodNs))
        return false;
    if (stSettings.eClock == CLOCK_KIND_REAL)
        progressPlan(pszMask, ullPulses, llPeriodNs);
    return true;
}

void trainOnEnd(bool (*pfn)(const char *pszOutcome, int iStatus)) {
    pfnOnEnd = pfn;
}

void outPort(word, byte bValue) {
    bool bFirst = !bStarted;
    long long llNow = writeEdge(bValue);
    if (bFirst)
        llDeadline = 0;
    else if (llNow - llDeadline > kToleranceNs)
        llDeadline = llNow; // a stall: what follows moves, it is not squeezed
    llLateMaxNs = std::max(llLateMaxNs, llNow - llDeadline);
    if (bValue != 0 && bCounting) {
        ++ullPulses;
        progressPulse(llNow);
    }
    if (bFirst) {
        guardianOrigin(clockOriginNs());
        progressStart(); // once the first edge is out: the first wait, to a deadline, absorbs it
    }
}

void delayMs(word wMs) {
    trainWaitNs(wMs * 1000000LL);
}

void trainEdge(byte bValue, bool bPulse) {
    bCounting = false;
    outPort(0, bValue);
    bCounting = true;
    if (bPulse) {
        ++ullPulses;
        progressPulse(clockNowNs());
    }
}

unsigned long long trainPulses() {
    return ullPulses;
}

void trainBegin() {
    if (!bStarted)
        outPort(0, 0); // time 0, with the port at rest
}

void trainAwaitEnter() {
    trainBegin();
    progressHide(); // the operator's prompt is on the terminal now
    for (bool bEnter = false; !bEnter;) {
        switch (clockWaitInput(STDIN_FILENO, guardianFd())) {
        case WAIT_REACHED: {
            char ach[256];
            ssize_t n = read(STDIN_FILENO, ach, sizeof ach);
            bEnter = n <= 0 || memchr(ach, '\n', (size_t)n) != nullptr; // an end counts too
            break;
        }
        case WAIT_STOP:
            endByStop(stopSignal());
        case WAIT_SUSPEND:
            suspend();
            break;
        case WAIT_WATCHED:
            endByLostGuardian();
        case WAIT_FAILED:
            endByFailure("ожидание", errno);
        }
    }
    progressShow();
    llDeadline = clockNowNs(); // however long the operator took, the rest starts from here
}

long long trainLateMaxNs() {
    long long ll = llLateMaxNs;
    llLateMaxNs = 0;
    return ll;
}

void trainWaitNs(long long llNs) {
    llWaitNs = llNs;
    llDeadline += llWaitNs;
    for (;;) {
        switch (clockWaitUntil(llDeadline, guardianFd())) {
        case WAIT_REACHED:
            return;
        case WAIT_STOP:
            endByStop(stopSignal());
        case WAIT_SUSPEND:
            suspend();
            break;
        case WAIT_WATCHED:
            endByLostGuardian();
        case WAIT_FAILED:
            endByFailure("ожидание", errno);
        }
    }
}

bool trainClose() {
    progressStop();
    bool bOk = portClose();
    if (!bOk)
        conError("%s: %s", stPlan.sName.c_str(), strerror(errno));
    // The train ended at 0 whatever the close said.
    if (!guardianRelease() && stopSignal() == 0) {
        conError("%s", guardianStuck().c_str());
        bOk = false;
    }
    stopDisarm();
    // A stop asked for in the train's last moments still ends the run by that signal.
    if (int iSignal = stopSignal()) {
        if (!recorded(std::string("SIG") + sigabbrev_np(iSignal), 128 + iSignal))
            exit(-1);
        reportStop(iSignal, true);
    }
    return bOk;
}
