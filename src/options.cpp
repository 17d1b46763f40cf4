/*
 * Splits the command line into options and positional arguments, then checks that the options fit
 * together. One pass over argv classifies each word, looks it up in a table and notes its value by
 * table index; the results are copied out only after the whole line has been read, so the order of
 * the options does not matter. The first problem found ends the reading with a message.
 */
#include "options.h"

#include <cstring>

#include "messages.h"
#include "number.h"
#include "quote.h"
#include "settings.h"

namespace {

// The options: the long name, the short letter (none: 0), whether a value follows.
enum OptionId { OPT_COUNT, OPT_PATTERN, OPT_ORDER, OPT_PROGRAM, OPT_CHECK, OPT_REPORT };
const int kOptions = OPT_REPORT + 1;
struct OptionForm {
    const char *pszName;
    char cShort;
    bool bValue;
};
// The rows must stay in OptionId's order: optionOf returns a row's index, and optionsRead uses the
// same number as an OptionId.
const OptionForm kForms[kOptions] = {{"count", 'c', true}, {"pattern", 0, true},
                                     {"order", 0, true},   {"program", 'p', true},
                                     {"check", 0, false},  {"report", 'r', true}};

// A word that is an option (or "--"), not an argument: a negative number is the program's.
bool isOption(const char *psz) {
    long long ll;
    // A lone "-" and "-5" stay arguments, while "-5x" is no number, so it counts as an option and
    // is then refused as unknown.
    return psz[0] == '-' && psz[1] != '\0' && !numRead(psz, ll) && strcmp(psz, "--help") != 0 &&
           strcmp(psz, "-h") != 0 && strcmp(psz, "--version") != 0;
}

// The option a word names, -1 for none; pszValue gets what follows "=" or the short letter.
int optionOf(const char *psz, const char *&pszValue) {
    pszValue = nullptr;
    for (int k = 0; k < kOptions; ++k) {
        const OptionForm &st = kForms[k];
        size_t n = strlen(st.pszName);
        // The name must be followed by the end of the word or "=", so "--counter" does not match
        // count. In "--count=5" n is 5 and the value starts at psz + 8. "--count=" yields an empty
        // string, not nullptr, and so counts as having a value.
        if (psz[1] == '-' && strncmp(psz + 2, st.pszName, n) == 0 &&
            (psz[2 + n] == '\0' || psz[2 + n] == '=')) {
            pszValue = psz[2 + n] == '=' ? psz + 3 + n : nullptr;
            return k;
        }
        // "-c5" gives "5"; an equals sign is not skipped here, so "-c=5" gives "=5".
        if (st.cShort != 0 && psz[1] == st.cShort) {
            pszValue = psz[2] != '\0' ? psz + 2 : nullptr;
            return k;
        }
    }
    return -1;
}

} // namespace

bool optionsGiven(int argc, char *argv[]) {
    for (int k = 1; k < argc; ++k)
        if (isOption(argv[k]))
            return true;
    return false;
}

bool optionsRead(int argc, char *argv[], Options &st, std::string &sWhy) {
    st = Options{};
    const char *apszValue[kOptions] = {};
    bool abGiven[kOptions] = {};
    bool bArgumentsOnly = false; // after "--"
    for (int k = 1; k < argc; ++k) {
        const char *psz = argv[k];
        if (bArgumentsOnly || !isOption(psz)) {
            st.vArgs.push_back(argv[k]);
            continue;
        }
        if (strcmp(psz, "--") == 0) {
            bArgumentsOnly = true;
            continue;
        }
        const char *pszValue = nullptr;
        int iOption = optionOf(psz, pszValue);
        if (iOption < 0) {
            sWhy = trf("Unknown option \"%s\": nozw --help lists the options.",
                       quoteTyped(psz).c_str());
            return false;
        }
        std::string sName = std::string("--") + kForms[iOption].pszName;
        // Short and long spellings share one index, so "-c 3 --count=4" is caught as a repeat.
        if (abGiven[iOption]) {
            sWhy = trf("Option %s is given twice.", sName.c_str());
            return false;
        }
        abGiven[iOption] = true;
        if (!kForms[iOption].bValue && pszValue != nullptr) {
            sWhy = trf("Option %s takes no value: \"%s\".", sName.c_str(), quoteTyped(psz).c_str());
            return false;
        }
        if (kForms[iOption].bValue && pszValue == nullptr) {
            if (k + 1 >= argc) {
                sWhy = trf("Option %s needs a value.", sName.c_str());
                return false;
            }
            pszValue = argv[++k]; // whatever it is, as getopt takes it: --count -5 is refused
        }
        apszValue[iOption] = pszValue;
    }
    // These point into argv's own strings, or stay nullptr where the option was not given, so argv
    // must outlive st.
    st.pszCount = apszValue[OPT_COUNT];
    st.pszPattern = apszValue[OPT_PATTERN];
    st.pszOrder = apszValue[OPT_ORDER];
    st.bCheck = abGiven[OPT_CHECK];
    if (abGiven[OPT_PROGRAM])
        st.sProgram = apszValue[OPT_PROGRAM];
    // Being given is what counts, not the text: "--report=" leaves sReport empty and NOZW_REPORT
    // is not consulted.
    if (abGiven[OPT_REPORT]) // the option wins over the setting
        st.sReport = apszValue[OPT_REPORT];
    else if (const char *pszReport = settingsValue("NOZW_REPORT"))
        st.sReport = pszReport;
    // Both "--program=" and an empty next word get this far, because the loop only refuses a value
    // that is absent.
    if (abGiven[OPT_PROGRAM] && st.sProgram.empty()) {
        sWhy = tr("Option --program needs a file (- : standard input).");
        return false;
    }
    if (abGiven[OPT_PROGRAM] &&
        (!st.vArgs.empty() || st.pszCount || st.pszPattern || st.pszOrder)) {
        sWhy = tr("With --program the programme gives the steps: no arguments, no --count, "
                  "--pattern or --order.");
        return false;
    }
    if (st.bCheck && !abGiven[OPT_PROGRAM]) {
        sWhy = tr("--check checks a programme: --program FILE is needed.");
        return false;
    }
    return true;
}
