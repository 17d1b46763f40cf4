// Console text. The program's own texts reach a file or a pipe as the exact CP866 bytes with
// CR LF line ends that it always wrote, and a terminal in the locale's character set; the help,
// the version and the diagnostics are in the locale's set with line feeds (UTF-8 where it has no
// Cyrillic), but for a "2>&1" log, which keeps the one encoding of standard output. NOZW_CONSOLE
// changes that for every stream: "locale" the locale's set, "cp866" the original bytes. One
// conversion serves every text: what a set lacks becomes its nearest ASCII. Every text is on its
// way out before the call returns (but while a train holds the port: conHold); a text that cannot
// be written ends the process with 255.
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

// One of nozw's own answers (the help, the version), UTF-8, on standard output.
void conWriteOurs(const char *pszUtf8);

// Puts sUtf8 (a programme's file and line, say) before each of the program's texts from now on;
// "" for nothing.
void conPrefix(const std::string &sUtf8);

// While bSilent, the program's texts and nozw's own on standard output are dropped: a check that
// has said a screenful of faults counts the rest.
void conSilence(bool bSilent);

// nozw's own formatted UTF-8 text on standard output, in the form the program's texts take
// there, so that a stream that has both keeps one encoding: a programme's plan and its steps.
// The prefix goes before it too.
void conText(const char *pszUtf8Format, ...) __attribute__((format(printf, 1, 2)));

// The same for a whole text as it stands, in one write: a long plan built beforehand.
void conTextWhole(const std::string &sUtf8);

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

// While a train has the port, texts wait in a bounded queue for a thread of their own, so that
// nothing a terminal, a pipe or a disk does can hold up the train; conRelease, with the port at
// 0, waits for them iWaitMs at most (-1: as long as it takes) and writes at once from then on.
// False from conHold, with sWhy, where the thread could not be had: texts are then written at
// once, as before the train.
bool conHold(std::string &sWhy);
// Standard output's errno where a write of it failed while held (its reader gone), or 0.
int conRelease(int iWaitMs);
int conHeldFailure();

// One diagnostic line on standard error: "nozw: " and the formatted UTF-8 text, in the
// diagnostics' form (above). A stopped terminal holds it a second at most.
void conError(const char *pszUtf8Format, ...) __attribute__((format(printf, 1, 2)));
