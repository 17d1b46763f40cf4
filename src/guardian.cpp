#include "guardian.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "clock.h"
#include "fdio.h"
#include "messages.h"
#include "stop.h"

namespace {

pid_t pidGuardian = -1;
int fdGuardian = -1;
const char kPortAtZero = 'Z';
const char kReady = 'R';   // from the guardian: out of nozw's session, nothing of nozw's held
const char kAdopted = 'A'; // from the guardian: it holds the plan and the kept descriptor
const char kFailed = 'F';  // from the guardian: a step failed, with that call's errno

// A word from the guardian, one packet: how far it got, or why it could not.
struct Reply {
    char cWhat;
    int iErr;
};
// What ps, killall and pkill see: no "nozw" in it, so that "killall -9 nozw" leaves the one
// process that can still set the port to 0.
const char kName[] = "port-guardian";
// An orderly end waits this long for the guardian to go, and as long again once it is killed.
const int kReleaseMs = 1000;
// The guardian's places for its descriptors.
const int kSocketFd = 3;
const int kKeepFd = 4;
const int kBenchFd = 5;
// CLOCK_MONOTONIC of time 0, in a page that both processes share: told without waking the
// guardian in the middle of the first pulse. -1 until the first write.
std::atomic<long long> *pOrigin = nullptr;

// The plan as it crosses the socket: plain data, the kept descriptors beside it.
struct Wire {
    int iPort;
    unsigned uIoAddress;
    int bKeep;
    GpioLineSet stLines;
    char achName[512];    // for the log: cut where longer
    char achDevice[4096]; // PATH_MAX
    unsigned char bControlMask, bControlRest;
    char achOutputs[kBenchOutputsMax * 66];
    int bBench;
    GpioLineSet stBenchLines;
};

// Closes every descriptor but the standard ones and fd. close_range where the kernel has it
// (5.9 on) and allows it; otherwise one by one up to the descriptor limit, below which every
// descriptor nozw opened lies.
Result closeAllBut(int fd) {
    if ((fd <= 3 || close_range(3, (unsigned)fd - 1, 0) == 0) &&
        close_range((unsigned)fd + 1, ~0U, 0) == 0)
        return {};
    // A soft limit can be set far beyond any use: past 2^20 (containers' usual limit) the loop
    // alone would take minutes.
    rlimit rl{};
    if (Result r = resultOf(getrlimit(RLIMIT_NOFILE, &rl)); !r)
        return r;
    for (rlim_t fdOther = 3; fdOther < std::min<rlim_t>(rl.rlim_cur, 1 << 20); ++fdOther)
        if ((int)fdOther != fd)
            close((int)fdOther);
    return {};
}

// Moves fd onto fdTarget, closing whatever was there.
Result moveTo(int &fd, int fdTarget) {
    if (fd == fdTarget)
        return {};
    if (dup2(fd, fdTarget) != fdTarget)
        return {errno};
    close(fd);
    fd = fdTarget;
    return {};
}

// Tells nozw how far the guardian got: false where the socket did not take it.
bool reply(int fdSocket, char cWhat, int iErr = 0) {
    Reply st{cWhat, iErr};
    return send(fdSocket, &st, sizeof st, MSG_NOSIGNAL) == (ssize_t)sizeof st;
}

// Ends the guardian where a step of its start failed, nozw told why: it then refuses to run.
[[noreturn]] void failed(int fdSocket, int iErr) {
    (void)reply(fdSocket, kFailed, iErr);
    _exit(1);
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
// and nozw then refuses to run; it holds no port yet.
void settle(int &fdSocket) {
    if (setsid() < 0)
        failed(fdSocket, errno);
    (void)prctl(PR_SET_NAME, kName, 0, 0, 0);
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
        signal(iSignal, SIG_DFL);
    // A trace near its file-size limit must still take the rescue's line, and one whose reader
    // has gone must not end the guardian before it has said so.
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        failed(fdSocket, errno);
    rlimit rl{};
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        (void)setrlimit(RLIMIT_FSIZE, &rl);
    }
    sigset_t stNone;
    sigemptyset(&stNone);
    Result r = resultOf(sigprocmask(SIG_SETMASK, &stNone, nullptr));
    if (r)
        r = closeAllBut(fdSocket);
    if (r)
        r = moveTo(fdSocket, kSocketFd);
    if (!r)
        failed(fdSocket, r.iErr);
    // Nothing of nozw's terminal stays open here.
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull < 0)
        failed(fdSocket, errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(fdNull, fd) != fd)
            failed(fdSocket, errno);
    if (fdNull > 2)
        close(fdNull);
}

// The open port's plan, from nozw, its kept descriptor moved to its place. Ends the guardian
// where nozw has nothing to give (the port did not open) or the descriptor did not come.
PortPlan adopt() {
    Wire st{};
    iovec iov{&st, sizeof st};
    alignas(cmsghdr) char achControl[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = achControl;
    msg.msg_controllen = sizeof achControl;
    ssize_t n;
    while ((n = recvmsg(kSocketFd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        failed(kSocketFd, errno);
    if (n != (ssize_t)sizeof st)
        _exit(n == 0 || n == 1 ? 0 : 1); // nozw gone, or done, before it opened a port
    int afd[2] = {-1, -1};
    size_t nFds = 0;
    if (cmsghdr *p = CMSG_FIRSTHDR(&msg);
        p != nullptr && p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_RIGHTS) {
        nFds = std::min<size_t>((p->cmsg_len - CMSG_LEN(0)) / sizeof(int), 2);
        memcpy(afd, CMSG_DATA(p), nFds * sizeof(int));
    }
    int fdKeep = st.bKeep != 0 && nFds > 0 ? afd[0] : -1;
    int fdBench = st.bBench != 0 && nFds > (size_t)(st.bKeep != 0) ? afd[nFds - 1] : -1;
    // A descriptor the kernel could not give the guardian (too few allowed it, say) is dropped
    // with no reason told: one more descriptor of its own, asked for, tells it.
    if ((msg.msg_flags & MSG_CTRUNC) != 0 || nFds != (size_t)(st.bKeep != 0) + (st.bBench != 0)) {
        int fdProbe = fcntl(kSocketFd, F_DUPFD_CLOEXEC, 0);
        failed(kSocketFd, fdProbe < 0 ? errno : 0);
    }
    // The trace or request first, the bench's request beside it: each where rescue looks.
    Result r = fdKeep >= 0 ? moveTo(fdKeep, kKeepFd) : Result{};
    if (r && fdBench >= 0)
        r = moveTo(fdBench, kBenchFd);
    if (!r)
        failed(kSocketFd, r.iErr); // no room for the descriptors here: nozw refuses to run
    PortPlan stPlan;
    stPlan.ePort = (PortKind)st.iPort;
    stPlan.sName = st.achName;
    stPlan.sDevice = st.achDevice;
    stPlan.uIoAddress = st.uIoAddress;
    stPlan.fdKeep = fdKeep;
    stPlan.stLines = st.stLines;
    stPlan.bControlMask = st.bControlMask;
    stPlan.bControlRest = st.bControlRest;
    stPlan.sOutputs = st.achOutputs;
    stPlan.fdBench = fdBench;
    stPlan.stBenchLines = st.stBenchLines;
    return stPlan;
}

// Whether nozw has gone: its end of the socket closed, by its end or its death. A read that
// fails for a moment says nothing of that.
bool nozwGone() {
    for (;;) {
        char c = 0;
        ssize_t n = read(kSocketFd, &c, 1);
        if (n == 1 && c == kPortAtZero)
            return false;
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0 && errno != EINTR)
            usleep(1000);
    }
}

[[noreturn]] void guardianServe(int fdSocket) {
    settle(fdSocket);
    if (!reply(kSocketFd, kReady))
        _exit(1);
    PortPlan stPlan = adopt();
    if (!reply(kSocketFd, kAdopted))
        _exit(1);

    if (!nozwGone())
        _exit(0); // the port is at 0: nothing to do
    long long llOrigin = pOrigin->load();
    std::string sWhy;
    bool bOk = portRescue(stPlan, llOrigin < 0 ? 0 : clockMonotonicNs() - llOrigin, sWhy);
    // nozw's terminal is not this process's: the system log is where the word goes.
    if (!bOk) {
        logLine(LOG_ERR, trf("guardian: nozw ended without setting the port to 0; %s could not be "
                             "set to 0: %s",
                             stPlan.sName.c_str(), sWhy.c_str()));
        _exit(1);
    }
    logLine(LOG_WARNING, trf("guardian: nozw ended without setting the port to 0; %s set to 0",
                             stPlan.sName.c_str()));
    portHold(stPlan);
    _exit(0);
}

// The inode number of the initial PID namespace, fixed by the kernel (PROC_PID_INIT_INO).
const ino_t kInitialPidNamespace = 0xEFFFFFFCU;

// The link /proc/self/ns/pid itself, not followed, on the kernel's procfs at /proc: nothing
// mounted on the way (openat2 refuses to cross a mount; kernels before 5.6 have no openat2, and
// some seccomp filters forbid it: there the link must at least lie on /proc's own procfs). -1
// with sWhy where it cannot be had, or something else is mounted over it.
int openPidLink(int fdProc, std::string &sWhy) {
    const char *pszMountedOver = tr("something else is mounted over /proc/self/ns/pid");
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    int fd = (int)syscall(SYS_openat2, fdProc, "self/ns/pid", &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = openat(fdProc, "self/ns/pid", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        sWhy =
            errno == EXDEV ? pszMountedOver : std::string("/proc/self/ns/pid: ") + strerror(errno);
        return -1;
    }
    struct stat stProc {
    }, stLink{};
    struct statfs stfs {};
    if (fstatfs(fd, &stfs) != 0 || fstat(fdProc, &stProc) != 0 || fstat(fd, &stLink) != 0) {
        sWhy = std::string("/proc/self/ns/pid: ") + strerror(errno);
        close(fd);
        return -1;
    }
    if (stfs.f_type != PROC_SUPER_MAGIC || stLink.st_dev != stProc.st_dev ||
        !S_ISLNK(stLink.st_mode)) {
        sWhy = pszMountedOver;
        close(fd);
        return -1;
    }
    return fd;
}

// The inode number of this process's PID namespace, by the kernel's own procfs: /proc/self is
// whoever reads it, in whichever namespace the procfs was mounted for, so the link's text names
// this process's namespace, provided that nothing but the kernel made it. A tmpfs on /proc with
// a link of its own would name any namespace it liked. False with sWhy, the reason.
bool pidNamespace(unsigned long long &ullIno, std::string &sWhy) {
    int fdProc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdProc < 0) {
        sWhy = std::string("/proc: ") + strerror(errno);
        return false;
    }
    struct statfs stfs {};
    if (fstatfs(fdProc, &stfs) != 0 || stfs.f_type != PROC_SUPER_MAGIC) {
        sWhy = tr("/proc is not the kernel's proc file system");
        close(fdProc);
        return false;
    }
    int fd = openPidLink(fdProc, sWhy);
    close(fdProc);
    if (fd < 0)
        return false;
    char ach[64] = "";
    ssize_t n = readlinkat(fd, "", ach, sizeof ach - 1);
    if (n < 0)
        sWhy = std::string("/proc/self/ns/pid: ") + strerror(errno);
    close(fd);
    if (n < 0)
        return false;
    ach[n] = '\0';
    int nEnd = 0;
    if (sscanf(ach, "pid:[%llu]%n", &ullIno, &nEnd) != 1 || nEnd != n) {
        sWhy = trf("/proc/self/ns/pid: not a PID namespace: %s", ach);
        return false;
    }
    return true;
}

// What the guardian answered: "" where it was cWhat, else why it could not get that far, by the
// errno of its step that failed.
std::string heard(char cWhat) {
    Reply st{};
    ssize_t n;
    while ((n = recv(fdGuardian, &st, sizeof st, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return strerror(errno);
    if (n == (ssize_t)sizeof st && st.cWhat == cWhat)
        return "";
    if (n == (ssize_t)sizeof st && st.cWhat == kFailed && st.iErr != 0)
        return strerror(st.iErr);
    return n == (ssize_t)sizeof st && st.cWhat == kFailed
               ? tr("it did not get the port's descriptors")
               : tr("it ended without an answer");
}

} // namespace

bool guardianOutlivesNozw(std::string &sWhy, std::string &sDoubt) {
    unsigned long long ullIno = 0;
    std::string sUnknown;
    if (!pidNamespace(ullIno, sUnknown)) {
        sWhy = trf("the PID namespace cannot be told: %s; without it the port's guardian promises "
                   "nothing",
                   sUnknown.c_str());
        sDoubt =
            trf("the PID namespace cannot be told (%s): the port's guardian may not outlive nozw",
                sUnknown.c_str());
        return false;
    }
    if (ullIno != kInitialPidNamespace) {
        sWhy =
            tr("nozw runs in a PID namespace of its own (in a container): when its first "
               "process ends, the kernel ends nozw and the port's guardian alike without setting "
               "the port to 0; run nozw on the machine itself, outside the container");
        sDoubt = tr("nozw runs in a PID namespace of its own (in a container): the port's guardian "
                    "may die with it");
        return false;
    }
    return true;
}

bool guardianStart(std::string &sReason) {
    if (pOrigin == nullptr) {
        void *p = mmap(nullptr, sizeof *pOrigin, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) {
            sReason = strerror(errno);
            return false;
        }
        pOrigin = new (p) std::atomic<long long>(-1);
    }
    pOrigin->store(-1);
    // An ignored SIGCHLD, inherited, would have the kernel reap the guardian unseen, and nozw
    // wait for it in vain and then signal a pid no longer its own.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    // Packets: the plan and its descriptor cross as one, and each word stands alone.
    int afd[2];
    if (sigaction(SIGCHLD, &sa, nullptr) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, afd) != 0) {
        sReason = strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        sReason = strerror(errno);
        close(afd[0]);
        close(afd[1]);
        return false;
    }
    if (pid == 0) {
        close(afd[0]); // nozw's end: held here, it would hide nozw's death
        guardianServe(afd[1]);
    }
    close(afd[1]);
    pidGuardian = pid;
    fdGuardian = afd[0];
    // Until it has its own session, a signal to nozw's job would kill it too.
    sReason = heard(kReady);
    if (!sReason.empty()) {
        guardianRelease();
        return false;
    }
    return true;
}

bool guardianAdopt(const PortPlan &stPlan, std::string &sReason) {
    Wire st{};
    st.iPort = stPlan.ePort;
    st.uIoAddress = stPlan.uIoAddress;
    st.bKeep = stPlan.fdKeep >= 0;
    st.stLines = stPlan.stLines;
    snprintf(st.achName, sizeof st.achName, "%s", stPlan.sName.c_str());
    if (stPlan.sDevice.size() >= sizeof st.achDevice ||
        stPlan.sOutputs.size() >= sizeof st.achOutputs) {
        sReason = strerror(ENAMETOOLONG); // as the kernel calls a path too long for it
        return false;
    }
    memcpy(st.achDevice, stPlan.sDevice.data(), stPlan.sDevice.size());
    st.bControlMask = stPlan.bControlMask;
    st.bControlRest = stPlan.bControlRest;
    memcpy(st.achOutputs, stPlan.sOutputs.data(), stPlan.sOutputs.size());
    st.bBench = stPlan.fdBench >= 0;
    st.stBenchLines = stPlan.stBenchLines;
    iovec iov{&st, sizeof st};
    alignas(cmsghdr) char achControl[CMSG_SPACE(2 * sizeof(int))] = {};
    int afd[2];
    int nFds = 0;
    for (int fd : {stPlan.fdKeep, stPlan.fdBench})
        if (fd >= 0)
            afd[nFds++] = fd;
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (nFds > 0) {
        msg.msg_control = achControl;
        msg.msg_controllen = CMSG_SPACE(nFds * sizeof(int));
        cmsghdr *p = CMSG_FIRSTHDR(&msg);
        p->cmsg_level = SOL_SOCKET;
        p->cmsg_type = SCM_RIGHTS;
        p->cmsg_len = CMSG_LEN(nFds * sizeof(int));
        memcpy(CMSG_DATA(p), afd, nFds * sizeof(int));
    }
    ssize_t n;
    while ((n = sendmsg(fdGuardian, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        sReason = strerror(errno);
        return false;
    }
    // Where it could not take the descriptors (too few allowed it, say), it says why.
    sReason = heard(kAdopted);
    return sReason.empty();
}

void guardianOrigin(long long llMonotonicNs) {
    if (pOrigin != nullptr)
        pOrigin->store(llMonotonicNs);
}

int guardianFd() {
    return fdGuardian;
}

bool guardianGone() {
    if (fdGuardian < 0)
        return false;
    pollfd pfd{fdGuardian, POLLIN, 0};
    int n;
    while ((n = poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

namespace {

// Whether the guardian has been reaped within iMs, a stop signal cutting the wait short. One
// that is no child of nozw's any more has gone too.
bool reaped(int iMs) {
    for (int k = 0;; ++k) {
        pid_t pid = waitpid(pidGuardian, nullptr, WNOHANG);
        if (pid == pidGuardian || (pid < 0 && errno == ECHILD))
            return true;
        if (k >= iMs || stopSignal() != 0)
            return false;
        usleep(1000);
    }
}

} // namespace

bool guardianRelease() {
    if (pidGuardian < 0)
        return true;
    (void)send(fdGuardian, &kPortAtZero, 1, MSG_NOSIGNAL);
    close(fdGuardian);
    fdGuardian = -1;
    // A guardian that is stopped (kill -STOP) cannot go, and one that a frozen cgroup or a
    // debugger holds cannot even be reaped once killed: both waits are bounded, and cut short by
    // a stop signal, which the caller then acts on.
    bool bGone = reaped(kReleaseMs);
    if (!bGone) {
        kill(pidGuardian, SIGKILL); // the port is at 0: it has nothing left to do
        bGone = reaped(stopSignal() != 0 ? 0 : kReleaseMs) || stopSignal() != 0;
    }
    if (bGone)
        pidGuardian = -1;
    return bGone;
}

int guardianPid() {
    return pidGuardian;
}
