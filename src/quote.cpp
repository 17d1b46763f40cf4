/*
 * Escapes a string byte by byte until its null or the cap.
 */
#include "quote.h"

#include <cstdio>

std::string quoteTyped(const char *pszTyped) {
    const size_t kShown = 40; // enough to recognise it, not a screenful
    std::string sOut;
    size_t k = 0;
    for (; k < kShown && pszTyped[k] != '\0'; ++k) {
        // Where char is signed, byte 0xE9 would otherwise format as ffffffe9.
        unsigned char c = (unsigned char)pszTyped[k];
        char achHex[8];
        snprintf(achHex, sizeof achHex, "\\x%02x", c);
        sOut += c >= 0x20 && c < 0x7F && c != '\\' ? std::string(1, (char)c) : achHex;
    }
    // A text of exactly 40 bytes has its null here, so gets no dots.
    return pszTyped[k] != '\0' ? sOut + "..." : sOut;
}
