#include "train.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <termios.h>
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
long long llLateMaxNs = 0; // the latest an edge came after its deadline, since trainLateReset
bool (*pfnOnEnd)(const char *pszOutcome, int iStatus) = nullptr;
unsigned long long ullPulses = 0; // started since the port was opened
byte bLast = 0;                   // on the port now
long long llDeadline = 0;         // when the current wait ends, since the first write
long long llWaitNs = 0;           // its length

// The bench's lines. The outputs' levels are bits, as the settings list the outputs: the run
// outputs high from the train's first write to its end, the watchdog toggling meanwhile.
bool bBench = false;       // any bench outputs
unsigned uRunBits = 0;     // the run outputs
unsigned uWatchdogBit = 0; // the watchdog, or 0
unsigned uLevels = 0;      // on the outputs now
long long llHalfNs = 0;    // the watchdog's half period
long long llLeadNs = 0;    // the run outputs' lead before the first pulse
long long llNextToggle = LLONG_MAX;
bool bStopLooked = false; // a stop input read at intervals
bool bStopArmed = false;  // a stop input
bool bLookFirst = false;  // read it before the next edge that opens an injector
long long llNextLook = LLONG_MAX;
std::string sStopName;
const long long kLookNs = 2000000; // between looks at a polled stop input: well inside 5 ms
const long long kBackgroundLookNs = 100000000; // a background job's looks at the foreground

// The bench outputs at rest, after the data lines: false with errno where they could not be.
bool benchRest() {
    if (!bBench || uLevels == 0)
        return true;
    uLevels = 0;
    return portBench(0, false);
}

// The safe state on the way out of a broken train: true where the train wrote its 0 to the port
// (nothing at all before the first edge). Where even that fails, sWhy says why.
bool zeroAndClose(std::string &sWhy) {
    bool bWrote = bStarted && portWrite(0, false); // once more, whatever is there
    bool bZero = !bStarted || bWrote;
    int iErr = errno;
    bool bRested = benchRest();
    int iErrBench = errno;
    bool bClosed = portClose();
    if (!bZero)
        sWhy = stPlan.sName + ": не удалось записать 0 в порт: " + strerror(iErr);
    else if (!bRested)
        sWhy = stPlan.sName + ": не удалось выключить линии стенда: " + strerror(iErrBench);
    else if (!bClosed)
        sWhy = stPlan.sName + ": " + strerror(errno);
    bLast = 0;
    // Released only with the port at 0; otherwise it tries once more when nozw has gone.
    if (bZero && !guardianRelease() && sWhy.empty())
        sWhy = guardianStuck();
    progressStop();
    conRelease(1000); // what a stopped terminal or a full pipe has not taken by then is dropped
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

// Standard output failed while the train ran (its reader has gone): the port first.
[[noreturn]] void endByOutput(int iErr) {
    std::string sWhy;
    zeroAndClose(sWhy);
    std::string sFailure = std::string("стандартный вывод: ") + strerror(iErr);
    conError("%s", sFailure.c_str());
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    recorded(sFailure, 255);
    exit(-1);
}

// The stop input's end: its own status, for a script to tell it from a signal or a failure.
[[noreturn]] void endByStopInput() {
    std::string sWhy;
    bool bWrote = zeroAndClose(sWhy);
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    std::string sOutcome = "кнопка остановки нажата (" + sStopName + ")";
    conError("%s: работа остановлена, импульсов выдано: %llu%s", sOutcome.c_str(), ullPulses,
             bWrote ? ", порт сброшен в 0" : "");
    if (!recorded(sOutcome, kStopInputStatus))
        exit(-1);
    exit(kStopInputStatus);
}

// The operator's input ended at a wait (Ctrl-D, a terminal gone): no word that the bench is
// ready will come, so the run stops as at the stop input.
[[noreturn]] void endByEndOfInput(int iErr) {
    std::string sWhy;
    bool bWrote = zeroAndClose(sWhy);
    if (!sWhy.empty())
        conError("%s", sWhy.c_str());
    std::string sOutcome =
        iErr == 0 ? std::string("конец ввода") : std::string("ошибка ввода: ") + strerror(iErr);
    conError("ожидание Enter: %s: работа остановлена, импульсов выдано: %llu%s", sOutcome.c_str(),
             ullPulses, bWrote ? ", порт сброшен в 0" : "");
    if (!recorded(sOutcome, kStopInputStatus))
        exit(-1);
    exit(kStopInputStatus);
}

// Whether the job has standard input's terminal in its foreground (or the terminal is not its
// controlling one, where nothing stops a read).
bool inputInForeground() {
    pid_t pgrp = tcgetpgrp(STDIN_FILENO);
    return pgrp < 0 ? errno == ENOTTY : pgrp == getpgrp();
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

// Reads the stop input, and ends the train where it is pressed. bEvent: its descriptor has
// become readable.
void lookAtStop(bool bEvent = false) {
    bool bPressed = false;
    if (!portStopPressed(bPressed, bEvent))
        endByFailure("чтение входа остановки", errno);
    if (bPressed)
        endByStopInput();
    // Its events lost (a watched folder gone): read at intervals from now on.
    if (bStopArmed && !bStopLooked && portStopFd() < 0) {
        bStopLooked = true;
        llNextLook = clockNowNs() + kLookNs;
    }
}

// Whether the stop input's descriptor has an event waiting, without waiting for one.
bool stopEventWaiting() {
    pollfd pfd{portStopFd(), POLLIN, 0};
    return pfd.fd >= 0 && poll(&pfd, 1, 0) > 0;
}

// Before an edge that opens an injector: a stop asked for meanwhile acts first. The signals'
// flag costs nothing and is read every time; the stop input is read where the train has been
// out of control since its last look: its or a step's start, a stall, a freeze (SIGSTOP).
void lookBeforeOpening(byte bValue) {
    if ((bValue & ~bLast) == 0)
        return;
    if (int iSignal = stopSignal())
        endByStop(iSignal);
    if (bStopArmed && (bLookFirst || (bStarted && clockNowNs() - llDeadline > kToleranceNs))) {
        bLookFirst = false;
        lookAtStop(stopEventWaiting());
    }
}

// The bench's errands that have come due: the watchdog's toggle, a look at the stop input.
void benchErrands() {
    if (int iErr = conHeldFailure())
        endByOutput(iErr);
    long long llNow = clockNowNs();
    if (llNow >= llNextToggle) {
        uLevels ^= uWatchdogBit;
        if (!portBench(uLevels, false))
            endByFailure("запись линий стенда", errno);
        // After a stall the wave starts afresh rather than toggling to catch up.
        llNextToggle = std::max(llNextToggle + llHalfNs, llNow + llHalfNs / 2);
    }
    if (llNow >= llNextLook) {
        lookAtStop();
        llNextLook = llNow + kLookNs;
    }
}

// The side errands' first times from llNow: the watchdog's first half period, the first look at
// a polled stop input. A stop input is looked at whatever else the bench has, or has not.
void errandsFrom(long long llNow) {
    if (uWatchdogBit != 0)
        llNextToggle = llNow + llHalfNs;
    if (bStopLooked)
        llNextLook = llNow + kLookNs;
}

// The bench outputs on, as a train runs: the run outputs and the watchdog's first half period.
void benchOn(bool bOrigin) {
    uLevels = uRunBits | uWatchdogBit;
    if (bBench && !portBench(uLevels, bOrigin))
        endByFailure("запись линий стенда", errno);
    errandsFrom(bOrigin ? 0 : clockNowNs());
}

WaitAlso waitAlso() {
    WaitAlso st;
    st.fdGone = guardianFd();
    st.fdEvent = bStopArmed ? portStopFd() : -1;
    st.llSideNs = std::min(llNextToggle, llNextLook);
    return st;
}

void waitTo(const long long &llTargetNs);
void actOn(WaitEnd eEnd);

// Writes one edge and returns its time, read once the write has returned: a hold-up anywhere
// before the port took the byte makes the edge late, not the interval after it short. The first
// write is time 0: the edge's, or with bench outputs theirs, and the run outputs' lead after it.
long long writeEdge(byte bValue) {
    bool bOrigin = !bStarted;
    if (bOrigin)
        clockStart(); // a failure of this first write still has a clock for its 0
    bStarted = true;  // from here the way out writes 0, whatever this write did
    if (bOrigin && bBench) {
        benchOn(true);
        clockWritten();
        clockStart();
        guardianOrigin(clockOriginNs());
        waitTo(llLeadNs); // a suspension meanwhile gives the lead again as it ends
        bOrigin = false;
    }
    if (!portWrite(bValue, bOrigin))
        endByFailure("запись в порт", errno);
    clockWritten();
    bLast = bValue;
    if (!bOrigin)
        return clockNowNs();
    clockStart(); // time 0 is when the first edge is on the port, as for every edge after it
    if (!bBench)
        errandsFrom(0);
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
    // given it: it is not given again. Judged by the time before the write: the cut lands no
    // sooner, so a write held up cannot make a pulse cut short look given.
    if (bMask != 0) {
        long long llCut = clockNowNs();
        writeEdge(0);
        if (llDeadline - llCut <= kToleranceNs)
            bMask = 0;
    }
    if (!benchRest())
        endByFailure("запись линий стенда", errno);
    progressHide();
    if (!stopSuspendSelf())
        endByFailure("сигналы остановки", errno);
    if (int iSignal = stopSignal()) // SIGTERM to a stopped job comes with the SIGCONT
        endByStop(iSignal);
    if (guardianGone())
        endByLostGuardian();
    if (bStopArmed) // pressed while nozw was stopped: nothing opens again
        lookAtStop(stopEventWaiting());
    progressShow();
    if (bStarted) {
        benchOn(false);
        // The pump gets its lead again before an injector opens.
        if (uRunBits != 0 && llLeadNs > 0) {
            long long llUntil = clockNowNs() + llLeadNs;
            waitTo(llUntil);
        }
    }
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
        // A watchdog's circuit closes the injectors in hardware once the wave stops, whoever
        // dies: the guardian is then the second line of defence, not the only one.
        if (!stSettings.bWatchdog) {
            conError("%s", sWhy.c_str());
            return true;
        }
        conError("nozw запущена в своём пространстве PID (в контейнере): сторож порта может "
                 "погибнуть вместе с ней, тогда форсунки закроет схема сторожевого сигнала "
                 "(NOZW_WATCHDOG=%s)",
                 stSettings.vOutputs[0].sName.c_str());
    }
    return false;
}

// The signals armed, where bGuarded the guardian started, the port open and handed to the
// guardian; on failure all of it undone, in one place, and sWhy the line to show. A stop signal
// during the port's opening ends the process by that signal. The train will write ullWrites
// bytes, the last llLastNs after the first.
bool openGuarded(const Settings &stSettings, word wAddress, bool bGuarded,
                 unsigned long long ullWrites, long long llLastNs, bool &bStopped,
                 std::string &sWhy) {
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
    bool bOpen = portOpen(stSettings, wAddress, ullWrites, llLastNs, stPlan, bStopped, sWhy);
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
    llLateMaxNs = 0;
    ullPulses = 0;
    bBench = !stSettings.vOutputs.empty();
    uWatchdogBit = stSettings.bWatchdog ? 1 : 0;
    uRunBits = ((1u << stSettings.vOutputs.size()) - 1) & ~uWatchdogBit;
    uLevels = 0;
    llHalfNs = 500000000LL / stSettings.uWatchdogHz;
    llLeadNs = stSettings.uRunLeadMs * 1000000LL;
    llNextToggle = llNextLook = LLONG_MAX;
    bStopArmed = stSettings.bStop;
    bLookFirst = true;
    sStopName = stSettings.stStop.sName;
    clockUse(stSettings.eClock);
    // The trace's length must be known before it starts: a stall moves the end, so the real
    // clock's is given room for one as long as the train.
    long long llLastNs = llSpanNs + llLeadNs;
    if (stSettings.eClock == CLOCK_KIND_REAL)
        llLastNs = 2 * llLastNs + 1000000000LL;
    unsigned long long ullBench = 2 * stSettings.vOutputs.size();
    if (uWatchdogBit != 0)
        ullBench += (unsigned long long)(llLastNs / llHalfNs) + 2;
    std::string sWhy;
    bool bStopped = false;
    if (!openGuarded(stSettings, wAddress, bGuarded, ullEdges + ullBench, llLastNs, bStopped,
                     sWhy)) {
        if (bStopped)
            conError("кнопка остановки нажата (%s): работа не начата", sStopName.c_str());
        else
            conError("%s", sWhy.c_str());
        return false;
    }
    bStopLooked = bStopArmed && portStopFd() < 0;
    progressBench(bStopArmed, uWatchdogBit != 0);
    bool bRealtime = stSettings.eClock != CLOCK_KIND_REAL || realtimeEnter();
    // From here no text waits for its stream: the port is open.
    if (!conHold(sWhy))
        conError("%s", sWhy.c_str());
    if (!bRealtime)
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

namespace {

// An edge of the schedule; bPulse where it starts a pulse.
void edge(byte bValue, bool bPulse) {
    lookBeforeOpening(bValue);
    bool bFirst = !bStarted;
    long long llNow = writeEdge(bValue);
    // The first edge sets the grid (at 0, or after the run outputs' lead); after a stall what
    // follows moves, it is not squeezed.
    if (bFirst || llNow - llDeadline > kToleranceNs)
        llDeadline = llNow;
    llLateMaxNs = std::max(llLateMaxNs, llNow - llDeadline);
    if (bPulse) {
        ++ullPulses;
        progressPulse(llNow);
    }
    if (bFirst) {
        if (!bBench)
            guardianOrigin(clockOriginNs());
        progressStart(); // once the first edge is out: the first wait, to a deadline, absorbs it
    }
    benchErrands(); // what came due in the last stretch before the edge, with the edge counted
}

} // namespace

void outPort(word, byte bValue) {
    edge(bValue, bValue != 0); // cleaning's: a nonzero write starts a pulse
}

void delayMs(word wMs) {
    trainWaitNs(wMs * 1000000LL);
}

void trainEdge(byte bValue, bool bPulse) {
    edge(bValue, bPulse);
}

unsigned long long trainPulses() {
    return ullPulses;
}

void trainStepStarts() {
    bLookFirst = true;
}

void trainBegin() {
    if (!bStarted)
        edge(0, false); // time 0, with the port at rest
}

void trainAwaitEnter() {
    trainBegin();
    progressHide(); // the operator's prompt is on the terminal now
    // Only a line typed at the terminal after the prompt, by the job in its foreground, is the
    // operator's word that the beakers are in place: what was typed ahead is discarded, and a
    // nozw in the background reads nothing.
    bool bFresh = false; // type-ahead discarded since the job came to the foreground
    for (;;) {
        if (!inputInForeground()) {
            bFresh = false;
            // As the kernel treats a background reader: SIGTTIN to the job, a suspension like
            // any other, until it is brought to the foreground. Where it is ignored, or the
            // kernel drops it, nozw waits, looking again now and then.
            if (stopTakes(SIGTTIN))
                kill(0, SIGTTIN);
            WaitEnd eEnd = clockWaitInput(-1, waitAlso(), kBackgroundLookNs);
            if (eEnd != WAIT_REACHED)
                actOn(eEnd);
            continue;
        }
        if (!bFresh) {
            tcflush(STDIN_FILENO, TCIFLUSH);
            bFresh = true;
        }
        WaitEnd eEnd = clockWaitInput(STDIN_FILENO, waitAlso());
        if (eEnd != WAIT_INPUT) {
            bFresh = bFresh && eEnd != WAIT_SUSPEND; // typed while stopped: not after the prompt
            actOn(eEnd);
            continue;
        }
        char ach[256];
        ssize_t n = read(STDIN_FILENO, ach, sizeof ach);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !inputInForeground())))
            continue;
        if (n <= 0)
            endByEndOfInput(n < 0 ? errno : 0);
        if (memchr(ach, '\n', (size_t)n) != nullptr)
            break;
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
    waitTo(llDeadline);
}

namespace {

// Acts on what ended a wait before its own end: the bench's errands, the stop input, a signal,
// the guardian's end, a failure.
void actOn(WaitEnd eEnd) {
    switch (eEnd) {
    case WAIT_REACHED:
    case WAIT_SIDE:
        benchErrands();
        break;
    case WAIT_EVENT:
    case WAIT_INPUT:
        lookAtStop(true);
        break;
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

// Waits until llTargetNs, acting on whatever comes first: a signal, the guardian's end, the
// stop input, the bench's errands on the way. A pulse cut by a suspension moves llDeadline.
// llTargetNs is read anew after each: it may be llDeadline.
void waitTo(const long long &llTargetNs) {
    for (WaitEnd eEnd; (eEnd = clockWaitUntil(llTargetNs, waitAlso())) != WAIT_REACHED;)
        actOn(eEnd);
}

} // namespace

bool trainClose() {
    progressStop();
    bool bOk = benchRest();
    if (!bOk)
        conError("%s: не удалось выключить линии стенда: %s", stPlan.sName.c_str(),
                 strerror(errno));
    if (!portClose() && bOk) {
        conError("%s: %s", stPlan.sName.c_str(), strerror(errno));
        bOk = false;
    }
    // The train ended at 0 whatever the close said.
    if (!guardianRelease() && stopSignal() == 0) {
        conError("%s", guardianStuck().c_str());
        bOk = false;
    }
    // The texts of the train's time go out whole, the port at 0, before the closing ones.
    if (int iErr = conRelease(-1)) {
        stopDisarm();
        std::string sFailure = std::string("стандартный вывод: ") + strerror(iErr);
        conError("%s", sFailure.c_str());
        recorded(sFailure, 255);
        exit(-1);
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
