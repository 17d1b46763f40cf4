#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <libintl.h>

namespace {
const char kDomain[] = "nozw";
} // namespace

void messagesInit() {
    // A catalog only where the package (or the build) put it, never a folder the environment
    // names: the texts that tell the operator a port is at 0 are nobody else's to replace.
    bindtextdomain(kDomain, NOZW_LOCALEDIR);
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char *tr(const char *pszEnglish) {
    return dgettext(kDomain, pszEnglish);
}

std::string trf(const char *pszEnglishFormat, ...) {
    va_list ap;
    va_start(ap, pszEnglishFormat);
    va_list apAgain;
    va_copy(apAgain, ap);
    const char *pszFormat = tr(pszEnglishFormat);
    int n = vsnprintf(nullptr, 0, pszFormat, ap);
    va_end(ap);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(s.data(), s.size() + 1, pszFormat, apAgain);
    va_end(apAgain);
    return s;
}
