#include "simport.h"

#include "fdio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fdTrace = -1;
bool bBlocks = false;
char achBuf[1 << 16];
size_t nBuf = 0;

bool flush() {
    bool bOk = writeAll(fdTrace, achBuf, nBuf);
    nBuf = 0;
    return bOk;
}

// Formatted by hand: a five-hour train on the virtual clock writes millions of lines. The line
// ends at the end of achLine; returns its start.
char *formatLine(char (&achLine)[32], long long llTimeNs, byte bValue) {
    char *p = achLine + sizeof achLine;
    *--p = '\n';
    *--p = "0123456789abcdef"[bValue & 0x0F];
    *--p = "0123456789abcdef"[bValue >> 4];
    *--p = ' ';
    unsigned long long ull = (unsigned long long)llTimeNs;
    do {
        *--p = (char)('0' + ull % 10);
        ull /= 10;
    } while (ull != 0);
    return p;
}

} // namespace

bool simOpen(const std::string &sPath, bool bBuffered, bool &bBusy, bool &bNoReader) {
    bBusy = false;
    // Without blocking: a FIFO with no reader would hold the open, deaf to every signal.
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    bNoReader = fd < 0 && errno == ENXIO;
    if (fd < 0)
        return false;
    int iFlags = fcntl(fd, F_GETFL);
    if (iFlags < 0 || fcntl(fd, F_SETFL, iFlags & ~O_NONBLOCK) != 0) {
        int iErr = errno;
        close(fd);
        errno = iErr;
        return false;
    }
    // Locked before it is emptied: a second nozw on the same trace must leave the first's alone.
    // Only a file is a trace to keep: /dev/null takes any number of dry runs at once.
    struct stat st {};
    bool bFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (bFile && (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0)) {
        int iErr = errno;
        bBusy = iErr == EWOULDBLOCK;
        close(fd);
        errno = iErr;
        return false;
    }
    fdTrace = fd;
    bBlocks = bBuffered;
    nBuf = 0;
    return true;
}

bool simWrite(long long llTimeNs, byte bValue) {
    char achLine[32];
    char *p = formatLine(achLine, llTimeNs, bValue);
    size_t n = (size_t)(achLine + sizeof achLine - p);
    if (!bBlocks)
        return writeAll(fdTrace, p, n);
    if (nBuf + n > sizeof achBuf && !flush())
        return false;
    memcpy(achBuf + nBuf, p, n);
    nBuf += n;
    return true;
}

bool simClose() {
    bool bOk = closeAfter(fdTrace, flush());
    fdTrace = -1;
    return bOk;
}

int simTraceFd() {
    return fdTrace;
}

bool simAppend(int fd, long long llTimeNs, byte bValue) {
    char achLine[32];
    char *p = formatLine(achLine, llTimeNs, bValue);
    int iFlags = fcntl(fd, F_GETFL);
    if (iFlags < 0 || fcntl(fd, F_SETFL, iFlags | O_NONBLOCK) != 0)
        return false;
    return writeAll(fd, p, (size_t)(achLine + sizeof achLine - p));
}
