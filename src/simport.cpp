#include "simport.h"

#include "fdio.h"
#include "messages.h"
#include "pathopen.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

int fdTrace = -1;
bool bBlocks = false;
char achBuf[1 << 16];
size_t nBuf = 0;

Result flush() {
    Result r = writeAll(fdTrace, achBuf, nBuf);
    nBuf = 0;
    return r;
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

// The last whole-millisecond time of a data line in decimal, its ASCII digits in one word (the
// first in the lowest byte): the virtual clock's next edge, a few milliseconds on, mostly
// changes the last digit alone, a carry now and then the one before. Held in a register and
// stored whole, never built byte by byte in memory and read back wide, which stalls the store.
struct Millis {
    long long llMs = -1; // none yet
    uint64_t ullDigits = 0;
    int nDigits = 0;
};
Millis stMillis;
const long long kMillisMax = 99999999; // eight digits: 27 hours

// Formats llMs (at most kMillisMax) anew.
[[gnu::noinline]] void millisAnew(Millis &st, long long llMs) {
    uint64_t ull = 0;
    int n = 0;
    // From the last digit up, each pushing those after it a byte higher.
    for (long long ll = llMs; ll > 0 || n == 0; ll /= 10, ++n)
        ull = ull << 8 | (uint64_t)('0' + ll % 10);
    st.ullDigits = ull;
    st.nDigits = n;
}

void millisTo(Millis &st, long long llMs) {
    long long llStep = llMs - st.llMs;
    bool bStepped = st.llMs >= 0 && llStep >= 0 && llStep < 10;
    const int iLast = 8 * (st.nDigits - 1);
    if (bStepped && (int)(st.ullDigits >> iLast & 0xFF) + llStep <= '9') {
        st.ullDigits += (uint64_t)llStep << iLast; // the last digit alone: most edges
        st.llMs = llMs;
        return;
    }
    // A step of less than ten: the last digit, and a carry where it passes 9.
    for (int iShift = iLast, iCarry = (int)llStep; bStepped && iCarry != 0; iShift -= 8) {
        if (iShift < 0) {
            bStepped = false; // a new digit in front
            break;
        }
        int iDigit = (int)(st.ullDigits >> iShift & 0xFF) - '0' + iCarry;
        iCarry = iDigit >= 10 ? 1 : 0;
        st.ullDigits = (st.ullDigits & ~(0xFFULL << iShift)) |
                       (uint64_t)('0' + iDigit - 10 * iCarry) << iShift;
    }
    if (!bStepped)
        millisAnew(st, llMs);
    st.llMs = llMs;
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
        sWhy = errno == ENXIO   ? tr("the trace's pipe has no reader")
               : errno == ELOOP ? tr("a trace is not opened through a symbolic link: name the file "
                                     "itself")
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
    if (stat(sDir.c_str(), &stDir) == 0 && pathOthersFile(stDir, st)) {
        sWhy = trf("the trace belongs to another user (uid %u) in a shared folder: it is not "
                   "written",
                   (unsigned)st.st_uid);
        close(fd);
        return false;
    }
    // Locked before it is emptied: a second nozw on the same trace must leave the first's alone.
    // Only a file is a trace to keep: /dev/null takes any number of dry runs at once.
    bool bFile = S_ISREG(st.st_mode);
    if (bFile && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        sWhy = errno == EWOULDBLOCK ? tr("the trace is held by another nozw") : strerror(errno);
        close(fd);
        return false;
    }
    // Cut off midway the trace would end high; and the guardian's last line must fit too.
    rlimit rl{};
    if (bFile && getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        ullBytes > rl.rlim_cur) {
        sWhy = trf("a trace of up to %llu bytes will not fit the file size limit (ulimit -f): %llu "
                   "bytes",
                   ullBytes, (unsigned long long)rl.rlim_cur);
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
    stMillis = Millis{};
    return true;
}

namespace {

Result writeLine(const char *p, size_t n) {
    if (!bBlocks)
        return writeAll(fdTrace, p, n);
    if (nBuf + n > sizeof achBuf)
        if (Result r = flush(); !r)
            return r;
    memcpy(achBuf + nBuf, p, n);
    nBuf += n;
    return {};
}

Result writeFormatted(long long llTimeNs, byte bValue, const char *pszOutput = nullptr) {
    char achLine[kLineMax];
    char *p = formatLine(achLine, llTimeNs, bValue, pszOutput);
    return writeLine(p, (size_t)(achLine + sizeof achLine - p));
}

} // namespace

Result simWrite(long long llTimeNs, byte bValue) {
    // The virtual clock's lines, millions of them, straight into the block.
    if (!bBlocks || llTimeNs < 1000000 || llTimeNs % 1000000 != 0 ||
        llTimeNs / 1000000 > kMillisMax)
        return writeFormatted(llTimeNs, bValue);
    if (nBuf + kLineMax > sizeof achBuf)
        if (Result r = flush(); !r)
            return r;
    millisTo(stMillis, llTimeNs / 1000000);
    char *p = achBuf + nBuf;
    // Whole words: the block has the room, and what runs past the line is written over next.
    uint64_t ullInOrder = std::endian::native == std::endian::little
                              ? stMillis.ullDigits
                              : __builtin_bswap64(stMillis.ullDigits);
    memcpy(p, &ullInOrder, 8);
    p += stMillis.nDigits;
    memcpy(p, "000000 ", 8);
    p[7] = "0123456789abcdef"[bValue >> 4];
    p[8] = "0123456789abcdef"[bValue & 0x0F];
    p[9] = '\n';
    nBuf = (size_t)(p + 10 - achBuf);
    return {};
}

Result simWriteBench(long long llTimeNs, const std::string &sName, bool bLevel) {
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

namespace {

int fdWatch = -1;     // the stop input's inotify instance
std::string sWatched; // its path
std::string sFolder;  // and folder

// What may change the file's level: in the folder, the file's name coming, going or changing
// hands, a mode, and the folder's own end; on the file, its writes and mode. Not the folder's
// writes: a trace beside the stop input would wake the train at every edge.
const uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
const uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// File systems whose files change without an event here: remote ones, FUSE, the kernel's own.
bool eventless(const std::string &sDir) {
    struct statfs st {};
    if (statfs(sDir.c_str(), &st) != 0)
        return true;
    switch ((unsigned long)st.f_type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case CEPH_SUPER_MAGIC:
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// The watches on the folder and on the file as the path now reaches it; false where the
// folder's cannot be set. The file's may fail: then it is not there, and the folder tells when
// it comes.
bool watchPath() {
    if (inotify_add_watch(fdWatch, sFolder.c_str(), kFolderEvents) < 0)
        return false;
    (void)inotify_add_watch(fdWatch, sWatched.c_str(), kFileEvents);
    return true;
}

void unwatch() {
    if (fdWatch >= 0)
        close(fdWatch);
    fdWatch = -1;
}

} // namespace

bool simStopWatch(const std::string &sPath) {
    unwatch();
    size_t n = sPath.rfind('/');
    sWatched = sPath;
    sFolder = n == std::string::npos ? "." : n == 0 ? "/" : sPath.substr(0, n);
    struct stat st {};
    if (eventless(sFolder) || (stat(sPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return false;
    fdWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fdWatch >= 0 && !watchPath())
        unwatch();
    return fdWatch >= 0;
}

int simStopFd() {
    return fdWatch;
}

void simStopTake() {
    alignas(inotify_event) char ach[4096];
    bool bAnew = false; // the folder's watch ended, or the file's name changed hands
    for (ssize_t n; fdWatch >= 0 && (n = read(fdWatch, ach, sizeof ach)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // EAGAIN: all taken
        for (ssize_t k = 0; k < n;) {
            const auto *p = (const inotify_event *)(ach + k);
            bool bOurs = p->len > 0 && sWatched.compare(sWatched.size() - strlen(p->name),
                                                        std::string::npos, p->name) == 0;
            bAnew = bAnew || (p->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0 ||
                    (bOurs && (p->mask & (IN_CREATE | IN_MOVED_TO)) != 0);
            k += (ssize_t)(sizeof(inotify_event) + p->len);
        }
    }
    // Set again before the look that follows, so that nothing between them goes unseen.
    if (bAnew && fdWatch >= 0 && !watchPath())
        unwatch();
}

Result simClose() {
    unwatch();
    Result r = closeAfter(fdTrace, flush());
    fdTrace = -1;
    return r;
}

int simTraceFd() {
    return fdTrace;
}

Result simAppend(int fd, long long llTimeNs, byte bValue, const char *pszOutput) {
    char achLine[kLineMax];
    char *p = formatLine(achLine, llTimeNs, bValue, pszOutput);
    int iFlags = fcntl(fd, F_GETFL);
    if (iFlags < 0 || fcntl(fd, F_SETFL, iFlags | O_NONBLOCK) != 0)
        return {errno};
    return writeAll(fd, p, (size_t)(achLine + sizeof achLine - p));
}
