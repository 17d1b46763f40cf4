#include "realtime.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Touched once before the train, so that its first calls meet no page fault (and, after the
// guardian's fork, no copy on write) of the stack.
void prefaultStack() {
    volatile char ach[256 * 1024];
    for (size_t k = 0; k < sizeof ach; k += 4096)
        ach[k] = 0;
}

const int kFifoPriority = 80; // above ordinary real-time helpers, below the kernel's own threads
bool bHelpersApart = false;
cpu_set_t stHelperCpus; // the CPUs the process was allowed, less the train's

} // namespace

bool realtimeEnter() {
    // The default slack of 50 us would let every wake-up drift by that much.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#if !defined(__SANITIZE_ADDRESS__)
    // Only pages in use are locked (MCL_ONFAULT); the sanitizer's huge shadow map rules it out.
    mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT);
#endif
    prefaultStack();
    // A processor in a deep idle state takes up to hundreds of microseconds to wake: a latency
    // request of 0 keeps the machine out of them while the file stays open, that is until the
    // process ends (root only; elsewhere the train does without).
    if (int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC); fd >= 0) {
        const int32_t iNone = 0;
        if (write(fd, &iNone, sizeof iNone) != (ssize_t)sizeof iNone)
            close(fd);
    }
    // The train keeps to two CPUs: the one it starts on, for its warm caches, and one more, so
    // that a real-time task of its own priority that holds the first cannot hold a pulse open
    // (the scheduler moves a woken real-time task to a CPU where it can run). Helpers keep off
    // both where the process has CPUs to spare.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 2) {
        int iFirst = sched_getcpu();
        int iSecond = -1;
        for (int k = 1; k < CPU_SETSIZE && iSecond < 0; ++k)
            if (CPU_ISSET((iFirst + k) % CPU_SETSIZE, &set))
                iSecond = (iFirst + k) % CPU_SETSIZE;
        stHelperCpus = set;
        CPU_ZERO(&set);
        CPU_SET(iFirst, &set);
        CPU_SET(iSecond, &set);
        CPU_CLR(iFirst, &stHelperCpus);
        CPU_CLR(iSecond, &stHelperCpus);
        bHelpersApart = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    // Root and CAP_SYS_NICE may take any priority; others up to their RLIMIT_RTPRIO.
    sched_param sp{};
    sp.sched_priority = kFifoPriority;
    bool bGranted = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) == 0;
    rlimit rl{};
    if (!bGranted && getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
        sp.sched_priority = (int)std::min<rlim_t>(rl.rlim_cur, kFifoPriority);
        bGranted = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) == 0;
    }
    return bGranted;
}

bool realtimeHelperCpus(cpu_set_t &stOut) {
    if (!bHelpersApart)
        return false;
    stOut = stHelperCpus;
    return true;
}
