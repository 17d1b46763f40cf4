#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <libintl.h>

namespace {
const char kDomain[] = "nozw";
} // namespace

void messagesInit() {
    // A catalog only where the package (or the build) put it, never a folder the environment
    // names: the texts that tell the operator a port is at 0 are nobody else's to replace.
    bindtextdomain(kDomain, NOZW_LOCALEDIR);
    bind_textdomain_codeset(kDomain, "UTF-8");
    // Both catalogs read now, long before any port is open: the text of a failure is looked up
    // before the port is set to 0, and must not wait for the disk then.
    (void)dgettext(kDomain, "");
    (void)strerror(EIO);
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
