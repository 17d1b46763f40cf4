// What the operator typed, fit to quote in a console text.
#pragma once

#include <string>

// Printable ASCII as it is, every other byte (and the backslash) as \xNN, so that no control
// sequence reaches the terminal and the text keeps the one encoding of its output; cut after 40
// bytes, with "..." to say so.
std::string quoteTyped(const char *pszTyped);
