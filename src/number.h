// Decimal text to number, the way atol reads it, but with a defined 32-bit wrap.
#pragma once

#include <cstdint>

// Skips leading white space, takes one optional sign, then digits up to the first non-digit.
// No digits gives 0; an overflow wraps modulo 2^32 instead of clamping.
std::int32_t numParse(const char *pszText);
