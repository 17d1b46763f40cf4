/*
 * Stands in for the console that console.h declares, so a harness can link the program's code with
 * no real one. The writing functions append to one shared string that grows until a harness clears
 * it, while conInit, conSilence and conError do nothing.
 */
#include "fuzzconsole.h"

#include <cstdarg>
#include <cstdio>

#include "console.h"

std::string sFuzzOut;

void conInit() {}

void conPrintf(Text stText, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, stText);
    // The size bound cuts a longer text at 1023 bytes and its terminator.
    vsnprintf(achBuf, sizeof achBuf, stText.pszCp866, ap);
    va_end(ap);
    sFuzzOut += achBuf;
}

void conWrite(const Text &stText) {
    sFuzzOut += stText.pszCp866;
}

void conWriteOurs(const char *pszUtf8) {
    sFuzzOut += pszUtf8;
}

void conSilence(bool) {}

void conPrefix(const std::string &sUtf8) {
    sFuzzOut += sUtf8;
}

void conText(const char *pszUtf8Format, ...) {
    char achBuf[4096];
    va_list ap;
    va_start(ap, pszUtf8Format);
    vsnprintf(achBuf, sizeof achBuf, pszUtf8Format, ap);
    va_end(ap);
    sFuzzOut += achBuf;
}

void conTextWhole(const std::string &sUtf8) {
    sFuzzOut += sUtf8;
}

void conError(const char *, ...) {}
