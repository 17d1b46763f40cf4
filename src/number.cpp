#include "number.h"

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
