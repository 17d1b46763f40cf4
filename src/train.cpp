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
#include <vector>

#include "clock.h"
#include "console.h"
#include "guardian.h"
#include "messages.h"
#include "port.h"
#include "progress.h"
#include "realtime.h"
#include "schedule.h"
#include "stop.h"

namespace {

// The line for a guardian that could not be ended.
std::string guardianStuck() {
    return trf(
        "the port's guardian (pid %d) does not end even after SIGKILL: something holds it (a "
        "frozen process group, a debugger)",
        guardianPid());
}

// An edge written later than this moves the rest of the train: no interval comes out shorter
// than asked by more, and the grid stays absolute while the machine keeps up.
const long long kToleranceNs = 50000;

// A train's whole state, reset by value at each opening: nothing of one train reaches the next.
struct TrainState {
    PortPlan stPlan;
    bool bStarted = false;
    bool (*pfnOnEnd)(const char *pszOutcome, int iStatus) = nullptr;
    unsigned long long ullPulses = 0; // started since the port was opened
    Given stGiven;                    // each line's, since the step began
    StepStats stStats;                // the step's, since it began
    long long llStepOriginNs = -1;    // where the step's own schedule starts, once it has
    long long allRiseNs[8] = {};      // each open line's rise: as written, and as planned
    long long allRisePlannedNs[8] = {};
    byte bLast = 0;           // on the port now
    long long llDeadline = 0; // when the current wait ends, since the first write
    long long llWaitNs = 0;   // its length
    // The bench's lines. The outputs' levels are bits, as the settings list the outputs: the
    // run outputs high from the train's first write to its end, the watchdog toggling meanwhile.
    bool bBench = false;       // any bench outputs
    unsigned uRunBits = 0;     // the run outputs
    unsigned uWatchdogBit = 0; // the watchdog, or 0
    unsigned uLevels = 0;      // on the outputs now
    long long llHalfNs = 0;    // the watchdog's half period
    long long llLeadNs = 0;    // the run outputs' lead before the first pulse
    long long llNextToggle = LLONG_MAX;
    bool bStopLooked = false; // a stop input read at intervals
    bool bLookFirst = false;  // read it before the next edge that opens an injector
    long long llNextLook = LLONG_MAX;
    std::string sTyped;  // read from the terminal beyond the line answered
    Settings stSettings; // as the port was opened: the bench lines, the stop input's name
};
TrainState stTrain;

const long long kLookNs = 2000000; // between looks at a polled stop input: well inside 5 ms
const long long kBackgroundLookNs = 100000000; // a background job's looks at the foreground

// The bench outputs at rest, after the data lines: the failure where they could not be.
Result benchRest() {
    if (!stTrain.bBench || stTrain.uLevels == 0)
        return {};
    stTrain.uLevels = 0;
    return portBench(0, false);
}

// The safe state on the way out of a broken train: true where the train wrote its 0 to the port
// (nothing at all before the first edge). Where even that fails, sWhy says why.
bool zeroAndClose(std::string &sWhy) {
    stTrain.stStats.ullCutPulses += (unsigned)__builtin_popcount(stTrain.bLast); // cut by the end
    Result rZero =
        stTrain.bStarted ? portWrite(0, false) : Result{}; // once more, whatever is there
    bool bWrote = stTrain.bStarted && rZero;
    bool bZero = (bool)rZero;
    Result rRest = benchRest();
    Result rClose = portClose();
    if (!rZero)
        sWhy = trf("%s: 0 could not be written to the port: %s", stTrain.stPlan.sName.c_str(),
                   strerror(rZero.iErr));
    else if (!rRest)
        sWhy = trf("%s: the bench lines could not be switched off: %s",
                   stTrain.stPlan.sName.c_str(), strerror(rRest.iErr));
    else if (!rClose)
        sWhy = stTrain.stPlan.sName + ": " + strerror(rClose.iErr);
    stTrain.bLast = 0;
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
    conError(tr("the run was ended by signal SIG%s%s"), sigabbrev_np(iSignal),
             bWrote ? tr(", the port set to 0") : "");
    stopRaise(iSignal);
}

// The end's record, once the port is at 0: false where it could not be kept, and the run then
// ends with 255.
bool recorded(const std::string &sOutcome, int iStatus) {
    bool (*pfn)(const char *, int) = stTrain.pfnOnEnd;
    stTrain.pfnOnEnd = nullptr; // once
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

// A failure's end: the port first, then the words, the record, status 255.
[[noreturn]] void endByFailureText(const std::string &sFailure) {
    std::string sNotAtZero;
    zeroAndClose(sNotAtZero);
    conError("%s", sFailure.c_str());
    if (!sNotAtZero.empty())
        conError("%s", sNotAtZero.c_str());
    recorded(sFailure, 255);
    exit(-1);
}

[[noreturn]] void endByFailure(const char *pszWhat, int iErr) {
    endByFailureText(stTrain.stPlan.sName + ": " + pszWhat + ": " + strerror(iErr));
}

// Standard output failed while the train ran (its reader has gone): the port first.
[[noreturn]] void endByOutput(int iErr) {
    endByFailureText(trf("standard output: %s", strerror(iErr)));
}

// A stop's end, the port already at rest: the words, the record, the stop input's status.
[[noreturn]] void endStopped(const std::string &sWhy, bool bWrote, const std::string &sNotAtZero) {
    if (!sNotAtZero.empty())
        conError("%s", sNotAtZero.c_str());
    conError(tr("%s: the run stopped, pulses given: %llu%s"), sWhy.c_str(), stTrain.ullPulses,
             bWrote ? tr(", the port set to 0") : "");
    if (!recorded(sWhy, kStopInputStatus))
        exit(-1);
    exit(kStopInputStatus);
}

// The operator's input ended at a prompt (Ctrl-D, a terminal gone), or an answer says stop: no
// word that the bench is ready will come, so the run stops as at the stop input.
[[noreturn]] void endByOperator(const std::string &sWhy) {
    std::string sNotAtZero;
    bool bWrote = zeroAndClose(sNotAtZero);
    endStopped(sWhy, bWrote, sNotAtZero);
}

// The words for a pressed stop input, named as the settings give it, with why it reads as
// pressed where that is no press of a button.
std::string pressedText(const Settings &st) {
    std::string sNote = portStopNote(st);
    return trf("the stop button pressed (%s%s%s)", st.stStop.sName.c_str(),
               sNote.empty() ? "" : ": ", sNote.c_str());
}

// The stop input's end: its own status, for a script to tell it from a signal or a failure. The
// port first: the note reads the stop's file.
[[noreturn]] void endByStopInput() {
    std::string sNotAtZero;
    bool bWrote = zeroAndClose(sNotAtZero);
    endStopped(pressedText(stTrain.stSettings), bWrote, sNotAtZero);
}

[[noreturn]] void endByEndOfInput(const char *pszWhat, int iErr) {
    endByOperator(iErr == 0 ? trf("%s: end of input", pszWhat)
                            : trf("%s: input error: %s", pszWhat, strerror(iErr)));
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
    conError(tr("the port's guardian has ended: the run stopped%s"),
             bWrote ? tr(", the port set to 0") : "");
    recorded(tr("the port's guardian has ended"), 255);
    exit(-1);
}

// Reads the stop input, and ends the train where it is pressed. bEvent: its descriptor has
// become readable.
void lookAtStop(bool bEvent = false) {
    bool bPressed = false;
    if (Result r = portStopPressed(bPressed, bEvent); !r)
        endByFailure(tr("reading the stop input"), r.iErr);
    if (bPressed)
        endByStopInput();
    // Its events lost (a watched folder gone): read at intervals from now on.
    if (stTrain.stSettings.bStop && !stTrain.bStopLooked && portStopPolled()) {
        stTrain.bStopLooked = true;
        stTrain.llNextLook = clockNowNs() + kLookNs;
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
    if ((bValue & ~stTrain.bLast) == 0)
        return;
    if (int iSignal = stopSignal())
        endByStop(iSignal);
    if (stTrain.stSettings.bStop &&
        (stTrain.bLookFirst ||
         (stTrain.bStarted && clockNowNs() - stTrain.llDeadline > kToleranceNs))) {
        stTrain.bLookFirst = false;
        lookAtStop(stopEventWaiting());
    }
}

// The bench's errands that have come due: the watchdog's toggle, a look at the stop input.
void benchErrands() {
    if (int iErr = conHeldFailure())
        endByOutput(iErr);
    long long llNow = clockNowNs();
    if (llNow >= stTrain.llNextToggle) {
        stTrain.uLevels ^= stTrain.uWatchdogBit;
        if (Result r = portBench(stTrain.uLevels, false); !r)
            endByFailure(tr("writing the bench lines"), r.iErr);
        // After a stall the wave starts afresh rather than toggling to catch up.
        stTrain.llNextToggle =
            std::max(stTrain.llNextToggle + stTrain.llHalfNs, llNow + stTrain.llHalfNs / 2);
    }
    if (llNow >= stTrain.llNextLook) {
        lookAtStop();
        stTrain.llNextLook = llNow + kLookNs;
    }
}

// The side errands' first times from llNow: the watchdog's first half period, the first look at
// a polled stop input. A stop input is looked at whatever else the bench has, or has not.
void errandsFrom(long long llNow) {
    if (stTrain.uWatchdogBit != 0)
        stTrain.llNextToggle = llNow + stTrain.llHalfNs;
    if (stTrain.bStopLooked)
        stTrain.llNextLook = llNow + kLookNs;
}

// The bench outputs on, as a train runs: the run outputs and the watchdog's first half period.
void benchOn(bool bOrigin) {
    stTrain.uLevels = stTrain.uRunBits | stTrain.uWatchdogBit;
    if (Result r = stTrain.bBench ? portBench(stTrain.uLevels, bOrigin) : Result{}; !r)
        endByFailure(tr("writing the bench lines"), r.iErr);
    errandsFrom(bOrigin ? 0 : clockNowNs());
}

WaitAlso waitAlso() {
    WaitAlso st;
    st.fdGone = guardianFd();
    st.fdEvent = stTrain.stSettings.bStop ? portStopFd() : -1;
    st.llSideNs = std::min(stTrain.llNextToggle, stTrain.llNextLook);
    // The watchdog's toggle rides on the train's own wake-up where one comes within a quarter of
    // its half period: a dense train then pays no wake-up for the wave. Never past a look.
    if (stTrain.llNextToggle < stTrain.llNextLook)
        st.llSideSlackNs =
            std::min(stTrain.llHalfNs / 4, stTrain.llNextLook - stTrain.llNextToggle);
    return st;
}

void waitTo(const long long &llTargetNs);
void actOn(WaitEnd eEnd);

// Writes one edge and returns its time, read once the write has returned: a hold-up anywhere
// before the port took the byte makes the edge late, not the interval after it short. The first
// write is time 0: the edge's, or with bench outputs theirs, and the run outputs' lead after it.
long long writeEdge(byte bValue) {
    bool bOrigin = !stTrain.bStarted;
    if (bOrigin)
        clockStart();        // a failure of this first write still has a clock for its 0
    stTrain.bStarted = true; // from here the way out writes 0, whatever this write did
    if (bOrigin && stTrain.bBench) {
        benchOn(true);
        clockWritten();
        clockStart();
        guardianOrigin(clockOriginNs());
        waitTo(stTrain.llLeadNs); // a suspension meanwhile gives the lead again as it ends
        bOrigin = false;
    }
    if (Result r = portWrite(bValue, bOrigin); !r)
        endByFailure(tr("writing to the port"), r.iErr);
    clockWritten();
    stTrain.bLast = bValue;
    if (!bOrigin)
        return clockNowNs();
    clockStart(); // time 0 is when the first edge is on the port, as for every edge after it
    if (!stTrain.bBench)
        errandsFrom(0);
    return 0;
}

// Ctrl-Z and its kind: the injectors close while nozw is stopped. A pulse that was open is given
// again in full once nozw is continued; a pause just grows. Nothing opens them again before the
// stop signals and the guardian have been looked at.
void suspend() {
    if (stopSuspendSignal() == 0) // a SIGCONT has come since, and discarded it
        return;
    byte bMask = stTrain.bLast; // 0 in a pause
    // A pulse cut within the tolerance of its end has been given, as a late edge would have
    // given it: it is not given again. Judged by the time before the write: the cut lands no
    // sooner, so a write held up cannot make a pulse cut short look given.
    if (bMask != 0) {
        long long llCut = clockNowNs();
        writeEdge(0);
        if (stTrain.llDeadline - llCut <= kToleranceNs)
            bMask = 0;
        stTrain.stStats.ullCutPulses += (unsigned)__builtin_popcount(bMask); // given again
    }
    if (Result r = benchRest(); !r)
        endByFailure(tr("writing the bench lines"), r.iErr);
    progressHide();
    if (Result r = stopSuspendSelf(); !r)
        endByFailure(tr("the stop signals"), r.iErr);
    if (int iSignal = stopSignal()) // SIGTERM to a stopped job comes with the SIGCONT
        endByStop(iSignal);
    if (guardianGone())
        endByLostGuardian();
    if (stTrain.stSettings.bStop) // pressed while nozw was stopped: nothing opens again
        lookAtStop(stopEventWaiting());
    progressShow();
    if (stTrain.bStarted) {
        benchOn(false);
        // The pump gets its lead again before an injector opens.
        if (stTrain.uRunBits != 0 && stTrain.llLeadNs > 0) {
            long long llUntil = clockNowNs() + stTrain.llLeadNs;
            waitTo(llUntil);
        }
    }
    if (bMask != 0) {
        long long llNow = writeEdge(bMask);
        for (int k = 0; k < 8; ++k) // given again in full: held from now
            if (bMask >> k & 1)
                stTrain.allRiseNs[k] = llNow;
        progressRerise(llNow);
        stTrain.llDeadline = llNow + stTrain.llWaitNs;
    }
}

} // namespace

namespace {

// What is refused before anything is opened, with its one line on standard error.
bool refusedBeforeOpening(const Settings &stSettings, byte bMask, const char *pszMask,
                          bool bGuarded) {
    // An injector the operator asked for that has no line would silently stay shut.
    if ((bMask & ~settingsDrivenBits(stSettings)) != 0) {
        conError(tr("%s: the mask %s has a bit without a line: that injector would not open"),
                 settingsPortName(stSettings).c_str(), pszMask);
        return true;
    }
    std::string sWhy, sDoubt;
    if (bGuarded && !guardianOutlivesNozw(sWhy, sDoubt)) {
        // A watchdog's circuit closes the injectors in hardware once the wave stops, whoever
        // dies: the guardian is then the second line of defence, not the only one.
        if (!stSettings.bWatchdog) {
            conError("%s", sWhy.c_str());
            return true;
        }
        conError(tr("%s; the watchdog's circuit will close the injectors then (NOZW_WATCHDOG=%s)"),
                 sDoubt.c_str(), stSettings.vOutputs[0].sName.c_str());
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
    if (Result r = stopArm(); !r) {
        sWhy = trf("the stop signals: %s", strerror(r.iErr));
        return false;
    }
    // Forked before the port is opened and before any thread or real-time setting exists. A
    // virtual train drives no hardware, and its trace, lost with the process, would look
    // finished with the guardian's line.
    std::string sReason;
    if (bGuarded && !guardianStart(sReason)) {
        sWhy = trf("%s: the port's guardian did not start: %s",
                   portNameBefore(stSettings, wAddress).c_str(), sReason.c_str());
        stopDisarm();
        return false;
    }
    bool bOpen =
        portOpen(stSettings, wAddress, ullWrites, llLastNs, stTrain.stPlan, bStopped, sWhy);
    bool bAdopted = bOpen && (!bGuarded || guardianAdopt(stTrain.stPlan, sReason));
    if (bOpen && !bAdopted) {
        sWhy = trf("%s: the port's guardian did not start: %s", stTrain.stPlan.sName.c_str(),
                   sReason.c_str());
        (void)portClose();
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
    stTrain = TrainState{};
    stTrain.stSettings = stSettings;
    stTrain.bBench = !stSettings.vOutputs.empty();
    stTrain.uWatchdogBit = stSettings.bWatchdog ? 1 : 0;
    stTrain.uRunBits = ((1u << stSettings.vOutputs.size()) - 1) & ~stTrain.uWatchdogBit;
    stTrain.llHalfNs = 500000000LL / stSettings.uWatchdogHz;
    stTrain.llLeadNs = stTrain.uRunBits != 0 ? stSettings.uRunLeadMs * 1000000LL : 0;
    stTrain.bLookFirst = true;
    clockUse(stSettings.eClock);
    // The trace's length must be known before it starts: a stall moves the end, so the real
    // clock's is given room for one as long as the train. Saturated: a run too long to hold is
    // refused by the room it asks for, not wrapped round to a small one.
    long long llLastNs = 0;
    if (__builtin_add_overflow(llSpanNs, stTrain.llLeadNs, &llLastNs) ||
        (stSettings.eClock == CLOCK_KIND_REAL &&
         (__builtin_mul_overflow(llLastNs, 2, &llLastNs) ||
          __builtin_add_overflow(llLastNs, 1000000000LL, &llLastNs))))
        llLastNs = LLONG_MAX;
    unsigned long long ullBench = 2 * stSettings.vOutputs.size();
    if (stTrain.uWatchdogBit != 0)
        ullBench += (unsigned long long)(llLastNs / stTrain.llHalfNs) + 2;
    unsigned long long ullWrites = 0;
    if (__builtin_add_overflow(ullEdges, ullBench, &ullWrites))
        ullWrites = ULLONG_MAX;
    std::string sWhy;
    bool bStopped = false;
    if (!openGuarded(stSettings, wAddress, bGuarded, ullWrites, llLastNs, bStopped, sWhy)) {
        if (bStopped)
            conError(tr("%s: the run did not start"), pressedText(stSettings).c_str());
        else
            conError("%s", sWhy.c_str());
        return false;
    }
    stTrain.bStopLooked = stTrain.stSettings.bStop && portStopPolled();
    progressBench(stTrain.stSettings.bStop, stTrain.uWatchdogBit != 0);
    std::vector<std::string> vLacks;
    bool bFifo = stSettings.eClock != CLOCK_KIND_REAL || realtimeEnter(vLacks);
    // From here no text waits for its stream: the port is open.
    if (!conHold(sWhy))
        conError("%s", sWhy.c_str());
    for (const std::string &s : vLacks)
        conError("%s", s.c_str());
    if (!bFifo)
        conError("%s", tr("no real-time scheduling: under load edges may be milliseconds late (how "
                          "to allow it: README, \"Real-time scheduling\")"));
    if (int iSignal = stopSignal()) // asked for while the port was being opened
        endByStop(iSignal);
    return true;
}

bool trainOpen(word wAddress, byte bMask, const char *pszMask, word wFreq, word wLength,
               word wWorking) {
    Settings st;
    std::string sWhy;
    if (!settingsRead(st, sWhy)) {
        conError("%s", sWhy.c_str());
        return false;
    }
    return trainOpenWith(st, wAddress, bMask, pszMask, wFreq, wLength, wWorking);
}

bool trainOpenWith(const Settings &stSettings, word wAddress, byte bMask, const char *pszMask,
                   word wFreq, word wLength, word wWorking) {
    StepFigures f = scheduleFigures(scheduleProgramStep(bMask, wFreq, wLength, wWorking));
    if (!trainOpenFor(stSettings, wAddress, bMask, pszMask, f.ullWritesMax, f.llRoomNs))
        return false;
    if (stSettings.eClock == CLOCK_KIND_REAL)
        progressPlan(pszMask, f.ullStatusPulses, f.llPeriodNs);
    return true;
}

void trainOnEnd(bool (*pfn)(const char *pszOutcome, int iStatus)) {
    stTrain.pfnOnEnd = pfn;
}

namespace {

// An edge of the schedule: it opens the lines of bOpens, each given a pulse counted here, at the
// edge that gives it; bPulse where it starts a pulse of the status line's count.
// Where the edge is planned, llPlannedNs after the step's first, its lateness against that plan,
// and each pulse it ends against its own planned length: a stall is a fact of the record, not
// hidden by the rule that moves what follows it. -1: no plan (cleaning's own train).
void edge(byte bValue, byte bOpens, bool bPulse, long long llPlannedNs = -1) {
    lookBeforeOpening(bValue);
    bool bFirst = !stTrain.bStarted;
    if (bFirst)
        progressStart(); // before time 0: nothing is due yet
    byte bCloses = (byte)(stTrain.bLast & ~bValue);
    long long llNow = writeEdge(bValue);
    StepStats &st = stTrain.stStats;
    if (stTrain.llStepOriginNs < 0)
        stTrain.llStepOriginNs = bFirst ? llNow : stTrain.llDeadline;
    // The first edge sets the grid (at 0, or after the run outputs' lead); after a stall what
    // follows moves, it is not squeezed.
    long long llLate = bFirst ? 0 : llNow - stTrain.llDeadline;
    if (llLate > kToleranceNs) {
        ++st.ullStalls;
        st.llStallLongestNs = std::max(st.llStallLongestNs, llLate);
        st.llStallTotalNs += llLate;
    }
    // Against the schedule as earlier stalls left it: this edge's own lateness counts, before
    // the grid moves past it.
    st.llLateMaxNs = std::max(st.llLateMaxNs, llLate);
    if (bFirst || llLate > kToleranceNs)
        stTrain.llDeadline = llNow;
    if (llPlannedNs >= 0) {
        st.llLatePlannedMaxNs =
            std::max(st.llLatePlannedMaxNs, llNow - (stTrain.llStepOriginNs + llPlannedNs));
        for (unsigned u = bCloses; u != 0; u &= u - 1) {
            int k = __builtin_ctz(u);
            long long llHeld = llNow - stTrain.allRiseNs[k];
            if (llHeld - (llPlannedNs - stTrain.allRisePlannedNs[k]) > kToleranceNs) {
                ++st.ullLongPulses;
                st.llLongestPulseNs = std::max(st.llLongestPulseNs, llHeld);
            }
        }
    }
    // The lines that open, and only those: millions of edges on the virtual clock.
    for (unsigned u = bOpens; u != 0; u &= u - 1) {
        int k = __builtin_ctz(u);
        stTrain.allRiseNs[k] = llNow;
        stTrain.allRisePlannedNs[k] = llPlannedNs;
        ++stTrain.stGiven.aull[k];
    }
    if (bPulse) {
        ++stTrain.ullPulses;
        progressPulse(llNow);
    }
    if (bFirst) {
        if (!stTrain.bBench)
            guardianOrigin(clockOriginNs());
        progressShow(); // the clock has started
    }
    benchErrands(); // what came due in the last stretch before the edge, with the edge counted
}

} // namespace

void outPort(word, byte bValue) {
    edge(bValue, (byte)(bValue & ~stTrain.bLast), bValue != 0); // cleaning's: a mask opens them
}

static void trainWaitNs(long long llNs) {
    stTrain.llWaitNs = llNs;
    stTrain.llDeadline += stTrain.llWaitNs;
    waitTo(stTrain.llDeadline);
}

void delayMs(word wMs) {
    trainWaitNs(wMs * 1000000LL);
}

const Given &trainGiven() {
    return stTrain.stGiven;
}

static void trainStepStarts() {
    stTrain.bLookFirst = true;
    stTrain.stGiven = Given{};
    stTrain.stStats = StepStats{};
    stTrain.llStepOriginNs = -1;
}

const StepStats &trainStats() {
    return stTrain.stStats;
}

long long trainDeadlineNs() {
    return stTrain.llDeadline;
}

static void trainBegin() {
    if (!stTrain.bStarted)
        edge(0, 0, false); // time 0, with the port at rest
}

void trainAskLine(const char *pszWhat, bool bFresh, const std::string &sPrompt,
                  std::string &sLine) {
    trainBegin();
    progressHide(); // the operator's prompt is on the terminal now
    // Only what is typed at the terminal after the prompt, by the job in its foreground, is the
    // operator's answer: what was typed ahead is discarded (where bFresh asks it), and a nozw in
    // the background reads nothing.
    bool bDiscarded = !bFresh; // type-ahead discarded since the job came to the foreground
    // Discarded before the prompt goes out, so that nothing typed after it can be taken for
    // type-ahead, however soon the terminal shows it.
    if (bFresh && inputInForeground()) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        stTrain.sTyped.clear();
        bDiscarded = true;
    }
    conText("%s", sPrompt.c_str());
    sLine.clear();
    for (;;) {
        if (size_t n = stTrain.sTyped.find('\n'); n != std::string::npos) {
            sLine = stTrain.sTyped.substr(0, n);
            stTrain.sTyped.erase(0, n + 1);
            break;
        }
        if (!inputInForeground()) {
            bDiscarded = !bFresh;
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
        if (!bDiscarded) {
            tcflush(STDIN_FILENO, TCIFLUSH);
            stTrain.sTyped.clear();
            bDiscarded = true;
        }
        WaitEnd eEnd = clockWaitInput(STDIN_FILENO, waitAlso());
        if (eEnd != WAIT_INPUT) {
            // Typed while stopped is not typed after the prompt.
            bDiscarded = bDiscarded && !(bFresh && eEnd == WAIT_SUSPEND);
            actOn(eEnd);
            continue;
        }
        char ach[256];
        ssize_t n = read(STDIN_FILENO, ach, sizeof ach);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !inputInForeground())))
            continue;
        if (n <= 0)
            endByEndOfInput(pszWhat, n < 0 ? errno : 0);
        stTrain.sTyped.append(ach, (size_t)n);
    }
    if (!sLine.empty() && sLine.back() == '\r')
        sLine.pop_back();
    progressShow();
    stTrain.llDeadline = clockNowNs(); // however long the operator took, the rest starts from here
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
        endByFailure(tr("waiting"), errno);
    }
}

// Waits until llTargetNs, acting on whatever comes first: a signal, the guardian's end, the
// stop input, the bench's errands on the way. A pulse cut by a suspension moves the deadline.
// llTargetNs is read anew after each: it may be the deadline itself.
void waitTo(const long long &llTargetNs) {
    for (WaitEnd eEnd; (eEnd = clockWaitUntil(llTargetNs, waitAlso())) != WAIT_REACHED;)
        actOn(eEnd);
}

} // namespace

bool trainClose() {
    progressStop();
    Result rRest = benchRest();
    bool bOk = (bool)rRest;
    if (!rRest)
        conError(tr("%s: the bench lines could not be switched off: %s"),
                 stTrain.stPlan.sName.c_str(), strerror(rRest.iErr));
    if (Result rClose = portClose(); !rClose && bOk) {
        conError("%s: %s", stTrain.stPlan.sName.c_str(), strerror(rClose.iErr));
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
        std::string sFailure = trf("standard output: %s", strerror(iErr));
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

void trainRunStep(const Step &st) {
    trainStepStarts();
    switch (st.eKind) {
    case STEP_PAUSE:
        trainBegin();
        trainWaitNs(scheduleFigures(st).llSpanNs);
        return;
    case STEP_WAIT: {
        std::string sLine;
        trainAskLine(tr("waiting for Enter"), true,
                     st.sText + (st.sText.empty() ? "" : " ") + "(Enter: дальше)\n", sLine);
        return;
    }
    case STEP_MEASURE:
    case STEP_FIT: // the runner's: worked out with the port at 0
        return;
    case STEP_PULSES:
        break;
    }
    Schedule sc;
    scheduleBegin(sc, st);
    ScheduleEdge stEdge;
    long long llLast = 0;
    for (bool bFirst = true; scheduleNext(sc, stEdge); bFirst = false) {
        if (!bFirst) // a wait of 0 too: a look at the signals between the edges, as cleaning has
            trainWaitNs(stEdge.llAtNs - llLast);
        edge(stEdge.bPort, stEdge.bOpens, stEdge.bPulse, stEdge.llAtNs);
        llLast = stEdge.llAtNs;
    }
}

void trainStopByOperator(const std::string &sWhy) {
    endByOperator(sWhy);
}

void trainFail(const std::string &sWhy) {
    endByFailureText(sWhy);
}
