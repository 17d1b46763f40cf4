// Decimal text to number, taken only where the whole text is a number.
#pragma once

// A whole decimal number: optional leading white space, one optional sign, one or more digits,
// and nothing after them. False for anything else. A value beyond a trillion either way is held
// there, far outside every range the program accepts, so that no wrap can bring it back in.
bool numRead(const char *pszText, long long &llOut);

// Whether a number that numRead takes has a leading zero: a 0 followed by more digits.
bool numLeadingZero(const char *pszText);
