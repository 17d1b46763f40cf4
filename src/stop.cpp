#include "stop.h"

#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t iStopSignal = 0;
sigset_t stStopSet;
sigset_t stWaitMask;

void onStop(int iSignal) {
    iStopSignal = iSignal; // only recorded: the train ends itself at its next wait
}

} // namespace

void stopArm() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigemptyset(&stStopSet);
    for (int iSignal : kSignals) {
        sigaction(iSignal, &sa, nullptr);
        sigaddset(&stStopSet, iSignal);
    }
    sigprocmask(SIG_SETMASK, nullptr, &stWaitMask);
    for (int iSignal : kSignals)
        sigdelset(&stWaitMask, iSignal);
}

int stopSignal() {
    return iStopSignal;
}

void stopHold() {
    sigprocmask(SIG_BLOCK, &stStopSet, nullptr);
}

void stopRelease() {
    sigprocmask(SIG_UNBLOCK, &stStopSet, nullptr);
}

const sigset_t *stopWaitMask() {
    return &stWaitMask;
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
