/*
 * Turns typed text into whole or decimal numbers, and seconds into display text. Both readers make
 * one pass from the left, refuse text with anything left over, and write their result only on
 * success, so a caller's earlier value survives a refusal.
 */
#include "number.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool numLeadingZero(const char *pszText) {
    const char *p = pszText + strspn(pszText, " \t\n\v\f\r");
    if (*p == '+' || *p == '-')
        ++p;
    return p[0] == '0' && p[1] >= '0' && p[1] <= '9';
}

bool numRead(const char *pszText, long long &llOut) {
    const long long kBound = 1000000000000LL;
    const char *p = pszText;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long llValue = 0;
    // Digits past the bound are still consumed, so an overlong number ends up held at the limit,
    // not refused. Testing before each step keeps llValue below ten trillion, so it cannot
    // overflow.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (llValue < kBound)
            llValue = llValue * 10 + (*p - '0');
    if (*p != '\0')
        return false;
    if (llValue > kBound)
        llValue = kBound;
    llOut = bNegative ? -llValue : llValue;
    return true;
}

bool numReadDecimal(const char *pszText, double &dOut) {
    const char *p = pszText + strspn(pszText, " \t\n\v\f\r");
    long long llDigits = 0;
    int nDigits = 0, nFraction = 0;
    bool bPoint = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Leading zeros and digits after the point count towards the 15 too.
            if (++nDigits > 15)
                return false;
            llDigits = llDigits * 10 + (*p - '0');
            nFraction += bPoint ? 1 : 0;
        } else if ((*p == '.' || *p == ',') && !bPoint && nDigits > 0) {
            bPoint = true;
        } else {
            break;
        }
    }
    if (nDigits == 0 || (bPoint && nFraction == 0))
        return false;
    p += strspn(p, " \t\n\v\f\r");
    if (*p != '\0')
        return false;
    // Both exact below 2^53: one division, rounded once, as the compiler reads the literal.
    double dScale = 1;
    for (int k = 0; k < nFraction; ++k)
        dScale *= 10;
    // For "12,4" llDigits is 124 and nFraction is 1, so this gives 124 / 10 = 12.4.
    dOut = (double)llDigits / dScale;
    return true;
}

// 3725 s gives 1:02:05; the hours grow without wrapping into days.
void numHms(char (&ach)[32], long long llS) {
    llS = std::max(llS, 0LL);
    snprintf(ach, sizeof ach, "%lld:%02lld:%02lld", llS / 3600, llS / 60 % 60, llS % 60);
}
