#include "console.h"

#include "fdio.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool bStdoutTerminal = false;
bool bStdoutClosed = false; // at start: the texts have nowhere to go
bool bErrLikeOut = false;   // standard error is standard output's file: one encoding there
int fdErrTerminal = -1;     // standard error, where a terminal, opened anew without blocking
bool bSameTerminal = false; // standard output is that terminal too
bool bEraseOwed = false;    // the status line's erase, not yet taken by the terminal
const char kErase[] = "\r\033[K";
iconv_t cdTerminal = (iconv_t)-1; // UTF-8 to the terminal's set; -1 where UTF-8 is written as is

// Every letter the texts use, to learn whether the locale's character set holds Cyrillic.
const char kProbe[] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";

bool convert(iconv_t cd, const std::string &sIn, std::string &sOut) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    sOut.assign(sIn.size() * 4 + 16, '\0');
    char *pIn = const_cast<char *>(sIn.data());
    size_t nIn = sIn.size();
    char *pOut = sOut.data();
    size_t nOut = sOut.size();
    if (iconv(cd, &pIn, &nIn, &pOut, &nOut) == (size_t)-1 ||
        iconv(cd, nullptr, nullptr, &pOut, &nOut) == (size_t)-1)
        return false;
    sOut.resize(sOut.size() - nOut);
    return true;
}

// The UTF-8 text in the terminal's character set; UTF-8 itself where it cannot be converted.
std::string forTerminal(const std::string &sUtf8) {
    std::string sOut;
    if (cdTerminal != (iconv_t)-1 && convert(cdTerminal, sUtf8, sOut))
        return sOut;
    return sUtf8;
}

// Text mode, as the program's own console had it: each line feed leaves as CR LF.
std::string textMode(const std::string &sText) {
    std::string sOut;
    for (char c : sText) {
        if (c == '\n')
            sOut += '\r';
        sOut += c;
    }
    return sOut;
}

// A UTF-8 diagnostic in CP866, for a log that standard output fills with CP866: the few
// characters CP866 lacks become their nearest ASCII.
std::string cp866FromUtf8(const std::string &sUtf8) {
    std::string sOut;
    for (size_t k = 0, nLen = 0; k < sUtf8.size(); k += nLen) {
        long lCode = utf8At(sUtf8.data(), sUtf8.size(), k, nLen);
        int iByte = lCode < 0 ? -1 : cp866Byte((char32_t)lCode);
        if (iByte >= 0)
            sOut += (char)iByte;
        else if (lCode == U'«' || lCode == U'»')
            sOut += '"';
        else if (lCode == U'–' || lCode == U'—')
            sOut += '-';
        else
            sOut += '?';
    }
    return sOut;
}

// Writes a text already in the CP866 or the UTF-8 form that suits standard output.
void emit(const std::string &sText) {
    if (bStdoutClosed) {
        conError("стандартный вывод: %s", strerror(EBADF));
        exit(-1);
    }
    std::string sOut = bStdoutTerminal ? forTerminal(sText) : textMode(sText);
    if (bEraseOwed && bSameTerminal) { // first, as the terminal takes them in order
        sOut = kErase + sOut;
        bEraseOwed = false;
    }
    if (!writeAll(STDOUT_FILENO, sOut.data(), sOut.size())) {
        int iErr = errno;
        conError("стандартный вывод: %s", strerror(iErr));
        exit(-1);
    }
}

const char *form(const Text &stText) {
    return bStdoutTerminal ? stText.pszUtf8 : stText.pszCp866;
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

} // namespace

void conInit() {
    ensureStandardDescriptors();
    // A reader that has gone is a failed write like any other, reported and ended with 255,
    // not a silent death by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A file description of its own, so that not blocking is no concern of the shell's.
    if (isatty(STDERR_FILENO) == 1)
        fdErrTerminal = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only the character set: system error texts stay in plain ASCII, whatever the locale.
    setlocale(LC_CTYPE, "");
    bStdoutTerminal = isatty(STDOUT_FILENO) == 1;
    struct stat stOutDev {
    }, stErrDev{};
    bSameTerminal = bStdoutTerminal && fdErrTerminal >= 0 && fstat(STDOUT_FILENO, &stOutDev) == 0 &&
                    fstat(STDERR_FILENO, &stErrDev) == 0 && stOutDev.st_rdev == stErrDev.st_rdev;
    // "2>&1" to a file or a pipe: one log, so one encoding and one kind of line end.
    struct stat stOut {
    }, stErr{};
    bErrLikeOut = !bStdoutTerminal && isatty(STDERR_FILENO) != 1 &&
                  fstat(STDOUT_FILENO, &stOut) == 0 && fstat(STDERR_FILENO, &stErr) == 0 &&
                  stOut.st_dev == stErr.st_dev && stOut.st_ino == stErr.st_ino;
    const char *pszSet = nl_langinfo(CODESET);
    if (strcmp(pszSet, "UTF-8") == 0)
        return;
    iconv_t cd = iconv_open(pszSet, "UTF-8");
    std::string sProbe;
    if (cd != (iconv_t)-1 && convert(cd, kProbe, sProbe))
        cdTerminal = cd;
    else if (cd != (iconv_t)-1)
        iconv_close(cd); // no Cyrillic in this set (the C locale): UTF-8 is the best guess
}

void conPrintf(Text stText, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, stText);
    int n = vsnprintf(achBuf, sizeof achBuf, form(stText), ap);
    va_end(ap);
    emit(std::string(achBuf, n < 0 ? 0 : std::min((size_t)n, sizeof achBuf - 1)));
}

void conWrite(const Text &stText) {
    emit(form(stText));
}

bool conWriteStatus(const char *p, size_t n) {
    return fdErrTerminal >= 0 && writeAll(fdErrTerminal, p, n, 0);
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
    return cdTerminal == (iconv_t)-1;
}

std::string conForTerminal(const char *pszUtf8) {
    return forTerminal(pszUtf8);
}

void conError(const char *pszUtf8Format, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, pszUtf8Format);
    vsnprintf(achBuf, sizeof achBuf, pszUtf8Format, ap);
    va_end(ap);
    // Nowhere is left to report a failing standard error, so its result is not looked at. A
    // stopped terminal holds the line a second at most: an ending run must end.
    std::string sLine = "nozw: " + std::string(achBuf) + "\n";
    sLine = bErrLikeOut ? textMode(cp866FromUtf8(sLine)) : forTerminal(sLine);
    if (bEraseOwed && fdErrTerminal >= 0) {
        sLine = kErase + sLine;
        bEraseOwed = false;
    }
    if (fdErrTerminal >= 0)
        (void)writeAll(fdErrTerminal, sLine.data(), sLine.size(), 1000);
    else
        (void)writeAll(STDERR_FILENO, sLine.data(), sLine.size());
}
