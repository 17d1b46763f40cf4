#include "console.h"

#include "writeall.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

bool bStdoutTerminal = false;
bool bStdoutClosed = false;       // at start: the texts have nowhere to go
int fdErrTerminal = -1;           // standard error, where a terminal, opened anew without blocking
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

// Writes a text already in the CP866 or the UTF-8 form that suits standard output.
void emit(const std::string &sText) {
    if (bStdoutClosed) {
        conError("стандартный вывод: %s", strerror(EBADF));
        exit(-1);
    }
    std::string sOut;
    if (bStdoutTerminal) {
        sOut = forTerminal(sText);
    } else {
        for (char c : sText) { // text mode, as the program's own console had it
            if (c == '\n')
                sOut += '\r';
            sOut += c;
        }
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

// Writes to a terminal that may be stopped (Ctrl-S) without waiting longer than iMs for it; what
// it does not take by then is dropped.
bool writeBounded(int fd, const char *p, size_t n, int iMs) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k > 0) {
            p += k;
            n -= (size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        pollfd pfd{fd, POLLOUT, 0};
        if (k == 0 || errno != EAGAIN || poll(&pfd, 1, iMs) <= 0)
            return false;
    }
    return true;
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
    // A file description of its own, so that not blocking is no concern of the shell's.
    if (isatty(STDERR_FILENO) == 1)
        fdErrTerminal = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only the character set: system error texts stay in plain ASCII, whatever the locale.
    setlocale(LC_CTYPE, "");
    bStdoutTerminal = isatty(STDOUT_FILENO) == 1;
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
    return fdErrTerminal >= 0 && writeBounded(fdErrTerminal, p, n, 0);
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
    std::string sLine = "nozw: " + forTerminal(achBuf) + "\n";
    if (fdErrTerminal >= 0)
        (void)writeBounded(fdErrTerminal, sLine.data(), sLine.size(), 1000);
    else
        (void)writeAll(STDERR_FILENO, sLine.data(), sLine.size());
}
