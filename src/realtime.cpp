#include "realtime.h"

#include <algorithm>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

const int kFifoPriority = 80; // above ordinary real-time helpers, below the kernel's own threads
int iTrainCpu = -1;
cpu_set_t stHelperCpus; // the CPUs the process was allowed, less the train's

} // namespace

void realtimeEnter() {
    // The default slack of 50 us would let every wake-up drift by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#if !defined(__SANITIZE_ADDRESS__)
    // Only pages in use are locked (MCL_ONFAULT); the sanitizer's huge shadow map rules it out.
    mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT);
#endif
    // Root and CAP_SYS_NICE may take any priority; others up to their RLIMIT_RTPRIO.
    // The train keeps one CPU, so that it is not moved mid-wait and helpers can keep off it.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1) {
        iTrainCpu = sched_getcpu();
        stHelperCpus = set;
        CPU_CLR(iTrainCpu, &stHelperCpus);
        CPU_ZERO(&set);
        CPU_SET(iTrainCpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            iTrainCpu = -1;
    }
    sched_param sp{};
    sp.sched_priority = kFifoPriority;
    bool bGranted = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) == 0;
    rlimit rl{};
    if (!bGranted && getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
        sp.sched_priority = (int)std::min<rlim_t>(rl.rlim_cur, kFifoPriority);
        sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp);
    }
}

bool realtimeHelperCpus(cpu_set_t &stOut) {
    if (iTrainCpu < 0)
        return false;
    stOut = stHelperCpus;
    return true;
}
