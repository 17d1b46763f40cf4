#include "stop.h"

#include <unistd.h>

namespace {

const int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kSuspends[] = {SIGTSTP, SIGTTIN, SIGTTOU};
volatile sig_atomic_t iStopSignal = 0;
volatile sig_atomic_t iSuspendSignal = 0;
sigset_t stAll;
sigset_t stWaitMask;
struct sigaction asaBefore[NSIG];
bool abArmed[NSIG];

bool isSuspend(int iSignal) {
    return iSignal == SIGTSTP || iSignal == SIGTTIN || iSignal == SIGTTOU;
}

void onSignal(int iSignal) {
    // Only recorded: the train acts at its next look, where it knows the port's state.
    if (isSuspend(iSignal))
        iSuspendSignal = iSignal;
    else
        iStopSignal = iSignal;
}

void arm(int iSignal) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(iSignal, nullptr, &asaBefore[iSignal]);
    // nohup and a shell's background job ignore some of them: that choice is the operator's.
    abArmed[iSignal] = asaBefore[iSignal].sa_handler != SIG_IGN;
    if (abArmed[iSignal])
        sigaction(iSignal, &sa, nullptr);
    sigaddset(&stAll, iSignal);
}

} // namespace

void stopArm() {
    sigemptyset(&stAll);
    for (int iSignal : kStops)
        arm(iSignal);
    for (int iSignal : kSuspends)
        arm(iSignal);
    sigprocmask(SIG_SETMASK, nullptr, &stWaitMask);
    for (int iSignal : kStops)
        sigdelset(&stWaitMask, iSignal);
    for (int iSignal : kSuspends)
        sigdelset(&stWaitMask, iSignal);
}

void stopDisarm() {
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
        if (abArmed[iSignal]) {
            sigaction(iSignal, &asaBefore[iSignal], nullptr);
            abArmed[iSignal] = false;
        }
}

int stopSignal() {
    return iStopSignal;
}

int stopSuspendSignal() {
    return iSuspendSignal;
}

void stopSuspendSelf() {
    int iSignal = iSuspendSignal;
    iSuspendSignal = 0;
    // Stopped by the suspend signal itself at its default action, not by SIGSTOP: in an orphaned
    // process group, where no one could continue nozw, the kernel discards it, and the train
    // goes on as after fg.
    struct sigaction saDefault {
    }, saOurs{};
    saDefault.sa_handler = SIG_DFL;
    sigemptyset(&saDefault.sa_mask);
    sigaction(iSignal, &saDefault, &saOurs);
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, iSignal);
    sigprocmask(SIG_UNBLOCK, &stSet, nullptr);
    kill(getpid(), iSignal); // returns once continued
    sigaction(iSignal, &saOurs, nullptr);
}

void stopHold() {
    sigprocmask(SIG_BLOCK, &stAll, nullptr);
}

void stopRelease() {
    sigprocmask(SIG_UNBLOCK, &stAll, nullptr);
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
