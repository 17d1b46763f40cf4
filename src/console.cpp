#include "console.h"

#include "fdio.h"
#include "messages.h"
#include "realtime.h"
#include "settings.h"
#include "stop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A character set a text leaves in: UTF-8 as the texts are written, the locale's own through
// iconv, or CP866 from the program's own table (no converter needed).
enum CharSet { SET_UTF8, SET_LOCALE, SET_CP866 };

// How a stream gets its texts: the set, and whether each line feed leaves as CR LF.
struct Form {
    CharSet eSet = SET_UTF8;
    bool bCrLf = false;
};

bool bStdoutClosed = false; // at start: the texts have nowhere to go
int fdErrTerminal = -1;     // standard error, where a terminal, opened anew without blocking
bool bSameTerminal = false; // standard output is that terminal too
// The status line's erase, not yet taken by the terminal: owed by the status thread, paid by
// whichever text reaches the terminal next.
std::atomic<bool> bEraseOwed{false};
const char kErase[] = "\r\033[K";
iconv_t cdLocale = (iconv_t)-1; // UTF-8 to the locale's set, where that is not UTF-8
Form stProgram;                 // the program's own texts, on standard output
Form stOurs;                    // the help and the version
Form stErr;                     // the diagnostics on standard error
Form stTerminal;                // whatever goes to a terminal: the status line
std::string sPrefix;            // before each of the program's texts: a programme's file and line

// Every letter the texts use, to learn whether the locale's character set holds Cyrillic.
const char kProbe[] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";

// The bytes of one character in the locale's set, or "" where it has none.
std::string inLocale(const char *p, size_t n) {
    char ach[16];
    char *pIn = const_cast<char *>(p), *pOut = ach;
    size_t nIn = n, nOut = sizeof ach;
    iconv(cdLocale, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cdLocale, &pIn, &nIn, &pOut, &nOut) == (size_t)-1 ||
        iconv(cdLocale, nullptr, nullptr, &pOut, &nOut) == (size_t)-1)
        return "";
    return std::string(ach, sizeof ach - nOut);
}

// What stands for a character that a set lacks: its nearest ASCII.
const char *standIn(long lCode) {
    return lCode == U'«' || lCode == U'»' ? "\"" : lCode == U'–' || lCode == U'—' ? "-" : "?";
}

// The CP866 bytes of the two-byte UTF-8 characters, by their code point (up to U+07FF), 0 where
// CP866 has none: the letters are found without a search.
struct Cp866Pairs {
    unsigned char ach[0x800] = {};
    constexpr Cp866Pairs() {
        for (int k = 0x80; k < 0x800; ++k)
            ach[k] = (unsigned char)std::max(cp866Byte((char32_t)k), 0);
    }
};
constexpr Cp866Pairs kCp866Pairs;

// The CP866 byte of a code point, or -1.
int cp866Of(long lCode) {
    if (lCode >= 0x80 && lCode < 0x800)
        return kCp866Pairs.ach[lCode] != 0 ? kCp866Pairs.ach[lCode] : -1;
    return cp866Byte((char32_t)lCode);
}

// The one way a UTF-8 text reaches a set, appended to sOut in one pass: character by character,
// and what the set lacks becomes its nearest ASCII (« » a double quote, – — a hyphen, anything
// else ?); each line feed a CR LF where bCrLf (text mode, as the program's own console had it).
// To UTF-8 or CP866 no character grows but the line feed: those are written in place, into room
// made once; the locale's set goes through iconv a character at a time.
void convertInto(std::string &sOut, const char *p, size_t n, CharSet eSet, bool bCrLf) {
    size_t nStart = sOut.size();
    if (eSet == SET_LOCALE) {
        for (size_t k = 0, nLen = 0; k < n; k += nLen) {
            long lCode = utf8At(p, n, k, nLen);
            if (bCrLf && lCode == '\n') {
                sOut += "\r\n";
            } else if (lCode >= 0 && lCode < 0x80) {
                sOut += (char)lCode;
            } else {
                std::string sChar = lCode >= 0 ? inLocale(p + k, nLen) : "";
                sOut += sChar.empty() ? standIn(lCode) : sChar;
            }
        }
        return;
    }
    sOut.resize(nStart + (bCrLf ? 2 * n : n)); // a line feed becomes two bytes at most
    auto *pOut = (unsigned char *)sOut.data() + nStart;
    const auto *pIn = (const unsigned char *)p, *pEnd = pIn + n;
    while (pIn < pEnd) {
        unsigned c = *pIn;
        if (c < 0x80 || eSet == SET_UTF8) {
            if (c == '\n' && bCrLf)
                *pOut++ = '\r';
            *pOut++ = (unsigned char)c;
            ++pIn;
        } else if ((c & 0xE0) == 0xC0 && pIn + 1 < pEnd && (pIn[1] & 0xC0) == 0x80) {
            // Two bytes, as every letter of the texts: decoded here, not through utf8At.
            unsigned uCode = (c & 0x1F) << 6 | (pIn[1] & 0x3F);
            unsigned uByte = uCode < 0x80 ? uCode : kCp866Pairs.ach[uCode];
            *pOut++ = uByte != 0 || uCode == 0 ? (unsigned char)uByte
                                               : (unsigned char)standIn((long)uCode)[0];
            pIn += 2;
        } else {
            size_t nLen = 0;
            long lCode = utf8At(p, n, (size_t)(pIn - (const unsigned char *)p), nLen);
            int iByte = lCode >= 0 ? cp866Of(lCode) : -1;
            *pOut++ = (unsigned char)(iByte >= 0 ? (char)iByte : standIn(lCode)[0]);
            pIn += nLen;
        }
    }
    sOut.resize((size_t)((char *)pOut - sOut.data()));
}

std::string convert(const std::string &sUtf8, CharSet eSet) {
    if (eSet == SET_UTF8)
        return sUtf8;
    std::string sOut;
    convertInto(sOut, sUtf8.data(), sUtf8.size(), eSet, false);
    return sOut;
}

// Text mode alone, for a text already in its set.
std::string textMode(const std::string &sText) {
    std::string sOut;
    convertInto(sOut, sText.data(), sText.size(), SET_UTF8, true);
    return sOut;
}

std::string formed(const std::string &sUtf8, const Form &st) {
    if (st.eSet == SET_UTF8 && !st.bCrLf)
        return sUtf8;
    std::string sOut;
    convertInto(sOut, sUtf8.data(), sUtf8.size(), st.eSet, st.bCrLf);
    return sOut;
}

enum Stream { STREAM_OUT, STREAM_ERR };

// Writes a text, already in its form, to its stream: the failure where standard output did not
// take it. Standard error's failures are not looked at: nowhere is left to report them. A
// stopped terminal holds a diagnostic a second at most: an ending run must end.
Result writeNow(Stream eStream, std::string s) {
    if (eStream == STREAM_ERR) {
        if (fdErrTerminal >= 0 && bEraseOwed.exchange(false))
            s = kErase + s;
        if (fdErrTerminal >= 0)
            (void)writeAll(fdErrTerminal, s.data(), s.size(), 1000);
        else
            (void)writeAll(STDERR_FILENO, s.data(), s.size());
        return {};
    }
    if (bStdoutClosed)
        return {EBADF};
    if (bSameTerminal && bEraseOwed.exchange(false)) // first, as the terminal takes them in order
        s = kErase + s;
    return writeAll(STDOUT_FILENO, s.data(), s.size());
}

// While the port is open, texts wait here for a thread of their own, so that no stream can hold
// up the train: a stopped terminal, a full pipe, a slow disk. Bounded: what does not fit is
// dropped and counted. Never freed, so that a writer still held in a write as the process ends
// touches nothing destroyed.
struct Held {
    std::deque<std::pair<Stream, std::string>> dqTexts;
    size_t nBytes = 0;
    unsigned long long ullDropped = 0;
    bool bStop = false;
    bool bWriting = false; // a text taken from the queue is on its way out
};
const size_t kHeldBytesMax = 64 * 1024UL;
const size_t kWriterStack = 64 * 1024UL; // locked memory, under the default limit's 8 MiB
Held *pHeld = nullptr;
bool bHolding = false;
pthread_t threadWriter;
pthread_mutex_t mutexHeld = PTHREAD_MUTEX_INITIALIZER; // static: no destruction at exit
pthread_cond_t condTexts = PTHREAD_COND_INITIALIZER;
pthread_cond_t condDrained = PTHREAD_COND_INITIALIZER;
std::atomic<int> iOutFailed{0}; // errno of standard output's failure while held, or 0

void *writer(void *) {
    pthread_mutex_lock(&mutexHeld);
    for (;;) {
        while (pHeld->dqTexts.empty() && !pHeld->bStop)
            pthread_cond_wait(&condTexts, &mutexHeld);
        if (pHeld->dqTexts.empty())
            break;
        std::pair<Stream, std::string> stText = std::move(pHeld->dqTexts.front());
        pHeld->dqTexts.pop_front();
        pHeld->nBytes -= stText.second.size();
        pHeld->bWriting = true;
        pthread_mutex_unlock(&mutexHeld);
        // A standard output that has failed once takes nothing more: its reader has gone.
        if (stText.first == STREAM_ERR || iOutFailed == 0)
            if (Result r = writeNow(stText.first, std::move(stText.second)); !r)
                iOutFailed = r.iErr;
        pthread_mutex_lock(&mutexHeld);
        pHeld->bWriting = false;
        pthread_cond_broadcast(&condDrained);
    }
    pthread_mutex_unlock(&mutexHeld);
    return nullptr;
}

// A text on its way: queued while the port is open, written at once otherwise.
void send(Stream eStream, std::string s) {
    if (bHolding) {
        pthread_mutex_lock(&mutexHeld);
        if (pHeld->nBytes + s.size() > kHeldBytesMax) {
            ++pHeld->ullDropped;
        } else {
            pHeld->nBytes += s.size();
            pHeld->dqTexts.emplace_back(eStream, std::move(s));
            pthread_cond_signal(&condTexts);
        }
        pthread_mutex_unlock(&mutexHeld);
        return;
    }
    if (Result r = writeNow(eStream, std::move(s)); !r) {
        conError(tr("standard output: %s"), strerror(r.iErr));
        exit(-1);
    }
}

bool bSilent = false; // conSilence

// Writes a text, already in its form, to standard output.
void emit(std::string sOut) {
    if (!bSilent)
        send(STREAM_OUT, std::move(sOut));
}

// The program's own text as its form on standard output has it: the exact CP866 bytes that the
// compiler made, or the text in another set.
std::string programText(const Text &stText) {
    return stProgram.eSet == SET_CP866 ? stText.pszCp866 : stText.pszUtf8;
}

std::string programFormed(const std::string &sText) {
    std::string s = stProgram.eSet == SET_CP866 ? sText : convert(sText, stProgram.eSet);
    return stProgram.bCrLf ? textMode(s) : s;
}

// Descriptors 0 to 2 open, so that no port or trace opened later can take their numbers.
void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        if (fd == STDOUT_FILENO)
            bStdoutClosed = true;
        int fdNull = open("/dev/null", O_RDWR); // the lowest free number: this one
        if (fdNull > fd) {
            dup2(fdNull, fd);
            close(fdNull);
        }
    }
}

// The locale's character set: UTF-8 where it is, or where it has no Cyrillic (the C locale,
// whose texts a modern terminal reads as UTF-8 all the same).
CharSet localeSet() {
    const char *pszSet = nl_langinfo(CODESET);
    if (strcmp(pszSet, "UTF-8") == 0)
        return SET_UTF8;
    iconv_t cd = iconv_open(pszSet, "UTF-8");
    if (cd == (iconv_t)-1)
        return SET_UTF8;
    cdLocale = cd;
    for (size_t k = 0, nLen = 0; k + 1 < sizeof kProbe; k += nLen) {
        utf8At(kProbe, sizeof kProbe - 1, k, nLen);
        if (inLocale(kProbe + k, nLen).empty()) {
            iconv_close(cd);
            cdLocale = (iconv_t)-1;
            return SET_UTF8;
        }
    }
    return SET_LOCALE;
}

} // namespace

void conInit() {
    ensureStandardDescriptors();
    // A reader that has gone is a failed write like any other, reported and ended with 255,
    // not a silent death by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A file description of its own, so that not blocking is no concern of the shell's.
    if (isatty(STDERR_FILENO) == 1)
        fdErrTerminal = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The character set, and the system's error texts in the operator's language where the
    // system has them, in UTF-8 like every text here until it leaves.
    setlocale(LC_CTYPE, "");
    setlocale(LC_MESSAGES, "");
    bind_textdomain_codeset("libc", "UTF-8");
    messagesInit();
    bool bStdoutTerminal = isatty(STDOUT_FILENO) == 1;
    struct stat stOut {
    }, stErrFile{};
    bool bBothStat = fstat(STDOUT_FILENO, &stOut) == 0 && fstat(STDERR_FILENO, &stErrFile) == 0;
    bSameTerminal =
        bStdoutTerminal && fdErrTerminal >= 0 && bBothStat && stOut.st_rdev == stErrFile.st_rdev;
    // "2>&1" to a file or a pipe: one log, so one encoding and one kind of line end.
    bool bErrLikeOut = !bStdoutTerminal && isatty(STDERR_FILENO) != 1 && bBothStat &&
                       stOut.st_dev == stErrFile.st_dev && stOut.st_ino == stErrFile.st_ino;

    const Form stLocale{localeSet(), false};
    const Form stCp866{SET_CP866, true};
    stTerminal = stLocale;
    const char *pszConsole = settingsValue("NOZW_CONSOLE"); // checked with the other settings
    if (pszConsole != nullptr && strcmp(pszConsole, "locale") == 0) {
        // Every stream in the locale's set, each line ending in a line feed.
        stProgram = stOurs = stErr = stLocale;
    } else if (pszConsole != nullptr && strcmp(pszConsole, "cp866") == 0) {
        // The original program's console, byte for byte, on every stream.
        stProgram = stOurs = stErr = stCp866;
    } else {
        // The program's texts as it wrote them, where a file or a pipe keeps them; a terminal
        // shows them in its own set. The help and the diagnostics are for reading here and now,
        // but a "2>&1" log keeps one encoding.
        stProgram = bStdoutTerminal ? stLocale : stCp866;
        stOurs = stLocale;
        stErr = bErrLikeOut ? stCp866 : stLocale;
    }
}

void conPrintf(Text stText, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, stText);
    int n = vsnprintf(achBuf, sizeof achBuf, programText(stText).c_str(), ap);
    va_end(ap);
    emit(formed(sPrefix, stProgram) +
         programFormed(std::string(achBuf, n < 0 ? 0 : std::min((size_t)n, sizeof achBuf - 1))));
}

void conWrite(const Text &stText) {
    emit(formed(sPrefix, stProgram) + programFormed(programText(stText)));
}

void conSilence(bool bSilentNow) {
    bSilent = bSilentNow;
}

void conPrefix(const std::string &sUtf8) {
    sPrefix = sUtf8;
}

void conText(const char *pszUtf8Format, ...) {
    // Formatted once where it fits a line's room, as nearly every text does.
    char achBuf[1024];
    va_list ap;
    va_start(ap, pszUtf8Format);
    int n = vsnprintf(achBuf, sizeof achBuf, pszUtf8Format, ap);
    va_end(ap);
    std::string s = sPrefix;
    if (n >= 0 && (size_t)n < sizeof achBuf) {
        s.append(achBuf, (size_t)n);
    } else {
        std::string sLong((size_t)std::max(n, 0) + 1, '\0');
        va_start(ap, pszUtf8Format);
        vsnprintf(sLong.data(), sLong.size(), pszUtf8Format, ap);
        va_end(ap);
        s.append(sLong.data(), (size_t)std::max(n, 0));
    }
    emit(formed(s, stProgram));
}

void conTextWhole(const std::string &sUtf8) {
    emit(formed(sPrefix + sUtf8, stProgram));
}

void conWriteOurs(const char *pszUtf8) {
    emit(formed(pszUtf8, stOurs));
}

bool conWriteStatus(const char *p, size_t n) {
    return fdErrTerminal >= 0 && (bool)writeAll(fdErrTerminal, p, n, 0);
}

void conEraseStatus(bool bLast) {
    if (fdErrTerminal < 0)
        return;
    // A terminal stopped by Ctrl-S takes nothing: the erase is owed to whatever it takes next,
    // the closing text on the same terminal included. The last one, where nothing else is to
    // come there, waits for it a second at most, as a diagnostic does.
    int iWaitMs = bLast && !bSameTerminal ? 1000 : 0;
    bEraseOwed = !writeAll(fdErrTerminal, kErase, sizeof kErase - 1, iWaitMs);
}

bool conTerminalIsUtf8() {
    return stTerminal.eSet == SET_UTF8;
}

std::string conForTerminal(const char *pszUtf8) {
    return convert(pszUtf8, stTerminal.eSet);
}

void conError(const char *pszUtf8Format, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, pszUtf8Format);
    vsnprintf(achBuf, sizeof achBuf, pszUtf8Format, ap);
    va_end(ap);
    send(STREAM_ERR, formed("nozw: " + std::string(achBuf) + "\n", stErr));
}

bool conHold(std::string &sWhy) {
    if (pHeld == nullptr)
        pHeld = new Held;
    pHeld->bStop = false;
    iOutFailed = 0;
    // At ordinary priority, off the train's CPUs, with every signal left to the train.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param sp{};
    pthread_attr_setschedparam(&attr, &sp);
    // Where the platform's least stack is more (arm64's 128 KiB), that: a refused size would
    // leave the default 8 MiB, more than Debian's memory-lock limit lets be locked.
    int iErr = pthread_attr_setstacksize(&attr, std::max<size_t>(kWriterStack, PTHREAD_STACK_MIN));
    cpu_set_t set;
    if (realtimeHelperCpus(set))
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    sigset_t stBefore;
    bool bMasked =
        iErr == 0 && (iErr = pthread_sigmask(SIG_BLOCK, stopAllSignals(), &stBefore)) == 0;
    if (bMasked) {
        iErr = pthread_create(&threadWriter, &attr, writer, nullptr);
        pthread_sigmask(SIG_SETMASK, &stBefore, nullptr);
    }
    pthread_attr_destroy(&attr);
    bHolding = iErr == 0;
    if (!bHolding)
        sWhy = trf("the texts' writer thread did not start: %s: while the port is open, a stopped "
                   "terminal or a full pipe will hold up the pulses",
                   strerror(iErr));
    return bHolding;
}

int conRelease(int iWaitMs) {
    if (!bHolding)
        return 0;
    timespec tsUntil{};
    clock_gettime(CLOCK_REALTIME, &tsUntil);
    tsUntil.tv_sec += iWaitMs / 1000;
    tsUntil.tv_nsec += (long)(iWaitMs % 1000) * 1000000L;
    if (tsUntil.tv_nsec >= 1000000000L) {
        tsUntil.tv_sec += 1;
        tsUntil.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&mutexHeld);
    pHeld->bStop = true;
    pthread_cond_signal(&condTexts);
    bool bDrained = true;
    while (bDrained && (!pHeld->dqTexts.empty() || pHeld->bWriting))
        bDrained = (iWaitMs < 0 ? pthread_cond_wait(&condDrained, &mutexHeld)
                                : pthread_cond_timedwait(&condDrained, &mutexHeld, &tsUntil)) == 0;
    // What a stream did not take in time is given up: the run's end must be told.
    unsigned long long ullDropped =
        pHeld->ullDropped + pHeld->dqTexts.size() + (pHeld->bWriting ? 1 : 0);
    pHeld->dqTexts.clear();
    pHeld->nBytes = 0;
    pHeld->ullDropped = 0;
    pthread_mutex_unlock(&mutexHeld);
    if (bDrained)
        pthread_join(threadWriter, nullptr);
    else
        pthread_detach(threadWriter); // held in a write; it ends with the process
    bHolding = false;
    if (ullDropped > 0)
        conError(tr("standard output took no texts while the pulses ran: texts not written: %llu"),
                 ullDropped);
    return iOutFailed;
}

int conHeldFailure() {
    return iOutFailed.load(std::memory_order_relaxed);
}
