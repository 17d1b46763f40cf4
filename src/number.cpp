#include "number.h"

std::int32_t numParse(const char *pszText) {
    const char *p = pszText;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    std::uint32_t uValue = 0; // unsigned, so that the wrap is defined
    while (*p >= '0' && *p <= '9')
        uValue = uValue * 10u + (std::uint32_t)(*p++ - '0');
    if (bNegative)
        uValue = 0u - uValue;
    return (std::int32_t)uValue; // modular since C++20
}
