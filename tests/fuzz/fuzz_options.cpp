// Arbitrary argument vectors through the options: no crash, no undefined behaviour, and what is
// accepted is what the words say: every positional argument is one of the words, in their order,
// none of them an option (but the program's own answers), and a programme comes with no argument
// and no pulse option.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "number.h"
#include "options.h"

// No settings here: NOZW_REPORT is unset.
const char *settingsValue(const char *) {
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *pData, size_t nSize) {
    // Up to eight words separated by zero bytes.
    std::vector<std::string> vWords(1);
    for (size_t k = 0; k < nSize && vWords.size() <= 8; ++k) {
        if (pData[k] == 0)
            vWords.emplace_back();
        else
            vWords.back() += (char)pData[k];
    }
    std::vector<char *> vArgv = {const_cast<char *>("nozw")};
    for (std::string &s : vWords)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    int argc = (int)vArgv.size() - 1;
    Options o;
    std::string sWhy;
    bool bGiven = optionsGiven(argc, vArgv.data());
    if (!optionsRead(argc, vArgv.data(), o, sWhy)) {
        if (sWhy.empty())
            abort(); // a refusal says why
        return 0;
    }
    (void)bGiven;
    size_t k = 1;
    for (char *psz : o.vArgs) {
        while (k < (size_t)argc && vArgv[k] != psz)
            ++k;
        if (k == (size_t)argc)
            abort(); // not one of the words, or out of their order
        long long ll = 0;
        bool bAfterDashes = false;
        for (size_t m = 1; m < k; ++m)
            bAfterDashes = bAfterDashes || strcmp(vArgv[m], "--") == 0;
        // --help, -h and --version stay words of the program's, where they are not alone.
        bool bAnswer =
            strcmp(psz, "--help") == 0 || strcmp(psz, "-h") == 0 || strcmp(psz, "--version") == 0;
        if (!bAfterDashes && psz[0] == '-' && psz[1] != '\0' && !numRead(psz, ll) && !bAnswer)
            abort(); // an option taken for an argument
        ++k;
    }
    if (!o.sProgram.empty() && (!o.vArgs.empty() || o.pszCount != nullptr ||
                                o.pszPattern != nullptr || o.pszOrder != nullptr))
        abort();
    return 0;
}
