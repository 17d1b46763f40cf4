#include "guardian.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

pid_t pidGuardian = -1;
int fdGuardian = -1;
const char kPortAtZero = 'Z';
const char kReady = 'R'; // from the guardian: out of nozw's session
// CLOCK_MONOTONIC of time 0, in a page that both processes share: told without waking the
// guardian in the middle of the first pulse. -1 until the first write.
std::atomic<long long> *pOrigin = nullptr;

bool readAll(int fd, char *p, size_t n) {
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

[[noreturn]] void guard(int fd, PortPlan stPlan) {
    setsid();
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
        signal(iSignal, SIG_DFL);
    sigset_t stNone;
    sigemptyset(&stNone);
    sigprocmask(SIG_SETMASK, &stNone, nullptr);
    // Nothing of nozw's stays open here, the port least of all: its claim must end with nozw.
    int fdNull = open("/dev/null", O_RDWR);
    for (int fdStd = 0; fdStd <= 2; ++fdStd)
        dup2(fdNull, fdStd);
    // Out of the way first, so that moving one onto 3 or 4 cannot close the other.
    int fdSocket = fcntl(fd, F_DUPFD, 10);
    int fdRequest = stPlan.fdKeep >= 0 ? fcntl(stPlan.fdKeep, F_DUPFD, 10) : -1;
    dup2(fdSocket, 3);
    if (fdRequest >= 0) { // a GPIO request: released with nozw, the lines might float
        dup2(fdRequest, 4);
        stPlan.fdKeep = 4;
    }
    close_range(fdRequest >= 0 ? 5 : 4, ~0U, 0);
    if (write(3, &kReady, 1) != 1)
        _exit(1);

    char c = 0;
    while (readAll(3, &c, 1))
        if (c == kPortAtZero)
            _exit(0);
    long long llOrigin = pOrigin->load();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long llNow = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    std::string sWhy;
    bool bOk = portRescue(stPlan, llOrigin < 0 ? 0 : llNow - llOrigin, sWhy);
    // nozw's terminal is not this process's: the system log is where the word goes.
    openlog("nozw", LOG_PID, LOG_USER);
    if (!bOk) {
        syslog(LOG_ERR, "сторож: nozw завершилась, не сбросив порт; сбросить %s не удалось: %s",
               stPlan.sName.c_str(), sWhy.c_str());
        _exit(1);
    }
    syslog(LOG_WARNING, "сторож: nozw завершилась, не сбросив порт; %s сброшен в 0",
           stPlan.sName.c_str());
    portHold(stPlan);
    _exit(0);
}

} // namespace

bool guardianStart(const PortPlan &stPlan) {
    if (pOrigin == nullptr) {
        void *p = mmap(nullptr, sizeof *pOrigin, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED)
            return false;
        pOrigin = new (p) std::atomic<long long>(-1);
    }
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        int iErr = errno;
        close(afd[0]);
        close(afd[1]);
        errno = iErr;
        return false;
    }
    if (pid == 0)
        guard(afd[1], stPlan);
    close(afd[1]);
    pidGuardian = pid;
    fdGuardian = afd[0];
    // Until it has its own session, a signal to nozw's job would kill it too.
    char c = 0;
    if (!readAll(fdGuardian, &c, 1) || c != kReady) {
        guardianRelease();
        errno = ECHILD;
        return false;
    }
    return true;
}

void guardianOrigin(long long llMonotonicNs) {
    if (pOrigin != nullptr)
        pOrigin->store(llMonotonicNs);
}

int guardianFd() {
    return fdGuardian;
}

void guardianRelease() {
    if (pidGuardian < 0)
        return;
    (void)send(fdGuardian, &kPortAtZero, 1, MSG_NOSIGNAL);
    close(fdGuardian);
    while (waitpid(pidGuardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    pidGuardian = -1;
    fdGuardian = -1;
}
