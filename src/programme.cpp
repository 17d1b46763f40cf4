#include "programme.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console.h"
#include "fdio.h"
#include "messages.h"
#include "number.h"
#include "quote.h"
#include "schedule.h"
#include "sha256.h"
#include "steps.h"

namespace {

// Against a runaway file.
const size_t kMaxBytes = 1 << 20;
const size_t kMaxLine = 1000;
const size_t kMaxSteps = 10000;
const long long kFiveHoursNs = 18000LL * 1000000000LL;

// Faults shown of a programme, then only counted: a screenful.
const int kFaultsShown = 20;

// Text and whole numbers (in decimal) appended to s in turn, without a format to parse: the
// plan's steps are thousands of lines of them.
void appendOne(std::string &s, const char *psz) {
    s.append(psz);
}

void appendOne(std::string &s, const std::string &sMore) {
    s.append(sMore);
}

template <std::integral N> void appendOne(std::string &s, N n) {
    char ach[24];
    auto [p, e] = std::to_chars(ach, ach + sizeof ach, n);
    s.append(ach, (size_t)(p - ach));
}

template <typename... T> void appendAll(std::string &s, const T &...parts) {
    (appendOne(s, parts), ...);
}

// The number of the mask's injectors.
int injectors(byte bMask) {
    return __builtin_popcount(bMask);
}

// Where a UTF-8 character starting at p[k] (of n bytes) is well formed: its length, else 0.
size_t utf8Length(const unsigned char *p, size_t n, size_t k) {
    unsigned char c = p[k];
    size_t nLen = c < 0x80                 ? 1
                  : c >= 0xC2 && c <= 0xDF ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
    if (nLen == 0 || k + nLen > n)
        return 0;
    for (size_t m = 1; m < nLen; ++m)
        if ((p[k + m] & 0xC0) != 0x80)
            return 0;
    // Neither an overlong form, nor a surrogate, nor past U+10FFFF.
    if ((c == 0xE0 && p[k + 1] < 0xA0) || (c == 0xED && p[k + 1] > 0x9F) ||
        (c == 0xF0 && p[k + 1] < 0x90) || (c == 0xF4 && p[k + 1] > 0x8F))
        return 0;
    return nLen;
}

// The whole file, or false with the refusal said.
bool readAllOf(const std::string &sPath, const std::string &sName, std::string &s) {
    int fd = sPath == "-" ? dup(STDIN_FILENO) : open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        conText("%s: %s\n", sName.c_str(), strerror(errno));
        return false;
    }
    Result r = readToEnd(fd, s, kMaxBytes);
    close(fd);
    if (!r)
        conText("%s: %s\n", sName.c_str(), strerror(r.iErr));
    else if (s.size() > kMaxBytes)
        conText(tr("%s: a file larger than 1 MiB: this is no programme\n"), sName.c_str());
    return r && s.size() <= kMaxBytes;
}

// Whether sWord is key=value with the key sKey, and the value then.
bool keyed(const std::string &sWord, const char *pszKey, std::string &sValue) {
    size_t n = strlen(pszKey);
    if (sWord.compare(0, n, pszKey) != 0)
        return false;
    sValue = sWord.substr(n);
    return true;
}

// The count, pattern and order of a pulse step, once its four parameters are taken: each checked,
// a refusal printed (behind the prefix already set) and false returned.
bool takeKeys(Step &st, const char *pszCount, const char *pszPattern, const char *pszOrder) {
    if (pszPattern != nullptr) {
        std::string s = pszPattern;
        if (s == "together")
            st.ePattern = PATTERN_TOGETHER;
        else if (s == "sequence")
            st.ePattern = PATTERN_SEQUENCE;
        else if (s == "each")
            st.ePattern = PATTERN_EACH;
        else {
            conText(tr("Pattern \"%s\": together, sequence or each.\n"),
                    quoteTyped(pszPattern).c_str());
            return false;
        }
    }
    // The mask's lines, in order of their bits unless told otherwise.
    st.nOrder = 0;
    for (int k = 0; k < 8; ++k)
        if (st.bMask >> k & 1)
            st.aiOrder[st.nOrder++] = k;
    // The five-hour rule's pulses, for the whole step as its pattern runs it: each injector
    // alone takes its turn after the others'.
    if (pszCount != nullptr) {
        long long ll = 0;
        unsigned long long ullMax = 18000ULL * st.wFreq;
        if (st.ePattern == PATTERN_EACH)
            ullMax /= (unsigned long long)st.nOrder;
        if (!numRead(pszCount, ll) || ll < 1 || (unsigned long long)ll > ullMax) {
            conText(tr("Pulse count \"%s\": a whole number from 1 to %llu is needed.\n"),
                    quoteTyped(pszCount).c_str(), ullMax);
            return false;
        }
        st.bCount = true;
        st.ullCount = (unsigned long long)ll;
    }
    if (pszOrder == nullptr)
        return true;
    std::string sLines;
    for (int k = 0; k < st.nOrder; ++k)
        sLines += (k > 0 ? "," : "") + std::to_string(st.aiOrder[k]);
    if (st.ePattern == PATTERN_TOGETHER) {
        conText(tr("Injector order \"%s\": only sequence and each take one.\n"),
                quoteTyped(pszOrder).c_str());
        return false;
    }
    int aiOrder[8], nOrder = 0;
    unsigned uSeen = 0;
    bool bOk = true;
    for (const char *p = pszOrder; bOk;) {
        bOk = *p >= '0' && *p <= '7' && nOrder < 8 && (st.bMask >> (*p - '0') & 1) != 0 &&
              (uSeen >> (*p - '0') & 1) == 0;
        if (!bOk)
            break;
        uSeen |= 1u << (*p - '0');
        aiOrder[nOrder++] = *p - '0';
        if (p[1] == '\0')
            break;
        bOk = p[1] == ',';
        p += 2;
    }
    if (!bOk || nOrder != st.nOrder) {
        conText(tr("Injector order \"%s\": the mask's lines (%s) are to be listed once each, with "
                   "commas between.\n"),
                quoteTyped(pszOrder).c_str(), sLines.c_str());
        return false;
    }
    std::copy(aiOrder, aiOrder + nOrder, st.aiOrder);
    return true;
}

// A decimal of at most two places ("2.35", "5"), in hundredths: false where it is none.
bool hundredthsRead(const std::string &s, long long &llOut) {
    size_t nDot = s.find('.');
    std::string sWhole = s.substr(0, nDot),
                sPart = nDot == std::string::npos ? "" : s.substr(nDot + 1);
    auto digits = [](const std::string &sDigits) {
        return !sDigits.empty() && sDigits.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(sWhole) || sWhole.size() > 6 || (nDot != std::string::npos && !digits(sPart)) ||
        sPart.size() > 2)
        return false;
    sPart.resize(2, '0');
    llOut = std::stoll(sWhole) * 100 + std::stoll(sPart);
    return true;
}

// A width given finer than a millisecond: from 0.10 to 30.00 ms in steps of 0.01, in us.
bool pulseWidthUs(const char *pszPulse, unsigned &uUs) {
    long long ll = 0;
    if (!hundredthsRead(pszPulse, ll) || ll < 10 || ll > 3000) {
        conText(tr("Pulse length \"%s\": from 0.10 to 30.00 ms in steps of 0.01 is needed.\n"),
                quoteTyped(pszPulse).c_str());
        return false;
    }
    uUs = (unsigned)ll * 10;
    return true;
}

// The band of a measure's verdict, in %.
bool tolerancePct(const std::string &sValue, double &dPct) {
    long long ll = 0;
    if (!hundredthsRead(sValue, ll) || ll < 10 || ll > 5000) {
        conText(tr("Tolerance \"%s\": a number of percent from 0.1 to 50 is needed.\n"),
                quoteTyped(sValue.c_str()).c_str());
        return false;
    }
    dPct = (double)ll / 100;
    return true;
}

// A pulse step from its positional words (argv as main's argc counts them) and its keys: the
// program's intake, the keys, and the guard; on the command line the summary before the guard,
// as a single run has it.
bool pulseStep(int argc, char *argv[], const char *pszCount, const char *pszPattern,
               const char *pszOrder, char *chInjMask, Step &st, const char *pszPulse = nullptr) {
    st = Step{};
    if (pszPulse != nullptr && argc > 3) {
        conText("%s", tr("pulse= gives the pulse length: no numbers are needed after the mask and "
                         "the frequency.\n"));
        return false;
    }
    if (pszCount != nullptr && argc == 5) {
        conText("%s", chInjMask != nullptr
                          ? tr("With --count no working time is given: one or the other.\n")
                          : tr("count= and a working time together: one or the other.\n"));
        return false;
    }
    if (!intake(argc, argv, st.wWorking, st.wLength, st.bMask, st.wFreq, chInjMask != nullptr))
        return false;
    // The count's limit needs a frequency: 0 Hz is the guard's to refuse, after the summary.
    if (st.wFreq == 0 && chInjMask != nullptr)
        summary(st.bMask, st.wLength, st.wWorking, st.wFreq, chInjMask);
    if (st.wFreq == 0)
        return guard(st.wLength, st.wFreq);
    if (!takeKeys(st, pszCount, pszPattern, pszOrder))
        return false;
    // The program's rule on the whole step as its pattern runs it, as a programme's total has
    // it: each injector alone for the working time is that time as many times over.
    if (chInjMask != nullptr && scheduleFigures(st).llSpanNs > kFiveHoursNs) {
        conWrite(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 часов.\n"));
        return false;
    }
    if (chInjMask != nullptr)
        programmeSummary(st, chInjMask);
    if (pszPulse == nullptr)
        return guard(st.wLength, st.wFreq);
    if (!pulseWidthUs(pszPulse, st.uPulseUs))
        return false;
    st.wLength = (word)((st.uPulseUs + 999) / 1000);
    if (scheduleFineDutyAbove80(st.uPulseUs, st.wFreq)) { // the train as it will be emitted
        conWrite(NOZW_TEXT("Скважность импульса более 80%. Низзя. \n"));
        return false;
    }
    return true;
}

// The edit distance of two words (a letter put in, left out, changed, or two swapped), for a
// keyword to suggest in place of a typo.
size_t distance(const std::string &sA, const std::string &sB) {
    std::vector<std::vector<size_t>> v(sA.size() + 1, std::vector<size_t>(sB.size() + 1));
    for (size_t k = 0; k <= sA.size(); ++k)
        for (size_t m = 0; m <= sB.size(); ++m) {
            if (k == 0 || m == 0) {
                v[k][m] = k + m;
                continue;
            }
            v[k][m] = std::min(
                {v[k - 1][m] + 1, v[k][m - 1] + 1, v[k - 1][m - 1] + (sA[k - 1] != sB[m - 1])});
            if (k > 1 && m > 1 && sA[k - 1] == sB[m - 2] && sA[k - 2] == sB[m - 1])
                v[k][m] = std::min(v[k][m], v[k - 2][m - 2] + 1);
        }
    return v[sA.size()][sB.size()];
}

// The word of vKnown nearest to sWord, where near enough to be a typo of it: two edits in a word
// of four letters or more, one in a shorter one; "" otherwise.
std::string nearest(const std::string &sWord, const std::vector<const char *> &vKnown) {
    std::string sBest;
    size_t nBest = sWord.size() >= 4 ? 3 : 2;
    for (const char *psz : vKnown)
        if (size_t n = distance(sWord, psz); n < nBest) {
            nBest = n;
            sBest = psz;
        }
    return sBest;
}

// The keys of a line from its word k on, each at most once, each one of vKeys ("count=", ...):
// their values in vValues, vGiven where given. A refusal names what is wrong, and the key meant
// where a typo is near one.
bool takeKeyWords(const std::vector<std::string> &vWords, size_t k,
                  const std::vector<const char *> &vKeys, std::vector<std::string> &vValues,
                  std::vector<bool> &vGiven) {
    vValues.assign(vKeys.size(), "");
    vGiven.assign(vKeys.size(), false);
    for (; k < vWords.size(); ++k) {
        int iKey = -1;
        for (size_t m = 0; m < vKeys.size() && iKey < 0; ++m)
            if (keyed(vWords[k], vKeys[m], vValues[m]))
                iKey = (int)m;
        if (iKey < 0) {
            const std::string &sWord = vWords[k];
            long long ll = 0;
            size_t nEq = sWord.find('=');
            std::string sMeant =
                nearest(nEq == std::string::npos ? sWord + "=" : sWord.substr(0, nEq + 1), vKeys);
            if (nEq == std::string::npos && numRead(sWord.c_str(), ll))
                conText(tr("a number \"%s\" after the keys: the numbers (mask, frequency, pulse, "
                           "time) come before the keys\n"),
                        quoteTyped(sWord.c_str()).c_str());
            else if (nEq == std::string::npos)
                conText(tr("an unknown word \"%s\"%s%s\n"), quoteTyped(sWord.c_str()).c_str(),
                        sMeant.empty() ? "" : tr(": perhaps "), sMeant.c_str());
            else if (!sMeant.empty())
                conText(tr("an unknown key \"%s\": perhaps %s\n"),
                        quoteTyped(sWord.c_str()).c_str(), sMeant.c_str());
            else {
                std::string sKnown; // the keys this line takes, listed only for a refusal
                for (const char *psz : vKeys)
                    sKnown += (sKnown.empty() ? "" : ", ") + std::string(psz);
                conText(tr("an unknown key \"%s\" (allowed: %s)\n"),
                        quoteTyped(sWord.c_str()).c_str(), sKnown.c_str());
            }
            return false;
        }
        if (vGiven[iKey]) {
            conText(tr("the key %s is given twice\n"), vKeys[iKey]);
            return false;
        }
        vGiven[iKey] = true;
    }
    return true;
}

const char *given(const std::vector<std::string> &vValues, const std::vector<bool> &vGiven,
                  size_t k) {
    return vGiven[k] ? vValues[k].c_str() : nullptr;
}

// A pulse step's line: the command line's four arguments at most, then its keys.
bool pulseLine(std::vector<std::string> &vWords, size_t kFrom, bool bSweep,
               std::vector<std::string> &vValues, std::vector<bool> &vGiven, Step &st) {
    std::vector<char *> vArgv = {const_cast<char *>("nozw")};
    size_t k = kFrom;
    for (; k < vWords.size() && k < kFrom + 4 && vWords[k].find('=') == std::string::npos; ++k)
        vArgv.push_back(vWords[k].data());
    std::vector<const char *> vKeys = {"count=", "pattern=", "order=", "pulse="};
    if (bSweep) {
        vKeys.push_back("measure=");
        vKeys.push_back("tolerance=");
    }
    return takeKeyWords(vWords, k, vKeys, vValues, vGiven) &&
           pulseStep((int)vArgv.size(), vArgv.data(), given(vValues, vGiven, 0),
                     given(vValues, vGiven, 1), given(vValues, vGiven, 2), nullptr, st,
                     bSweep ? nullptr : given(vValues, vGiven, 3));
}

// A measure of the step before it, with the volumes from the terminal or from a file.
bool measureLine(const std::vector<std::string> &vWords, bool bRun, std::vector<Step> &vSteps,
                 Step &st) {
    st.eKind = STEP_MEASURE;
    size_t k = 1;
    if (k < vWords.size() && vWords[k].find('=') == std::string::npos)
        st.sFile = vWords[k++];
    std::vector<std::string> vValues;
    std::vector<bool> vGiven;
    if (!takeKeyWords(vWords, k, {"tolerance="}, vValues, vGiven) ||
        (vGiven[0] && !tolerancePct(vValues[0], st.dTolerancePct)))
        return false;
    if (vSteps.empty() || vSteps.back().eKind != STEP_PULSES || !vSteps.back().bCount) {
        conText("%s", tr("measure: measures the counted pulse step (count=) just before it.\n"));
        return false;
    }
    if (bRun && st.sFile.empty() && isatty(STDIN_FILENO) != 1) {
        conText("%s", tr("measure: standard input is no terminal: nobody to type the volumes.\n"));
        return false;
    }
    return true;
}

// The names of the injectors, once in a programme: D0=A1234 and so on.
bool namesLine(const std::vector<std::string> &vWords, Names &stNames, bool &bNamed) {
    if (bNamed) {
        conText("%s", tr("names: the injectors' names are given above already\n"));
        return false;
    }
    bNamed = true;
    if (vWords.size() < 2) {
        conText("%s", tr("names: at least one name is needed: D0=NAME\n"));
        return false;
    }
    for (size_t k = 1; k < vWords.size(); ++k) {
        const std::string &sWord = vWords[k];
        int iLine = sWord.size() > 3 && sWord[0] == 'D' && sWord[1] >= '0' && sWord[1] <= '7' &&
                            sWord[2] == '='
                        ? sWord[1] - '0'
                        : -1;
        if (iLine < 0 || sWord.size() > 3 + 40) {
            conText(
                tr("names: \"%s\": Dk=NAME is needed, k from 0 to 7, a name of up to 40 bytes\n"),
                quoteTyped(sWord.c_str()).c_str());
            return false;
        }
        if (!stNames.as[iLine].empty()) {
            conText(tr("names: D%d is named twice\n"), iLine);
            return false;
        }
        stNames.as[iLine] = sWord.substr(3);
    }
    return true;
}

// A sweep of widths: a counted step at each width, the volumes after each (or all from one
// file at the end), and the fit of each injector's line.
bool sweepLine(std::vector<std::string> &vWords, bool bRun, int iSweep, std::vector<Step> &vSteps) {
    std::vector<std::string> vValues;
    std::vector<bool> vGiven;
    Step st;
    if (!pulseLine(vWords, 1, true, vValues, vGiven, st))
        return false;
    if (!vGiven[0] || !vGiven[3]) {
        conText("%s", tr("sweep: count= and pulse=WIDTH,WIDTH,... are needed\n"));
        return false;
    }
    std::vector<unsigned> vWidths;
    std::string sList = vValues[3];
    for (size_t k = 0; k <= sList.size();) {
        size_t nEnd = sList.find(',', k);
        if (nEnd == std::string::npos)
            nEnd = sList.size();
        unsigned uUs = 0;
        if (!pulseWidthUs(sList.substr(k, nEnd - k).c_str(), uUs))
            return false;
        if (scheduleFineDutyAbove80(uUs, st.wFreq)) {
            conWrite(NOZW_TEXT("Скважность импульса более 80%. Низзя. \n"));
            return false;
        }
        vWidths.push_back(uUs);
        k = nEnd + 1;
    }
    if (vWidths.size() < 3) {
        conText("%s", tr("sweep: at least three pulse widths are needed\n"));
        return false;
    }
    for (size_t k = 1; k < vWidths.size(); ++k)
        if (vWidths[k] <= vWidths[k - 1]) {
            conText("%s", tr("sweep: the pulse widths must rise\n"));
            return false;
        }
    Step stFit;
    stFit.eKind = STEP_FIT;
    stFit.bMask = st.bMask;
    stFit.iSweep = iSweep;
    stFit.vWidthsUs = vWidths;
    if (vGiven[4])
        stFit.sFile = vValues[4];
    if (vGiven[5] && !tolerancePct(vValues[5], stFit.dTolerancePct))
        return false;
    if (bRun && stFit.sFile.empty() && isatty(STDIN_FILENO) != 1) {
        conText("%s", tr("sweep: standard input is no terminal: nobody to type the volumes.\n"));
        return false;
    }
    for (unsigned uUs : vWidths) {
        Step stWidth = st;
        stWidth.uPulseUs = uUs;
        stWidth.wLength = (word)((uUs + 999) / 1000);
        stWidth.iSweep = iSweep;
        vSteps.push_back(stWidth);
        if (stFit.sFile.empty()) { // asked after each width
            Step stMeasure;
            stMeasure.eKind = STEP_MEASURE;
            stMeasure.iSweep = iSweep;
            stMeasure.dTolerancePct = stFit.dTolerancePct;
            vSteps.push_back(stMeasure);
        }
    }
    vSteps.push_back(stFit);
    return true;
}

// What a line starts with, where it is no number: a keyword of a step or a line of its own.
const std::vector<const char *> kWords = {"pause", "wait",     "measure", "names",
                                          "sweep", "customer", "vehicle"};

// The steps of one line of a programme, appended to vSteps (none for a blank or comment). False
// where the line is refused, its fault said.
bool lineSteps(const std::string &sLine, bool bRun, std::vector<Step> &vSteps, Names &stNames,
               bool &bNamed, int &nSweeps) {
    // A comment starts with # at the line's start or after a blank.
    std::string s = sLine;
    for (size_t k = 0; k < s.size(); ++k)
        if (s[k] == '#' && (k == 0 || s[k - 1] == ' ' || s[k - 1] == '\t')) {
            s.resize(k);
            break;
        }
    std::vector<std::string> vWords = programmeWords(s, " \t");
    if (vWords.empty())
        return true;
    Step st;
    std::vector<std::string> vValues;
    std::vector<bool> vGiven;
    const std::string &sFirst = vWords[0];
    if (sFirst == "pause") {
        st.eKind = STEP_PAUSE;
        long long ll = 0;
        if (vWords.size() != 2 || !numRead(vWords[1].c_str(), ll) || ll < 0 || ll > 18000) {
            conText(tr("Pause \"%s\": a whole number of seconds from 0 to 18000 is needed.\n"),
                    vWords.size() == 2 ? quoteTyped(vWords[1].c_str()).c_str() : "");
            return false;
        }
        st.uPauseS = (unsigned)ll;
    } else if (sFirst == "wait") {
        st.eKind = STEP_WAIT;
        size_t nText = s.find("wait") + 4;
        nText = s.find_first_not_of(" \t", nText);
        st.sText = nText == std::string::npos ? "" : s.substr(nText);
        st.sText.erase(st.sText.find_last_not_of(" \t") + 1);
        if (bRun && isatty(STDIN_FILENO) != 1) {
            conText("%s", tr("wait: standard input is no terminal: nobody to press Enter.\n"));
            return false;
        }
    } else if (sFirst == "measure") {
        if (!measureLine(vWords, bRun, vSteps, st))
            return false;
    } else if (sFirst == "customer" || sFirst == "vehicle") {
        // The rest of the line, as written: for the record and the customer's sheet.
        std::string &sTo = sFirst == "customer" ? stNames.sCustomer : stNames.sVehicle;
        size_t nText = s.find_first_not_of(" \t", s.find(sFirst) + sFirst.size());
        std::string sText = nText == std::string::npos ? "" : s.substr(nText);
        sText.erase(sText.find_last_not_of(" \t") + 1);
        if (!sTo.empty() || sText.empty() || sText.size() > 200) {
            conText("%s: %s\n", sFirst.c_str(),
                    !sTo.empty() ? tr("given above already")
                                 : tr("a text of up to 200 bytes is needed"));
            return false;
        }
        sTo = sText;
        return true;
    } else if (sFirst == "names") {
        return namesLine(vWords, stNames, bNamed);
    } else if (sFirst == "sweep") {
        return sweepLine(vWords, bRun, ++nSweeps, vSteps);
    } else {
        // A word that is no number where the mask should stand: a keyword mistyped, likely.
        long long ll = 0;
        std::string sMeant; // looked for only where it can be meant: a word, not a number
        if (!numRead(sFirst.c_str(), ll) && sFirst.find('=') == std::string::npos &&
            !(sMeant = nearest(sFirst, kWords)).empty()) {
            conText(tr("an unknown word \"%s\": perhaps %s\n"), quoteTyped(sFirst.c_str()).c_str(),
                    sMeant.c_str());
            return false;
        }
        if (!pulseLine(vWords, 0, false, vValues, vGiven, st))
            return false;
    }
    vSteps.push_back(st);
    return true;
}

} // namespace

std::vector<std::string> programmeWords(const std::string &s, const char *pszBlanks) {
    std::vector<std::string> vWords;
    for (size_t k = s.find_first_not_of(pszBlanks); k != std::string::npos;) {
        size_t nEnd = s.find_first_of(pszBlanks, k);
        vWords.push_back(s.substr(k, nEnd == std::string::npos ? nEnd : nEnd - k));
        k = nEnd == std::string::npos ? nEnd : s.find_first_not_of(pszBlanks, nEnd);
    }
    return vWords;
}

std::string stepMaskDigits(byte bMask) {
    std::string s;
    for (int m = bMask; m > 0; m /= 2)
        s.insert(s.begin(), (char)('0' + m % 2));
    return s;
}

std::string stepWidthText(long long llUs) {
    // As given: whole milliseconds as they are, a finer width to its hundredths.
    char ach[32];
    if (llUs % 1000 == 0)
        snprintf(ach, sizeof ach, "%lld", llUs / 1000);
    else if (llUs % 100 == 0)
        snprintf(ach, sizeof ach, "%lld.%lld", llUs / 1000, llUs % 1000 / 100);
    else
        snprintf(ach, sizeof ach, "%lld.%02lld", llUs / 1000, llUs % 1000 / 10);
    return ach;
}

const char *stepPatternName(Pattern e) {
    return e == PATTERN_SEQUENCE ? "sequence" : e == PATTERN_EACH ? "each" : "together";
}

std::string stepOrderText(const Step &st) {
    std::string s;
    for (int k = 0; k < st.nOrder; ++k)
        s += (k > 0 ? "," : "") + std::to_string(st.aiOrder[k]);
    return s;
}

Step programmeCommandLine(int argc, char *argv[], const char *pszCount, const char *pszPattern,
                          const char *pszOrder, char *chInjMask) {
    Step st;
    if (!pulseStep(argc, argv, pszCount, pszPattern, pszOrder, chInjMask, st))
        exit(-1);
    return st;
}

void programmeSummary(const Step &st, char *chInjMask) {
    word wDelay = st.wWorking;
    if (st.bCount)
        wDelay = (word)std::min<long long>(
            ((long long)st.ullCount * scheduleFigures(st).llPeriodNs + 999999999) / 1000000000,
            65535);
    if (st.uPulseUs == 0) {
        summary(st.bMask, st.wLength, wDelay, st.wFreq, chInjMask);
        return;
    }
    // The program's two lines, with the width as given.
    std::string sMask = stepMaskDigits(st.bMask);
    snprintf(chInjMask, 10, "%s", sMask.c_str());
    conText("Маска: %s:  Импульс: %s мсек   Обработка: %i  сек\n", sMask.c_str(),
            stepWidthText(st.uPulseUs).c_str(), (int)wDelay);
    conText("Частота: %i Hz, = %i об/мин. \n", (int)st.wFreq, (int)st.wFreq * 60);
}

std::vector<Step> programmeRead(const std::string &sPath, bool bRun, std::string &sSha256,
                                Names &stNames) {
    stNames = Names{};
    bool bNamed = false;
    int nSweeps = 0;
    std::string sName = sPath == "-" ? tr("(standard input)") : sPath;
    std::string s;
    if (!readAllOf(sPath, sName, s))
        exit(-1);
    sSha256 = bRun ? sha256Hex(s) : "";                      // a check keeps no record
    size_t k = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a byte-order mark
    std::vector<Step> vSteps;
    long long llTotalNs = 0;
    // Every line is checked, so that a file with several mistakes needs one round: each fault is
    // said with its line, a screenful of them, then how many more there are.
    int nFaults = 0;
    for (int iLine = 1; k < s.size(); ++iLine) {
        size_t nEnd = s.find('\n', k);
        std::string sLine = s.substr(k, nEnd == std::string::npos ? std::string::npos : nEnd - k);
        k = nEnd == std::string::npos ? s.size() : nEnd + 1;
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        conSilence(nFaults >= kFaultsShown);
        conPrefix(sName + ":" + std::to_string(iLine) + ": ");
        // Only text: a NUL, or a byte that is no UTF-8, is quoted as the intake quotes.
        const auto *p = (const unsigned char *)sLine.data();
        bool bText = true;
        for (size_t m = 0; m < sLine.size() && bText;) {
            size_t nLen = p[m] > 0 && p[m] < 0x80 ? 1
                          : p[m] == 0             ? 0
                                                  : utf8Length(p, sLine.size(), m);
            if (nLen == 0) {
                conText(tr("byte \\x%02x: this is no UTF-8 text\n"), p[m]);
                bText = false;
            }
            m += nLen;
        }
        size_t nBefore = vSteps.size();
        if (bText && sLine.size() > kMaxLine) {
            conText(tr("a line longer than %zu bytes\n"), kMaxLine);
            bText = false;
        }
        if (!bText || !lineSteps(sLine, bRun, vSteps, stNames, bNamed, nSweeps)) {
            ++nFaults;
            vSteps.resize(nBefore);
            continue;
        }
        conPrefix("");
        if (vSteps.size() > kMaxSteps) {
            conText(tr("%s: more than %zu steps\n"), sName.c_str(), kMaxSteps);
            ++nFaults;
            break;
        }
        for (size_t m = nBefore; m < vSteps.size(); ++m) {
            vSteps[m].iLine = iLine;
            llTotalNs = scheduleAdd(llTotalNs, scheduleFigures(vSteps[m]).llSpanNs);
        }
    }
    conSilence(false);
    conPrefix("");
    if (nFaults > kFaultsShown)
        conText(tr("%s: and more mistakes: %d\n"), sName.c_str(), nFaults - kFaultsShown);
    if (nFaults > 0)
        exit(-1);
    if (vSteps.empty()) {
        conText(tr("%s: the programme is empty: not one step in it\n"), sName.c_str());
        exit(-1);
    }
    if (llTotalNs > kFiveHoursNs) { // the program's rule, for the whole programme
        conPrefix(sName + ": ");
        conWrite(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 часов.\n"));
        exit(-1);
    }
    return vSteps;
}

void programmePlan(const std::string &sPath, const std::vector<Step> &vSteps, long long llLeadNs) {
    // Built whole, then written in one piece: ten thousand steps are one write, not twenty.
    std::string sName = sPath == "-" ? "(стандартный ввод)" : sPath;
    std::string sPlan;
    sPlan.reserve(128 * (vSteps.size() + 3));
    appendAll(sPlan, "Программа ", sName, ": шагов ", vSteps.size(), "\n");
    unsigned long long aullPulses[8] = {};
    long long llTotalNs = llLeadNs;
    for (size_t k = 0; k < vSteps.size(); ++k) {
        const Step &st = vSteps[k];
        StepFigures f = scheduleFigures(st);
        llTotalNs = scheduleAdd(llTotalNs, f.llSpanNs);
        appendAll(sPlan, "Шаг ", k + 1, ", строка ", st.iLine, ": ");
        if (st.eKind == STEP_PAUSE) {
            appendAll(sPlan, "пауза ", st.uPauseS, " сек\n");
            continue;
        }
        if (st.eKind == STEP_WAIT) {
            appendAll(sPlan, "ждать Enter: ", st.sText, "\n");
            continue;
        }
        if (st.eKind == STEP_MEASURE) {
            appendAll(sPlan, "замер объёмов ", st.sFile.empty() ? "с терминала" : "из ", st.sFile,
                      "\n");
            continue;
        }
        if (st.eKind == STEP_FIT) {
            appendAll(sPlan, "прямая по ширинам ");
            for (size_t m = 0; m < st.vWidthsUs.size(); ++m)
                appendAll(sPlan, m > 0 ? ", " : "", stepWidthText(st.vWidthsUs[m]));
            appendAll(sPlan, " мсек, объёмы ", st.sFile.empty() ? "по замерам после каждой" : "из ",
                      st.sFile, "\n");
            continue;
        }
        for (int m = 0; m < st.nOrder; ++m)
            aullPulses[st.aiOrder[m]] += f.ullPulses;
        long long llSeconds = (f.llSpanNs + 999999999) / 1000000000;
        appendAll(sPlan, "маска ", stepMaskDigits(st.bMask), ", ", st.wFreq, " Hz, импульс ",
                  stepWidthText(schedulePulseNs(st) / 1000), " мсек, ",
                  st.bCount ? "счётом" : "по времени", ", ", stepPatternName(st.ePattern));
        if (st.ePattern != PATTERN_TOGETHER)
            appendAll(sPlan, " ", stepOrderText(st));
        appendAll(sPlan, ": ", f.ullPulses, " импульсов ", injectors(st.bMask) > 1 ? "каждой" : "",
                  ", ", llSeconds, " сек\n");
    }
    long long llS = (llTotalNs + 999999999) / 1000000000;
    std::string sLead =
        llLeadNs > 0 ? ", из них NOZW_RUN_LEAD " + std::to_string(llLeadNs / 1000000) + " мсек"
                     : "";
    char achTotal[32];
    numHms(achTotal, llS);
    appendAll(sPlan, "Всего: ", achTotal, " без ожиданий Enter", sLead, "\n");
    std::string sPulses;
    for (int m = 0; m < 8; ++m)
        if (aullPulses[m] > 0)
            sPulses += (sPulses.empty() ? "" : ", ") + std::string("D") + std::to_string(m) + " " +
                       std::to_string(aullPulses[m]);
    appendAll(sPlan, "Импульсов: ", sPulses.empty() ? "нет" : sPulses, "\n");
    conTextWhole(sPlan);
}
