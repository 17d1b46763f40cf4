// Console text. A file or a pipe gets the exact CP866 bytes with CR LF line ends; a terminal
// gets the same text in its own character set. Every text is on its way out before the call
// returns; a text that cannot be written ends the process with status 255.
#pragma once

#include <cstddef>
#include <string>

#include "cp866.h"

// Makes sure descriptors 0 to 2 are open (on /dev/null where closed; a closed standard output
// then refuses every text), reads the locale and looks at standard output and error. Call once,
// before anything else is opened.
void conInit();

// Formatted text (%s and %i fields) on standard output.
void conPrintf(Text stText, ...);

// A text written as it stands, percent signs included.
void conWrite(const Text &stText);

// A UTF-8 text in the terminal's character set (UTF-8 where that set has no Cyrillic).
std::string conForTerminal(const char *pszUtf8);

// Writes to standard error where it is a terminal, without waiting for one that is stopped
// (Ctrl-S): false where the terminal did not take it all.
bool conWriteStatus(const char *p, std::size_t n);

// Erases the status line there. Where a stopped terminal does not take the erase at once, it is
// owed to the next text that the terminal gets, so that no text ever stands behind the status
// line; bLast, where no other text may come, waits for the terminal a second at most.
void conEraseStatus(bool bLast);

// Whether conForTerminal gives UTF-8; otherwise a set of one byte a character.
bool conTerminalIsUtf8();

// One diagnostic line on standard error: "nozw: " and the formatted UTF-8 text, in the
// terminal's character set, since it is for a person to read; where standard error is the same
// file or pipe as standard output ("2>&1"), in CP866 with CR LF like the rest of that log. A
// stopped terminal holds it a second at most.
void conError(const char *pszUtf8Format, ...) __attribute__((format(printf, 1, 2)));
