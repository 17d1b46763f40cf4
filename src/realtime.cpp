#include "realtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "messages.h"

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

bool realtimeEnter(std::vector<std::string> &vLacks) {
    vLacks.clear();
    // The default slack of 50 us would let every wake-up drift by that much.
    if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0)
        vLacks.push_back(
            trf("the timer slack was not lowered (prctl: %s): wake-ups may be 50 microseconds late",
                strerror(errno)));
#if !defined(__SANITIZE_ADDRESS__)
    // Only pages in use are locked (MCL_ONFAULT); the sanitizer's huge shadow map rules it out.
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        int iErr = errno;
        rlimit rl{};
        std::string sLimit = getrlimit(RLIMIT_MEMLOCK, &rl) != 0 ? "?"
                             : rl.rlim_cur == RLIM_INFINITY      ? "unlimited"
                                                            : std::to_string(rl.rlim_cur / 1024);
        vLacks.push_back(trf("memory not locked (mlockall: %s; ulimit -l: %s): a page swapped out "
                             "may hold up an edge for milliseconds (how to lock it: README, "
                             "\"Real-time scheduling\")",
                             strerror(iErr), sLimit.c_str()));
    }
#endif
    prefaultStack();
    // A processor in a deep idle state takes up to hundreds of microseconds to wake: a latency
    // request of 0 keeps the machine out of them while the file stays open, that is until the
    // process ends. The file is root's: a user who may not open it does without, unsaid.
    int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const int32_t iNone = 0;
    bool bHeld = fd >= 0 && write(fd, &iNone, sizeof iNone) == (ssize_t)sizeof iNone;
    if (!bHeld && (fd >= 0 || errno != EACCES || geteuid() == 0))
        vLacks.push_back(trf("the processor was not kept out of deep sleep (/dev/cpu_dma_latency: "
                             "%s): its wake-up may hold up an edge for hundreds of microseconds",
                             strerror(errno)));
    if (fd >= 0 && !bHeld)
        close(fd);
    // The train keeps to two CPUs: the one it starts on, for its warm caches, and one more, so
    // that a real-time task of its own priority that holds the first cannot hold a pulse open
    // (the scheduler moves a woken real-time task to a CPU where it can run). Helpers keep off
    // both where the process has CPUs to spare.
    cpu_set_t set;
    const char *pszFailed = nullptr;
    int iFirst = -1;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        pszFailed = "sched_getaffinity";
    else if (CPU_COUNT(&set) > 2 && (iFirst = sched_getcpu()) < 0)
        pszFailed = "sched_getcpu";
    if (pszFailed == nullptr && CPU_COUNT(&set) > 2) {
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
        if (!bHelpersApart)
            pszFailed = "sched_setaffinity";
    }
    if (pszFailed != nullptr)
        vLacks.push_back(trf("the train was not given two processors of its own (%s: %s): a "
                             "real-time task on its processor may hold up a pulse",
                             pszFailed, strerror(errno)));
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
