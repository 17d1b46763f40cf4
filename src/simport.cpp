#include "simport.h"

#include "fdio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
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

// A line's room: the time's 19 digits at most, a bench output's name and level.
const size_t kLineMax = 128;

// Formatted by hand: a five-hour train on the virtual clock writes millions of lines. The line
// ends at the end of achLine; returns its start. After the time comes the byte in hexadecimal,
// or where pszOutput is given, that name and the level bValue.
char *formatLine(char (&achLine)[kLineMax], long long llTimeNs, byte bValue,
                 const char *pszOutput = nullptr) {
    char *p = achLine + sizeof achLine;
    *--p = '\n';
    if (pszOutput != nullptr) {
        size_t n = std::min(strlen(pszOutput), kLineMax - 24);
        *--p = bValue != 0 ? '1' : '0';
        *--p = ' ';
        p -= n;
        std::copy_n(pszOutput, n, p);
    } else {
        *--p = "0123456789abcdef"[bValue & 0x0F];
        *--p = "0123456789abcdef"[bValue >> 4];
    }
    *--p = ' ';
    // Two digits a step: half the divisions.
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    unsigned long long ull = (unsigned long long)llTimeNs;
    // The virtual clock's edges fall on whole milliseconds.
    if (ull >= 1000000 && ull % 1000000 == 0) {
        p -= 6;
        std::fill_n(p, 6, '0');
        ull /= 1000000;
    }
    for (; ull >= 100; ull /= 100) {
        p -= 2;
        memcpy(p, kPairs + 2 * (ull % 100), 2);
    }
    if (ull >= 10) {
        p -= 2;
        memcpy(p, kPairs + 2 * ull, 2);
    } else {
        *--p = (char)('0' + ull);
    }
    return p;
}

} // namespace

unsigned long long simTraceBytes(unsigned long long ullLines, long long llLastNs, size_t nTail) {
    int nDigits = 1;
    for (unsigned long long ull = (unsigned long long)std::max(llLastNs, 0LL); ull >= 10; ull /= 10)
        ++nDigits;
    unsigned long long ullBytes = 0; // "T BB\n"; saturated: a run that long is refused for it
    unsigned long long ullLine = (unsigned long long)nDigits + nTail + 2;
    return __builtin_mul_overflow(ullLines, ullLine, &ullBytes) ? ULLONG_MAX : ullBytes;
}

bool simOpen(const std::string &sPath, bool bBuffered, unsigned long long ullBytes,
             std::string &sWhy) {
    // Without blocking: a FIFO with no reader would hold the open, deaf to every signal.
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) {
        sWhy = errno == ENXIO ? "у канала трассы нет читателя"
               : errno == ELOOP
                   ? "трасса не открывается через символическую ссылку: укажите сам файл"
                   : strerror(errno);
        return false;
    }
    int iFlags = fcntl(fd, F_GETFL);
    struct stat st {};
    if (iFlags < 0 || fcntl(fd, F_SETFL, iFlags & ~O_NONBLOCK) != 0 || fstat(fd, &st) != 0) {
        sWhy = strerror(errno);
        close(fd);
        return false;
    }
    // In a folder that everyone may write to, a file of another user's is theirs to swap in.
    std::string sDir =
        sPath.find('/') == std::string::npos ? "." : sPath.substr(0, sPath.rfind('/') + 1);
    struct stat stDir {};
    if (stat(sDir.c_str(), &stDir) == 0 && (stDir.st_mode & S_ISVTX) != 0 &&
        st.st_uid != geteuid() && st.st_uid != stDir.st_uid) {
        sWhy = "трасса принадлежит другому пользователю (uid " + std::to_string(st.st_uid) +
               ") в общей папке: она не пишется";
        close(fd);
        return false;
    }
    // Locked before it is emptied: a second nozw on the same trace must leave the first's alone.
    // Only a file is a trace to keep: /dev/null takes any number of dry runs at once.
    bool bFile = S_ISREG(st.st_mode);
    if (bFile && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        sWhy = errno == EWOULDBLOCK ? "трасса занята другой программой nozw" : strerror(errno);
        close(fd);
        return false;
    }
    // Cut off midway the trace would end high; and the guardian's last line must fit too.
    rlimit rl{};
    if (bFile && getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        ullBytes > rl.rlim_cur) {
        sWhy = "трасса до " + std::to_string(ullBytes) +
               " байт не уместится в предел размера "
               "файла (ulimit -f): " +
               std::to_string(rl.rlim_cur) + " байт";
        close(fd);
        return false;
    }
    if (bFile && ftruncate(fd, 0) != 0) {
        sWhy = strerror(errno);
        close(fd);
        return false;
    }
    fdTrace = fd;
    bBlocks = bBuffered;
    nBuf = 0;
    return true;
}

namespace {

bool writeLine(const char *p, size_t n) {
    if (!bBlocks)
        return writeAll(fdTrace, p, n);
    if (nBuf + n > sizeof achBuf && !flush())
        return false;
    memcpy(achBuf + nBuf, p, n);
    nBuf += n;
    return true;
}

bool writeFormatted(long long llTimeNs, byte bValue, const char *pszOutput = nullptr) {
    char achLine[kLineMax];
    char *p = formatLine(achLine, llTimeNs, bValue, pszOutput);
    return writeLine(p, (size_t)(achLine + sizeof achLine - p));
}

} // namespace

bool simWrite(long long llTimeNs, byte bValue) {
    return writeFormatted(llTimeNs, bValue);
}

bool simWriteBench(long long llTimeNs, const std::string &sName, bool bLevel) {
    return writeFormatted(llTimeNs, bLevel ? 1 : 0, sName.c_str());
}

bool simStopPressed(const std::string &sPath, bool bActiveLow) {
    // Opened anew at each look: a file replaced or removed is seen at once. Without blocking: a
    // FIFO without a writer reads as empty, not as a wait.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    char c = 0;
    bool bRead = fd >= 0 && read(fd, &c, 1) == 1;
    if (fd >= 0)
        close(fd);
    if (!bRead || (c != '0' && c != '1'))
        return true;
    return (c == '1') != bActiveLow;
}

bool simClose() {
    bool bOk = closeAfter(fdTrace, flush());
    fdTrace = -1;
    return bOk;
}

int simTraceFd() {
    return fdTrace;
}

bool simAppend(int fd, long long llTimeNs, byte bValue, const char *pszOutput) {
    char achLine[kLineMax];
    char *p = formatLine(achLine, llTimeNs, bValue, pszOutput);
    int iFlags = fcntl(fd, F_GETFL);
    if (iFlags < 0 || fcntl(fd, F_SETFL, iFlags | O_NONBLOCK) != 0)
        return false;
    return writeAll(fd, p, (size_t)(achLine + sizeof achLine - p));
}
