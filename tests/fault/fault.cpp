// A fault-injection shim for the end-to-end tests, loaded into nozw with LD_PRELOAD. NOZW_FAULT
// lists the faults, separated by commas:
//   close_range        close_range fails with ENOSYS, as on kernels before 5.9
//   child_dup2         dup2 fails with EBADF in a process nozw forked (the guardian)
//   write_fail:N       nozw's Nth write to a regular file, and every one after it, fails (EIO)
//   write_delay:N:MS   nozw's Nth write to a regular file waits MS ms before it is made
//   sigprocmask        sigprocmask fails with EINVAL in nozw (a seccomp filter could do this)
//   waitpid_hold       waitpid never reaps in nozw: as for a child a frozen cgroup holds
//   fork_delay:MS      nozw's fork waits MS ms before it forks
//   child_nofile:N     a process nozw forks (the guardian) may hold descriptors below N only
//   ioports:FILE       /proc/ioports reads as FILE ("-": as if it could not be opened)
//   ioperm             ioperm fails with EPERM, so that no test ever touches a real I/O port
//   no_rt              sched_setscheduler fails with EPERM, as for a user without real-time
//   no_openat2         openat2 fails with ENOSYS in nozw and its children, as before Linux 5.6
//   no_slack           prctl(PR_SET_TIMERSLACK) fails with EINVAL
//   no_latency         /dev/cpu_dma_latency does not open (ENOENT), as in a container
//   no_affinity        sched_setaffinity fails with EINVAL, as in a cpuset that forbids it
//   no_thread          pthread_create fails with EAGAIN in nozw, as where no stack can be had
//   press:N:C:FILE     once nozw's Nth write to a regular file is made, FILE holds the one byte
//                      C ("-": FILE is removed): a stop input that changes at a known edge
//   full:K:FILE        the file at FILE takes K more bytes of nozw's, then is full: a write past
//                      them is cut short, and the next fails with ENOSPC, as on a full disk
// NOZW_FAULT_LOG names a file that gets, for each of nozw's writes to a regular file, the
// CLOCK_MONOTONIC nanoseconds at which the write returned: when the bytes reached the kernel.
// NOZW_FAULT_KILLS names a file that gets the number of each signal nozw sends with kill.
// NOZW_FAULT_LOCKS names a file that gets, for each of nozw's writes to a regular file, a line
// "PATH 1" where the file was locked (flock) against another opening of it then, "PATH 0" where
// not.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t pidFirst;
bool bCloseRange, bChildDup2, bSigprocmask, bWaitpidHold, bIoperm, bNoRt, bNoOpenat2;
bool bNoSlack, bNoLatency, bNoAffinity, bNoThread;
long nFailFrom, nDelayAt, nDelayMs, nForkDelayMs, nChildNofile;
long nWrites;
int fdLog = -1, fdKills = -1, fdLocks = -1;
char achIoports[4096]; // no std::string: the constructor runs before this file's statics are made
long nPressAt;
char cPress;
char achPress[4096];
long nFullLeft;
char achFull[4096];

__attribute__((constructor)) void init() {
    pidFirst = getpid();
    const char *psz = getenv("NOZW_FAULT");
    while (psz != nullptr && *psz != '\0') {
        size_t n = strcspn(psz, ",");
        auto is = [&](const char *pszName) {
            return strlen(pszName) == n && strncmp(psz, pszName, n) == 0;
        };
        if (is("close_range"))
            bCloseRange = true;
        else if (is("child_dup2"))
            bChildDup2 = true;
        else if (is("sigprocmask"))
            bSigprocmask = true;
        else if (is("waitpid_hold"))
            bWaitpidHold = true;
        else if (is("ioperm"))
            bIoperm = true;
        else if (is("no_rt"))
            bNoRt = true;
        else if (is("no_openat2"))
            bNoOpenat2 = true;
        else if (is("no_slack"))
            bNoSlack = true;
        else if (is("no_latency"))
            bNoLatency = true;
        else if (is("no_affinity"))
            bNoAffinity = true;
        else if (is("no_thread"))
            bNoThread = true;
        else if (strncmp(psz, "ioports:", 8) == 0 && n - 8 < sizeof achIoports)
            memcpy(achIoports, psz + 8, n - 8);
        else if (int nAt = 0; sscanf(psz, "press:%ld:%c:%n", &nPressAt, &cPress, &nAt) == 2 &&
                              nAt > 0 && n - (size_t)nAt < sizeof achPress)
            memcpy(achPress, psz + nAt, n - (size_t)nAt);
        else if (int nAt = 0; sscanf(psz, "full:%ld:%n", &nFullLeft, &nAt) == 1 && nAt > 0 &&
                              n - (size_t)nAt < sizeof achFull)
            memcpy(achFull, psz + nAt, n - (size_t)nAt);
        else if (sscanf(psz, "write_fail:%ld", &nFailFrom) != 1 &&
                 sscanf(psz, "fork_delay:%ld", &nForkDelayMs) != 1 &&
                 sscanf(psz, "child_nofile:%ld", &nChildNofile) != 1)
            sscanf(psz, "write_delay:%ld:%ld", &nDelayAt, &nDelayMs);
        psz = strchr(psz, ',');
        psz = psz != nullptr ? psz + 1 : nullptr;
    }
    // A kernel without the call answers ENOSYS, whoever makes it: a filter of the process's own.
    if (bNoOpenat2) {
        sock_filter aFilter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{sizeof aFilter / sizeof aFilter[0], aFilter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            abort(); // a test that believes openat2 gone must not run with it
    }
    const char *pszLog = getenv("NOZW_FAULT_LOG");
    if (pszLog != nullptr)
        fdLog = open(pszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char *pszKills = getenv("NOZW_FAULT_KILLS"))
        fdKills = open(pszKills, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char *pszLocks = getenv("NOZW_FAULT_LOCKS"))
        fdLocks = open(pszLocks, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

bool inNozw() {
    return getpid() == pidFirst;
}

void sleepMs(long nMs) {
    timespec ts{nMs / 1000, nMs % 1000 * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool isFile(int fd) {
    struct stat st {};
    return fd != fdLog && fd != fdLocks && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether fd is the file at the path psz names.
bool isFileAt(int fd, const char *psz) {
    struct stat st {
    }, stAt{};
    return fstat(fd, &st) == 0 && stat(psz, &stAt) == 0 && st.st_dev == stAt.st_dev &&
           st.st_ino == stAt.st_ino;
}

// The line of NOZW_FAULT_LOCKS for a write to fd: another opening of the file tries its lock.
void logLock(int fd) {
    char achFd[64], achPath[4096];
    snprintf(achFd, sizeof achFd, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(achFd, achPath, sizeof achPath - 1);
    achPath[n > 0 ? n : 0] = '\0';
    int fdOther = open(achFd, O_RDONLY | O_CLOEXEC);
    bool bLocked = fdOther >= 0 && flock(fdOther, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fdOther >= 0)
        close(fdOther); // and with it the lock it may have taken
    char achLine[4200];
    int nLine = snprintf(achLine, sizeof achLine, "%s %d\n", achPath, bLocked ? 1 : 0);
    (void)!syscall(SYS_write, fdLocks, achLine, (size_t)nLine);
}

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

template <typename F> F next(const char *pszName) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, pszName));
}

} // namespace

extern "C" ssize_t write(int fd, const void *p, size_t n) {
    static auto pfnWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (getpid() != pidFirst || !isFile(fd))
        return pfnWrite(fd, p, n);
    ++nWrites;
    if (nFailFrom > 0 && nWrites >= nFailFrom) {
        errno = EIO;
        return -1;
    }
    if (nWrites == nDelayAt)
        sleepMs(nDelayMs);
    if (fdLocks >= 0)
        logLock(fd);
    if (achFull[0] != '\0' && isFileAt(fd, achFull)) {
        if (nFullLeft == 0) {
            errno = ENOSPC;
            return -1;
        }
        ssize_t k = pfnWrite(fd, p, n < (size_t)nFullLeft ? n : (size_t)nFullLeft);
        nFullLeft -= k > 0 ? k : 0;
        return k;
    }
    ssize_t k = pfnWrite(fd, p, n);
    if (nWrites == nPressAt && cPress == '-') {
        (void)syscall(SYS_unlinkat, AT_FDCWD, achPress, 0);
    } else if (nWrites == nPressAt) {
        int fdPress = (int)syscall(SYS_openat, AT_FDCWD, achPress, O_WRONLY | O_TRUNC | O_CLOEXEC);
        (void)!syscall(SYS_write, fdPress, &cPress, (size_t)1);
        (void)syscall(SYS_close, fdPress);
    }
    if (fdLog >= 0) {
        char ach[32];
        int nLine = snprintf(ach, sizeof ach, "%lld\n", monotonicNs());
        (void)!syscall(SYS_write, fdLog, ach, (size_t)nLine);
    }
    return k;
}

extern "C" int close_range(unsigned uFirst, unsigned uLast, int iFlags) noexcept {
    if (bCloseRange) {
        errno = ENOSYS;
        return -1;
    }
    return (int)syscall(SYS_close_range, uFirst, uLast, iFlags);
}

extern "C" int dup2(int fdOld, int fdNew) noexcept {
    static auto pfnDup2 = next<int (*)(int, int)>("dup2");
    if (bChildDup2 && getpid() != pidFirst) {
        errno = EBADF;
        return -1;
    }
    return pfnDup2(fdOld, fdNew);
}

extern "C" int sigprocmask(int iHow, const sigset_t *pSet, sigset_t *pOld) noexcept {
    static auto pfn = next<int (*)(int, const sigset_t *, sigset_t *)>("sigprocmask");
    if (bSigprocmask && inNozw()) {
        errno = EINVAL;
        return -1;
    }
    return pfn(iHow, pSet, pOld);
}

extern "C" pid_t waitpid(pid_t pid, int *piStatus, int iOptions) {
    static auto pfn = next<pid_t (*)(pid_t, int *, int)>("waitpid");
    if (bWaitpidHold && inNozw()) {
        if ((iOptions & WNOHANG) != 0)
            return 0;
        for (;;)
            pause();
    }
    return pfn(pid, piStatus, iOptions);
}

extern "C" pid_t fork() noexcept {
    static auto pfn = next<pid_t (*)()>("fork");
    bool bNozw = inNozw();
    if (nForkDelayMs > 0 && bNozw)
        sleepMs(nForkDelayMs);
    pid_t pid = pfn();
    if (pid == 0 && bNozw && nChildNofile > 0) {
        rlimit rl{(rlim_t)nChildNofile, (rlim_t)nChildNofile};
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    return pid;
}

namespace {

FILE *openIoports(const char *pszPath, const char *pszMode, const char *pszName) {
    auto pfn = next<FILE *(*)(const char *, const char *)>(pszName);
    if (achIoports[0] != '\0' && strcmp(pszPath, "/proc/ioports") == 0) {
        if (strcmp(achIoports, "-") == 0) {
            errno = ENOENT;
            return nullptr;
        }
        pszPath = achIoports;
    }
    return pfn(pszPath, pszMode);
}

} // namespace

extern "C" FILE *fopen(const char *pszPath, const char *pszMode) {
    return openIoports(pszPath, pszMode, "fopen");
}

extern "C" FILE *fopen64(const char *pszPath, const char *pszMode) {
    return openIoports(pszPath, pszMode, "fopen64");
}

extern "C" int ioperm(unsigned long ulFrom, unsigned long ulNum, int iOn) noexcept {
    static auto pfn = next<int (*)(unsigned long, unsigned long, int)>("ioperm");
    if (bIoperm) {
        errno = EPERM;
        return -1;
    }
    return pfn(ulFrom, ulNum, iOn);
}

extern "C" int sched_setscheduler(pid_t pid, int iPolicy, const sched_param *p) noexcept {
    static auto pfn = next<int (*)(pid_t, int, const sched_param *)>("sched_setscheduler");
    if (bNoRt) {
        errno = EPERM;
        return -1;
    }
    return pfn(pid, iPolicy, p);
}

extern "C" int prctl(int iOption, ...) noexcept {
    va_list ap;
    va_start(ap, iOption);
    unsigned long aul[4];
    for (unsigned long &ul : aul)
        ul = va_arg(ap, unsigned long);
    va_end(ap);
    if (bNoSlack && iOption == PR_SET_TIMERSLACK) {
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_prctl, iOption, aul[0], aul[1], aul[2], aul[3]);
}

extern "C" int open(const char *pszPath, int iFlags, ...) {
    static auto pfn = next<int (*)(const char *, int, ...)>("open");
    mode_t uMode = 0;
    if ((iFlags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, iFlags);
        uMode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (bNoLatency && strcmp(pszPath, "/dev/cpu_dma_latency") == 0) {
        errno = ENOENT;
        return -1;
    }
    return pfn(pszPath, iFlags, uMode);
}

extern "C" int sched_setaffinity(pid_t pid, size_t nSize, const cpu_set_t *pSet) noexcept {
    static auto pfn = next<int (*)(pid_t, size_t, const cpu_set_t *)>("sched_setaffinity");
    if (bNoAffinity) {
        errno = EINVAL;
        return -1;
    }
    return pfn(pid, nSize, pSet);
}

extern "C" int pthread_create(pthread_t *pThread, const pthread_attr_t *pAttr,
                              void *(*pfnStart)(void *), void *pArg) noexcept {
    static auto pfn = next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>(
        "pthread_create");
    if (bNoThread && inNozw())
        return EAGAIN;
    return pfn(pThread, pAttr, pfnStart, pArg);
}

extern "C" int kill(pid_t pid, int iSignal) noexcept {
    static auto pfn = next<int (*)(pid_t, int)>("kill");
    if (fdKills >= 0 && inNozw()) {
        char ach[16];
        int n = snprintf(ach, sizeof ach, "%d\n", iSignal);
        (void)!syscall(SYS_write, fdKills, ach, (size_t)n);
    }
    return pfn(pid, iSignal);
}
