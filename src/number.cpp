#include "number.h"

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
