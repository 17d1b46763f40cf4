/*
 * Wraps descriptor calls so that reading, writing and closing report failure as an errno in a
 * Result, with interrupted reads and writes retried.
 */
#include "fdio.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

Result writeAll(int fd, const char *p, std::size_t n, int iWaitMs, std::size_t *pnWritten) {
    if (pnWritten != nullptr)
        *pnWritten = 0;
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k > 0) {
            p += k;
            n -= (std::size_t)k;
            if (pnWritten != nullptr)
                *pnWritten += (std::size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k == 0)
            return {EIO}; // nothing taken and no reason given: errno would be a stale one
        // Only a non-blocking descriptor gets past here; a blocking one waits inside write, where
        // iWaitMs has no hold.
        if (errno != EAGAIN)
            return {errno};
        pollfd pfd{fd, POLLOUT, 0};
        // Each wait gets the full iWaitMs again, so a slow reader can stretch the whole call
        // beyond it.
        int iReady = poll(&pfd, 1, iWaitMs);
        if (iReady < 0 && errno == EINTR && iWaitMs < 0) // a bounded wait ends with the signal
            continue;
        if (iReady < 0)
            return {errno};
        if (iReady == 0)
            return {EAGAIN};
    }
    return {};
}

Result readToEnd(int fd, std::string &s, std::size_t nMax) {
    char ach[1 << 16];
    // Text already in s counts, and the last read may overshoot nMax by up to 65536 bytes.
    while (s.size() <= nMax) {
        ssize_t k = read(fd, ach, sizeof ach);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return {errno};
        if (k == 0)
            break;
        s.append(ach, (std::size_t)k);
    }
    return {};
}

Result closeAfter(int fd, Result r) {
    Result rClose = resultOf(close(fd));
    // An earlier failure outranks close's own.
    return r ? rClose : r;
}

int kernelOpen(const char *pszPath, int iFlags) {
    return open(pszPath, iFlags);
}

int kernelIoctl(int fd, unsigned long ulRequest, void *pArg) {
    return ioctl(fd, ulRequest, pArg);
}
