// nozw's own diagnostics in the operator's language. They are written in English here and come
// out in Russian from the package's catalog where the locale's messages are Russian; the
// program's own texts, the help, the plan and the tables never pass through here.
#pragma once

#include <string>

// Finds the catalog. Call once the locale's messages category has been read.
void messagesInit();

// The text of pszEnglish in the operator's language, in UTF-8; pszEnglish itself where no
// catalog has it.
const char *tr(const char *pszEnglish) __attribute__((format_arg(1)));

// tr's text of pszEnglishFormat, formatted as printf formats.
std::string trf(const char *pszEnglishFormat, ...) __attribute__((format(printf, 1, 2)));
