#include "handover.h"
#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string sRun = "/run";
const char kAsk = 'T';              // from the asker, once every guardian is reached: let go
const long long kDeadlineMs = 1000; // the whole take-over; a guardian's wait for the ask too

long long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

uid_t overflowUid() {
    unsigned u = 65534;
    if (FILE *p = fopen("/proc/sys/kernel/overflowuid", "re")) {
        if (fscanf(p, "%u", &u) != 1)
            u = 65534;
        fclose(p);
    }
    return (uid_t)u;
}

std::string folderOf(uid_t uid) {
    return uid == 0 ? sRun + "/nozw" : sRun + "/user/" + std::to_string(uid) + "/nozw";
}

// This user's folder, made where need be: a folder of its own, entered by nobody else. Its parent
// must be the user's (or root's) already; nozw makes nothing where another user could.
bool ownFolder(std::string &sDir) {
    uid_t uid = geteuid();
    sDir = folderOf(uid);
    std::string sParent = sDir.substr(0, sDir.rfind('/'));
    struct stat st {};
    if (lstat(sParent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    if (mkdir(sDir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return lstat(sDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

sockaddr_un addressOf(const std::string &sDir, unsigned long long ullChip, unsigned uOffset,
                      std::string &sPath) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    sPath = sDir + "/gpio-" + std::to_string(ullChip) + "-" + std::to_string(uOffset);
    if (sPath.size() < sizeof sa.sun_path)
        memcpy(sa.sun_path, sPath.data(), sPath.size());
    return sa;
}

bool peerTrusted(int fd) {
    ucred cred{};
    socklen_t nCred = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nCred) == 0 &&
           handoverTrusts(cred.uid, geteuid(), overflowUid());
}

// Whether the asker on fd asks within the deadline.
bool asked(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    for (long long llEnd = nowMs() + kDeadlineMs, llLeft; (llLeft = llEnd - nowMs()) > 0;) {
        int n = poll(&pfd, 1, (int)llLeft);
        if (n < 0 && errno == EINTR)
            continue;
        char c = 0;
        return n > 0 && read(fd, &c, 1) == 1 && c == kAsk;
    }
    return false;
}

// Connects to the guardian listening at sPath without waiting for it, and only to one that runs
// as this user or root: -1 otherwise, or where a signal came while its backlog was full.
int reach(const std::string &sPath, const sockaddr_un &sa, long long llEnd) {
    if (sPath.size() >= sizeof sa.sun_path)
        return -1;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, (const sockaddr *)&sa, sizeof sa) == 0 && peerTrusted(fd))
            return fd;
        bool bFull = errno == EAGAIN; // its backlog, for now
        close(fd);
        if (!bFull || nowMs() >= llEnd)
            return -1;
        if (poll(nullptr, 0, 10) < 0 && errno == EINTR)
            return -1;
    }
}

} // namespace

void handoverUseRunDir(const std::string &sRunDir) {
    sRun = sRunDir;
}

bool handoverTrusts(uid_t uPeer, uid_t uSelf, uid_t uOverflow) {
    // Every peer that a user namespace cannot map reads as the overflow uid: it may be anyone.
    return uPeer != uOverflow && (uPeer == uSelf || uPeer == 0);
}

bool handoverHold(const HeldLine *aLines, int nLines, void (*pfnRelease)(void *), void *pArg) {
    pollfd apfd[kHeldLinesMax];
    std::string asPath[kHeldLinesMax];
    std::string sDir;
    bool bFolder = ownFolder(sDir);
    int nListening = 0;
    nLines = std::min(nLines, kHeldLinesMax);
    for (int m = 0; m < nLines; ++m) {
        apfd[m] = {-1, POLLIN, 0};
        sockaddr_un sa = addressOf(sDir, aLines[m].ullChip, aLines[m].uOffset, asPath[m]);
        if (!bFolder || asPath[m].size() >= sizeof sa.sun_path)
            continue;
        unlink(asPath[m].c_str()); // a dead guardian's: only this user can have put it there
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof sa) == 0 &&
            chmod(asPath[m].c_str(), 0600) == 0 && listen(fd, 8) == 0) {
            apfd[m].fd = fd;
            ++nListening;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    bool bAsked = false;
    while (nListening > 0 && !bAsked) {
        if (poll(apfd, (nfds_t)nLines, -1) < 0) {
            if (errno == EINTR)
                continue;
            break; // no more asking
        }
        for (int m = 0; m < nLines && !bAsked; ++m) {
            if (apfd[m].fd < 0 || apfd[m].revents == 0)
                continue;
            int fdNew = accept4(apfd[m].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fdNew < 0)
                continue;
            bAsked = peerTrusted(fdNew) && asked(fdNew);
            if (bAsked)
                pfnRelease(pArg); // released before the asker hears that it may take them
            close(fdNew);
        }
    }
    for (int m = 0; m < nLines; ++m)
        if (apfd[m].fd >= 0) {
            close(apfd[m].fd);
            unlink(asPath[m].c_str());
        }
    return bAsked;
}

bool handoverTake(unsigned long long ullChip, const unsigned *auOffsets, int nLines,
                  std::string &sWhy, unsigned &uRefused) {
    sWhy.clear();
    const long long llEnd = nowMs() + kDeadlineMs;
    std::string sDir = folderOf(geteuid());
    pollfd apfd[8];
    int nReached = 0;
    bool bOk = true;
    // Every guardian reached before any is asked: one that cannot be leaves them all holding.
    for (int m = 0; m < nLines && m < 8 && bOk; ++m) {
        std::string sPath;
        sockaddr_un sa = addressOf(sDir, ullChip, auOffsets[m], sPath);
        int fd = reach(sPath, sa, llEnd);
        if (fd >= 0) {
            apfd[nReached++] = {fd, POLLIN, 0};
            continue;
        }
        // Cut short by a signal, the caller acts on the signal, not on the line.
        uRefused = auOffsets[m];
        bOk = false;
    }
    int nLeft = 0;
    for (int m = 0; bOk && m < nReached; ++m)
        if (send(apfd[m].fd, &kAsk, 1, MSG_NOSIGNAL) == 1) {
            ++nLeft;
        } else { // gone already, having let go for another line
            close(apfd[m].fd);
            apfd[m].fd = -1;
        }
    // Asked, a guardian lets go and then hangs up, on every line of its own; a signal from here
    // on is acted on once the new request holds the lines.
    while (bOk && nLeft > 0) {
        long long llLeft = llEnd - nowMs();
        int n = llLeft > 0 ? poll(apfd, (nfds_t)nReached, (int)llLeft) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sWhy = tr("the guardian of a nozw that died did not let its lines go within a second");
            bOk = false;
            break;
        }
        for (int m = 0; m < nReached; ++m) {
            char c;
            if (apfd[m].fd < 0 || apfd[m].revents == 0 || read(apfd[m].fd, &c, 1) > 0)
                continue;
            close(apfd[m].fd); // its end, or a reset: that guardian has let go
            apfd[m].fd = -1;
            --nLeft;
        }
    }
    for (int m = 0; m < nReached; ++m)
        if (apfd[m].fd >= 0)
            close(apfd[m].fd);
    return bOk;
}
