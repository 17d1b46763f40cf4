#include "guardian.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "clock.h"
#include "fdio.h"
#include "gpio.h"
#include "stop.h"

namespace {

pid_t pidGuardian = -1;
int fdGuardian = -1;
const char kPortAtZero = 'Z';
const char kReady = 'R'; // from the guardian: out of nozw's session, nothing of nozw's held
// What ps, killall and pkill see: no "nozw" in it, so that "killall -9 nozw" leaves the one
// process that can still set the port to 0.
const char kName[] = "port-guardian";
// An orderly end waits this long for the guardian to go; one that is stopped is then killed.
const int kReleaseMs = 1000;
// The guardian's places for its two descriptors.
const int kSocketFd = 3;
const int kKeepFd = 4;
// CLOCK_MONOTONIC of time 0, in a page that both processes share: told without waking the
// guardian in the middle of the first pulse. -1 until the first write.
std::atomic<long long> *pOrigin = nullptr;

// Closes every descriptor but the standard ones, fdA and fdB (-1 for none). close_range where
// the kernel has it (5.9 on) and allows it; otherwise one by one up to the descriptor limit,
// below which every descriptor nozw opened lies.
bool closeAllBut(int fdA, int fdB) {
    int fdLow = fdB < 0 ? fdA : std::min(fdA, fdB);
    int fdHigh = std::max(fdA, fdB);
    bool bRanged = (fdLow <= 3 || close_range(3, (unsigned)fdLow - 1, 0) == 0) &&
                   (fdB < 0 || fdHigh == fdLow + 1 ||
                    close_range((unsigned)fdLow + 1, (unsigned)fdHigh - 1, 0) == 0) &&
                   close_range((unsigned)fdHigh + 1, ~0U, 0) == 0;
    if (bRanged)
        return true;
    // A soft limit can be set far beyond any use: past 2^20 (containers' usual limit) the loop
    // alone would take minutes.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    for (rlim_t fd = 3; fd < std::min<rlim_t>(rl.rlim_cur, 1 << 20); ++fd)
        if ((int)fd != fdA && (int)fd != fdB)
            close((int)fd);
    return true;
}

// Moves fd onto fdTarget, closing whatever was there.
bool moveTo(int &fd, int fdTarget) {
    if (fd == fdTarget)
        return true;
    if (dup2(fd, fdTarget) != fdTarget)
        return false;
    close(fd);
    fd = fdTarget;
    return true;
}

// One line to the system log, written by hand: syslog(3) would read the time zone, which TZ may
// point at a file that never answers, and may wait on a busy log daemon. This one never waits.
void logLine(int iPriority, const std::string &sText) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    std::string sLine = "<" + std::to_string(LOG_USER | iPriority) + ">nozw[" +
                        std::to_string(getpid()) + "]: " + sText;
    (void)sendto(fd, sLine.data(), sLine.size(), MSG_DONTWAIT | MSG_NOSIGNAL, (sockaddr *)&sa,
                 sizeof sa);
    close(fd);
}

// The guardian's start, every step checked. It ends without its ready byte where one fails,
// and nozw then refuses to run: nothing it does before the ready byte touches the port, whose
// descriptor is closed first of all (or, where kept, only moved).
void settle(int &fdSocket, PortPlan &stPlan) {
    if (setsid() < 0)
        _exit(1);
    (void)prctl(PR_SET_NAME, kName, 0, 0, 0);
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
        signal(iSignal, SIG_DFL);
    // A trace near its file-size limit must still take the rescue's line.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{};
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        (void)setrlimit(RLIMIT_FSIZE, &rl);
    }
    sigset_t stNone;
    sigemptyset(&stNone);
    sigprocmask(SIG_SETMASK, &stNone, nullptr);
    if (!closeAllBut(fdSocket, stPlan.fdKeep))
        _exit(1);
    // The socket on 3, the kept descriptor on 4; one that sits on the other's place moves first.
    if (stPlan.fdKeep == kSocketFd) {
        int fd = fdSocket == kKeepFd ? fcntl(stPlan.fdKeep, F_DUPFD, kKeepFd + 1) : kKeepFd;
        if (fd < 0 || (fd == kKeepFd && dup2(stPlan.fdKeep, kKeepFd) != kKeepFd))
            _exit(1);
        stPlan.fdKeep = fd; // the old one goes as the socket takes its place
    }
    if (!moveTo(fdSocket, kSocketFd) || (stPlan.fdKeep >= 0 && !moveTo(stPlan.fdKeep, kKeepFd)))
        _exit(1);
    // Nothing of nozw's terminal stays open here.
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull < 0)
        _exit(1);
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(fdNull, fd) != fd)
            _exit(1);
    close(fdNull);
}

[[noreturn]] void guard(int fdSocket, PortPlan stPlan) {
    settle(fdSocket, stPlan);
    if (write(kSocketFd, &kReady, 1) != 1)
        _exit(1);

    char c = 0;
    while (readAll(kSocketFd, &c, 1))
        if (c == kPortAtZero)
            _exit(0);
    long long llOrigin = pOrigin->load();
    std::string sWhy;
    bool bOk = portRescue(stPlan, llOrigin < 0 ? 0 : clockMonotonicNs() - llOrigin, sWhy);
    // nozw's terminal is not this process's: the system log is where the word goes.
    if (!bOk) {
        logLine(LOG_ERR, "сторож: nozw завершилась, не сбросив порт; сбросить " + stPlan.sName +
                             " не удалось: " + sWhy);
        _exit(1);
    }
    logLine(LOG_WARNING,
            "сторож: nozw завершилась, не сбросив порт; " + stPlan.sName + " сброшен в 0");
    if (stPlan.stSettings.ePort == PORT_GPIO) // a parallel port keeps what was last written
        guardianHoldLines(stPlan);
    _exit(0);
}

// The inode number of the initial PID namespace, fixed by the kernel (PROC_PID_INIT_INO).
const ino_t kInitialPidNamespace = 0xEFFFFFFCU;

} // namespace

bool guardianOutlivesNozw(std::string &sWhy) {
    // The link names the namespace of the process that reads it, whichever namespace /proc was
    // mounted for; where this process is not to be seen there, it cannot be read at all.
    struct stat st {};
    if (stat("/proc/self/ns/pid", &st) != 0) {
        sWhy = std::string("пространство PID не узнать: /proc/self/ns/pid: ") + strerror(errno) +
               "; без этого сторож порта ничего не обещает";
        return false;
    }
    if (st.st_ino != kInitialPidNamespace) {
        sWhy = "nozw запущена в своём пространстве PID (в контейнере): с концом его первого "
               "процесса ядро завершит и nozw, и сторожа порта, не сбросив порт; запускайте "
               "nozw на самой машине, вне контейнера";
        return false;
    }
    return true;
}

void guardianHoldLines(const PortPlan &stPlan) {
    // A line whose name cannot be had is held all the same, until SIGTERM: safe, only not
    // handed over.
    pollfd apfd[8];
    int nLines = stPlan.nLines;
    for (int m = 0; m < nLines; ++m) {
        apfd[m] = {socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), POLLIN, 0};
        socklen_t nLen = 0;
        sockaddr_un sa = gpioHoldAddress(stPlan.ullChip, stPlan.auOffsets[m], nLen);
        if (apfd[m].fd >= 0 &&
            (bind(apfd[m].fd, (sockaddr *)&sa, nLen) != 0 || listen(apfd[m].fd, 4) != 0)) {
            close(apfd[m].fd);
            apfd[m].fd = -1;
        }
    }
    // Only a nozw of the same user (or root) may make it let go: anyone can reach the sockets.
    int fdAsker = -1;
    while (fdAsker < 0) {
        if (poll(apfd, (nfds_t)nLines, -1) < 0 && errno != EINTR)
            for (;;)
                pause(); // no more asking: the lines are held until SIGTERM
        for (int m = 0; m < nLines && fdAsker < 0; ++m) {
            if (apfd[m].fd < 0 || apfd[m].revents == 0)
                continue;
            int fdNew = accept4(apfd[m].fd, nullptr, nullptr, SOCK_CLOEXEC);
            ucred cred{};
            socklen_t nCred = sizeof cred;
            if (fdNew >= 0 && getsockopt(fdNew, SOL_SOCKET, SO_PEERCRED, &cred, &nCred) == 0 &&
                (cred.uid == getuid() || cred.uid == 0))
                fdAsker = fdNew;
            else if (fdNew >= 0)
                close(fdNew);
        }
    }
    gpioRelease(stPlan.fdKeep); // released before the asker hears that it may take them
    close(fdAsker);
    for (int m = 0; m < nLines; ++m)
        if (apfd[m].fd >= 0)
            close(apfd[m].fd);
}

bool guardianStart(const PortPlan &stPlan) {
    if (pOrigin == nullptr) {
        void *p = mmap(nullptr, sizeof *pOrigin, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED)
            return false;
        pOrigin = new (p) std::atomic<long long>(-1);
    }
    pOrigin->store(-1);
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
    if (pid == 0) {
        close(afd[0]); // nozw's end: held here, it would hide nozw's death
        guard(afd[1], stPlan);
    }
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

bool guardianGone() {
    pollfd pfd{fdGuardian, POLLIN, 0};
    return fdGuardian >= 0 && poll(&pfd, 1, 0) != 0;
}

void guardianRelease() {
    if (pidGuardian < 0)
        return;
    (void)send(fdGuardian, &kPortAtZero, 1, MSG_NOSIGNAL);
    close(fdGuardian);
    // A guardian that is stopped (kill -STOP) cannot go: the wait is bounded, and cut short by
    // a stop signal, which the caller then acts on.
    bool bGone = false;
    for (int k = 0; k < kReleaseMs && !bGone && stopSignal() == 0; ++k) {
        bGone = waitpid(pidGuardian, nullptr, WNOHANG) == pidGuardian;
        if (!bGone)
            usleep(1000);
    }
    if (!bGone) {
        kill(pidGuardian, SIGKILL); // the port is at 0: it has nothing left to do
        while (waitpid(pidGuardian, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pidGuardian = -1;
    fdGuardian = -1;
}
