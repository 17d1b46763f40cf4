// Decimal text to number, taken only where the whole text is a number; and seconds as text.
#pragma once

// A whole decimal number: optional leading white space, one optional sign, one or more digits,
// and nothing after them. False for anything else. A value beyond a trillion either way is held
// there, far outside every range the program accepts, so that no wrap can bring it back in.
bool numRead(const char *pszText, long long &llOut);

// Whether a number that numRead takes has a leading zero: a 0 followed by more digits.
bool numLeadingZero(const char *pszText);

// A decimal number as a person types one, with a point or a comma: blanks around it, digits,
// then perhaps a point or a comma and one or more digits; no sign, no exponent, at most 15
// digits in all, so that the value is the nearest double to what was typed ("12,4" is 12.4).
// False for anything else, dOut untouched.
bool numReadDecimal(const char *pszText, double &dOut);

// Seconds as h:mm:ss (less than 0 as 0:00:00), into a buffer: the status thread, which allocates
// nothing, formats with it too.
void numHms(char (&ach)[32], long long llS);
