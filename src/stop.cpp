#include "stop.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kSuspends[] = {SIGTSTP, SIGTTIN, SIGTTOU};
volatile sig_atomic_t iStopSignal = 0;
sigset_t stStops;    // the stop signals taken: caught, their handler records them
sigset_t stSuspends; // the suspend signals taken: kept pending, watched through fdSuspend
sigset_t stAll;
sigset_t stWaitMask;
sigset_t stSuspendsUnblocked; // those of them that were not blocked before
int fdSuspend = -1;
volatile sig_atomic_t fdStopWake = -1; // readable once a stop signal has come
struct sigaction asaBefore[NSIG];
bool abArmed[NSIG];

void onStop(int iSignal) {
    // Only recorded: the train acts at its next look, where it knows the port's state. The
    // descriptor ends a sleep that began after the look, with no mask to change around it.
    iStopSignal = iSignal;
    int iErr = errno; // a handler leaves errno as it found it, for the code it interrupted
    const uint64_t ullOne = 1;
    if (fdStopWake >= 0)
        (void)!write(fdStopWake, &ullOne, sizeof ullOne);
    errno = iErr;
}

// nohup and a shell's background job ignore some of them: that choice is the operator's.
bool ignored(int iSignal) {
    struct sigaction sa {};
    sigaction(iSignal, nullptr, &sa);
    return sa.sa_handler == SIG_IGN;
}

} // namespace

Result stopArm() {
    sigemptyset(&stStops);
    sigemptyset(&stSuspends);
    iStopSignal = 0;
    fdStopWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Result r{fdStopWake >= 0 ? 0 : errno};
    for (int iSignal : kStops) {
        struct sigaction sa {};
        sa.sa_handler = onStop;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        abArmed[iSignal] = false;
        if (r)
            r = resultOf(sigaction(iSignal, nullptr, &asaBefore[iSignal]));
        if (r && asaBefore[iSignal].sa_handler != SIG_IGN) {
            r = resultOf(sigaction(iSignal, &sa, nullptr));
            abArmed[iSignal] = (bool)r;
            sigaddset(&stStops, iSignal);
        }
    }
    // A suspend signal is never taken from the kernel: left pending, it is discarded by a
    // SIGCONT that comes after it, so that no Ctrl-Z followed at once by a continue can stop
    // nozw for good, whatever the moment.
    for (int iSignal : kSuspends)
        if (!ignored(iSignal))
            sigaddset(&stSuspends, iSignal);
    // The stop signals reach nozw whatever mask it was started with.
    sigset_t stBefore;
    sigemptyset(&stBefore);
    if (r)
        r = resultOf(sigprocmask(SIG_BLOCK, &stSuspends, &stBefore));
    if (r)
        r = resultOf(sigprocmask(SIG_UNBLOCK, &stStops, nullptr));
    sigemptyset(&stSuspendsUnblocked);
    for (int iSignal : kSuspends)
        if (r && sigismember(&stSuspends, iSignal) && !sigismember(&stBefore, iSignal))
            sigaddset(&stSuspendsUnblocked, iSignal);
    if (r && (fdSuspend = signalfd(-1, &stSuspends, SFD_NONBLOCK | SFD_CLOEXEC)) < 0)
        r = Result{errno};
    sigorset(&stAll, &stStops, &stSuspends);
    if (r)
        r = resultOf(sigprocmask(SIG_SETMASK, nullptr, &stWaitMask));
    for (int iSignal : kStops)
        sigdelset(&stWaitMask, iSignal);
    if (!r)
        stopDisarm();
    return r;
}

void stopDisarm() {
    for (int iSignal : kStops)
        if (abArmed[iSignal]) {
            sigaction(iSignal, &asaBefore[iSignal], nullptr);
            abArmed[iSignal] = false;
        }
    if (fdSuspend >= 0)
        close(fdSuspend);
    fdSuspend = -1;
    int fdWake = fdStopWake; // the handler is gone: nothing writes to it any more
    fdStopWake = -1;
    if (fdWake >= 0)
        close(fdWake);
    // Pending ones act now, the port closed: the process stops as it was asked to.
    sigprocmask(SIG_UNBLOCK, &stSuspendsUnblocked, nullptr);
    sigemptyset(&stSuspendsUnblocked);
    sigemptyset(&stSuspends);
}

int stopSignal() {
    return iStopSignal;
}

int stopSuspendSignal() {
    sigset_t stPending;
    if (sigisemptyset(&stSuspends) || sigpending(&stPending) != 0)
        return 0;
    for (int iSignal : kSuspends)
        if (sigismember(&stSuspends, iSignal) && sigismember(&stPending, iSignal))
            return iSignal;
    return 0;
}

bool stopTakes(int iSignal) {
    return sigismember(&stSuspends, iSignal) == 1;
}

int stopSuspendFd() {
    return fdSuspend;
}

Result stopSuspendSelf() {
    // Let in at its default action: the process stops there and goes on once continued. A
    // SIGCONT since it was sent has discarded it already, and in an orphaned process group,
    // where no one could continue nozw, the kernel discards it: the train then goes on at once.
    Result r = resultOf(sigprocmask(SIG_UNBLOCK, &stSuspends, nullptr));
    return r ? resultOf(sigprocmask(SIG_BLOCK, &stSuspends, nullptr)) : r;
}

int stopWakeFd() {
    return fdStopWake;
}

bool stopWakeTaken() {
    uint64_t ull = 0;
    while (read(fdStopWake, &ull, sizeof ull) < 0 && errno == EINTR) {
    }
    return iStopSignal != 0;
}

const sigset_t *stopWaitMask() {
    return &stWaitMask;
}

const sigset_t *stopAllSignals() {
    return &stAll;
}

void stopRaise(int iSignal) {
    signal(iSignal, SIG_DFL);
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, iSignal);
    raise(iSignal);
    sigprocmask(SIG_UNBLOCK, &stSet, nullptr);
    _exit(128 + iSignal); // not reached: the default action of all four ends the process
}
