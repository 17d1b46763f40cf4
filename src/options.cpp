#include "options.h"

#include <cstdlib>
#include <cstring>

#include "number.h"
#include "quote.h"
#include "settings.h"

namespace {

bool isOption(const char *psz) {
    long long ll;
    return psz[0] == '-' && psz[1] != '\0' && !numRead(psz, ll) && strcmp(psz, "--help") != 0 &&
           strcmp(psz, "-h") != 0 && strcmp(psz, "--version") != 0;
}

} // namespace

bool optionsGiven(int argc, char *argv[]) {
    return argc > 1 && isOption(argv[1]);
}

bool optionsRead(int argc, char *argv[], Options &st, std::string &sWhy) {
    st = Options{};
    bool bReport = false, bProgram = false;
    int k = 1;
    for (; k < argc && isOption(argv[k]); ++k) {
        std::string s = argv[k];
        bool bCheck = s == "--check";
        const char **ppsz = s == "--count"     ? &st.pszCount
                            : s == "--pattern" ? &st.pszPattern
                            : s == "--order"   ? &st.pszOrder
                                               : nullptr;
        bool bPath = s == "--program" || s == "-p" || s == "--report";
        if (!bCheck && ppsz == nullptr && !bPath) {
            sWhy = "Неизвестный параметр \"" + quoteTyped(argv[k]) +
                   "\": параметры перечисляет nozw --help.";
            return false;
        }
        bool &bGiven = bCheck ? st.bCheck : s == "--report" ? bReport : bProgram;
        if ((ppsz != nullptr && *ppsz != nullptr) || (ppsz == nullptr && bGiven)) {
            sWhy = "Параметр " + s + " указан дважды.";
            return false;
        }
        if (bCheck) {
            st.bCheck = true;
            continue;
        }
        if (k + 1 >= argc) {
            sWhy = "Параметру " + s + " нужно значение.";
            return false;
        }
        const char *pszValue = argv[++k];
        if (ppsz != nullptr) {
            *ppsz = pszValue;
        } else if (s == "--report") {
            st.sReport = pszValue;
            bReport = true;
        } else {
            st.sProgram = pszValue;
            bProgram = true;
        }
    }
    st.iFirst = k;
    if (!bReport && settingsValue("NOZW_REPORT") != nullptr) // the option wins over the setting
        st.sReport = settingsValue("NOZW_REPORT");
    if (bProgram && (k < argc || st.pszCount || st.pszPattern || st.pszOrder)) {
        sWhy = "С --program шаги задаёт программа: ни аргументов, ни --count, --pattern, --order.";
        return false;
    }
    if (st.bCheck && !bProgram) {
        sWhy = "--check проверяет программу: нужен --program ФАЙЛ.";
        return false;
    }
    return true;
}
