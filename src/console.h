// Console text. A file or a pipe gets the exact CP866 bytes with CR LF line ends; a terminal
// gets the same text in its own character set. Every text is on its way out before the call
// returns; a text that cannot be written ends the process with status 255.
#pragma once

#include <string>

#include "cp866.h"

// Reads the locale and looks at standard output; call once before the first text.
void conInit();

// Formatted text (%s and %i fields) on standard output.
void conPrintf(Text stText, ...);

// A text written as it stands, percent signs included.
void conWrite(const Text &stText);

// A UTF-8 text in the terminal's character set (UTF-8 where that set has no Cyrillic).
std::string conForTerminal(const char *pszUtf8);

// One diagnostic line on standard error: "nozw: " and the formatted UTF-8 text, in the
// terminal's character set whatever standard error is, since it is for a person to read.
void conError(const char *pszUtf8Format, ...) __attribute__((format(printf, 1, 2)));
