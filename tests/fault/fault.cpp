// A fault-injection shim for the end-to-end tests, loaded into nozw with LD_PRELOAD. NOZW_FAULT
// lists the faults, separated by commas:
//   close_range        close_range fails with ENOSYS, as on kernels before 5.9
//   child_dup2         dup2 fails with EBADF in a process nozw forked (the guardian)
//   write_fail:N       nozw's Nth write to a regular file, and every one after it, fails (EIO)
//   write_delay:N:MS   nozw's Nth write to a regular file waits MS ms before it is made
// NOZW_FAULT_LOG names a file that gets, for each of nozw's writes to a regular file, the
// CLOCK_MONOTONIC nanoseconds at which the write returned: when the bytes reached the kernel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

pid_t pidFirst;
bool bCloseRange, bChildDup2;
long nFailFrom, nDelayAt, nDelayMs;
long nWrites;
int fdLog = -1;

__attribute__((constructor)) void init() {
    pidFirst = getpid();
    const char *psz = getenv("NOZW_FAULT");
    while (psz != nullptr && *psz != '\0') {
        if (strncmp(psz, "close_range", 11) == 0)
            bCloseRange = true;
        else if (strncmp(psz, "child_dup2", 10) == 0)
            bChildDup2 = true;
        else if (sscanf(psz, "write_fail:%ld", &nFailFrom) != 1)
            sscanf(psz, "write_delay:%ld:%ld", &nDelayAt, &nDelayMs);
        psz = strchr(psz, ',');
        psz = psz != nullptr ? psz + 1 : nullptr;
    }
    const char *pszLog = getenv("NOZW_FAULT_LOG");
    if (pszLog != nullptr)
        fdLog = open(pszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

bool isFile(int fd) {
    struct stat st {};
    return fd != fdLog && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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
    if (nWrites == nDelayAt) {
        timespec ts{nDelayMs / 1000, nDelayMs % 1000 * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    ssize_t k = pfnWrite(fd, p, n);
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
