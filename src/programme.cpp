#include "programme.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "console.h"
#include "number.h"
#include "quote.h"
#include "sha256.h"
#include "steps.h"

namespace {

// Against a runaway file.
const size_t kMaxBytes = 1 << 20;
const size_t kMaxLine = 1000;
const size_t kMaxSteps = 10000;
const long long kFiveHoursNs = 18000LL * 1000000000LL;

[[noreturn]] void refuse() {
    exit(-1);
}

// Text and whole numbers (in decimal) appended to s in turn, without a format to parse: the
// plan's steps and the prefixes are thousands of lines of them.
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

// The whole file, or the refusal.
std::string readAllOf(const std::string &sPath, const std::string &sName) {
    int fd = sPath == "-" ? dup(STDIN_FILENO) : open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        conText("%s: %s\n", sName.c_str(), strerror(errno));
        refuse();
    }
    std::string s;
    char ach[1 << 16];
    for (ssize_t n; (n = read(fd, ach, sizeof ach)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            conText("%s: %s\n", sName.c_str(), strerror(errno));
            refuse();
        }
        s.append(ach, (size_t)n);
        if (s.size() > kMaxBytes) {
            conText("%s: файл больше 1 МиБ: это не программа\n", sName.c_str());
            refuse();
        }
    }
    close(fd);
    return s;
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
// a refusal printed (behind the prefix already set) and the process ended.
void takeKeys(Step &st, const char *pszCount, const char *pszPattern, const char *pszOrder) {
    if (pszCount != nullptr) {
        long long ll = 0;
        unsigned long long ullMax = 18000ULL * st.wFreq; // the five-hour rule's pulses
        if (!numRead(pszCount, ll) || ll < 1 || (unsigned long long)ll > ullMax) {
            conText("Число импульсов \"%s\": нужно целое число от 1 до %llu.\n",
                    quoteTyped(pszCount).c_str(), ullMax);
            refuse();
        }
        st.bCount = true;
        st.ullCount = (unsigned long long)ll;
    }
    if (pszPattern != nullptr) {
        std::string_view s = pszPattern;
        if (s == "together")
            st.ePattern = PATTERN_TOGETHER;
        else if (s == "sequence")
            st.ePattern = PATTERN_SEQUENCE;
        else if (s == "each")
            st.ePattern = PATTERN_EACH;
        else {
            conText("Порядок работы \"%s\": допустимо together, sequence, each.\n",
                    quoteTyped(pszPattern).c_str());
            refuse();
        }
    }
    // The mask's lines, in order of their bits unless told otherwise.
    st.nOrder = 0;
    for (int k = 0; k < 8; ++k)
        if (st.bMask >> k & 1)
            st.aiOrder[st.nOrder++] = k;
    if (pszOrder == nullptr)
        return;
    if (st.ePattern == PATTERN_TOGETHER) {
        conText("Порядок форсунок \"%s\": нужен только для sequence и each.\n",
                quoteTyped(pszOrder).c_str());
        refuse();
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
        conText("Порядок форсунок \"%s\": нужно перечислить линии маски (%s) по одному разу через "
                "запятую.\n",
                quoteTyped(pszOrder).c_str(), stepOrderText(st).c_str());
        refuse();
    }
    std::copy(aiOrder, aiOrder + nOrder, st.aiOrder);
}

// A pulse step from its positional words (argv as main's argc counts them) and its keys: the
// program's intake, the keys, and the guard; on the command line the summary before the guard,
// as a single run has it.
Step pulseStep(int argc, char *argv[], const char *pszCount, const char *pszPattern,
               const char *pszOrder, char *chInjMask) {
    Step st;
    if (pszCount != nullptr && argc == 5) {
        conText(chInjMask != nullptr ? "С --count время работы не указывается: одно из двух.\n"
                                     : "count= и время работы вместе: одно из двух.\n");
        refuse();
    }
    intake(argc, argv, st.wWorking, st.wLength, st.bMask, st.wFreq);
    // The count's limit needs a frequency: 0 Hz is the guard's to refuse, after the summary.
    if (st.wFreq == 0 && chInjMask != nullptr)
        summary(st.bMask, st.wLength, st.wWorking, st.wFreq, chInjMask);
    if (st.wFreq == 0)
        guard(st.wLength, st.wFreq);
    takeKeys(st, pszCount, pszPattern, pszOrder);
    if (chInjMask != nullptr)
        programmeSummary(st, chInjMask);
    guard(st.wLength, st.wFreq);
    return st;
}

// One line of a programme: "" where it holds no step.
Step lineStep(const std::string &sName, int iLine, const std::string &sLine, bool bRun,
              bool &bStep) {
    // A comment starts with # at the line's start or after a blank.
    std::string_view s = sLine;
    for (size_t k = 0; k < s.size(); ++k)
        if (s[k] == '#' && (k == 0 || s[k - 1] == ' ' || s[k - 1] == '\t')) {
            s = s.substr(0, k);
            break;
        }
    std::vector<std::string> vWords;
    vWords.reserve(8);
    for (size_t k = 0; k < s.size();) {
        size_t nStart = s.find_first_not_of(" \t", k);
        if (nStart == std::string_view::npos)
            break;
        size_t nEnd = s.find_first_of(" \t", nStart);
        vWords.emplace_back(
            s.substr(nStart, nEnd == std::string_view::npos ? nEnd : nEnd - nStart));
        k = nEnd == std::string_view::npos ? s.size() : nEnd;
    }
    bStep = !vWords.empty();
    Step st;
    st.iLine = iLine;
    if (!bStep)
        return st;
    std::string sPrefix = sName;
    appendAll(sPrefix, ":", iLine, ": ");
    conPrefix(sPrefix);
    if (vWords[0] == "pause") {
        st.eKind = STEP_PAUSE;
        long long ll = 0;
        if (vWords.size() != 2 || !numRead(vWords[1].c_str(), ll) || ll < 0 || ll > 18000) {
            conText("Пауза \"%s\": нужно целое число секунд от 0 до 18000.\n",
                    vWords.size() == 2 ? quoteTyped(vWords[1].c_str()).c_str() : "");
            refuse();
        }
        st.uPauseS = (unsigned)ll;
    } else if (vWords[0] == "wait") {
        st.eKind = STEP_WAIT;
        size_t nText = s.find("wait") + 4;
        nText = s.find_first_not_of(" \t", nText);
        st.sText = nText == std::string_view::npos ? "" : std::string(s.substr(nText));
        st.sText.erase(st.sText.find_last_not_of(" \t") + 1);
        if (bRun && isatty(STDIN_FILENO) != 1) {
            conText("wait: стандартный ввод не терминал: нажать Enter некому.\n");
            refuse();
        }
    } else {
        std::vector<char *> vArgv = {const_cast<char *>("nozw")};
        size_t k = 0;
        // The command line's four arguments at most; what follows them is keys.
        for (; k < vWords.size() && k < 4 && vWords[k].find('=') == std::string::npos; ++k)
            vArgv.push_back(vWords[k].data());
        std::string asKeys[3];
        bool abGiven[3] = {};
        const char *apszKeys[3] = {"count=", "pattern=", "order="};
        for (; k < vWords.size(); ++k) {
            int iKey = -1;
            for (int m = 0; m < 3 && iKey < 0; ++m)
                if (keyed(vWords[k], apszKeys[m], asKeys[m]))
                    iKey = m;
            if (iKey < 0) {
                if (vWords[k].find('=') == std::string::npos)
                    conText("неизвестное слово \"%s\"\n", quoteTyped(vWords[k].c_str()).c_str());
                else
                    conText("неизвестный ключ \"%s\" (допустимо: count=, pattern=, order=)\n",
                            quoteTyped(vWords[k].c_str()).c_str());
                refuse();
            }
            if (abGiven[iKey]) {
                conText("ключ %s указан дважды\n", apszKeys[iKey]);
                refuse();
            }
            abGiven[iKey] = true;
        }
        st = pulseStep((int)vArgv.size(), vArgv.data(), abGiven[0] ? asKeys[0].c_str() : nullptr,
                       abGiven[1] ? asKeys[1].c_str() : nullptr,
                       abGiven[2] ? asKeys[2].c_str() : nullptr, nullptr);
        st.iLine = iLine;
    }
    conPrefix("");
    return st;
}

} // namespace

unsigned long long stepPulses(const Step &st) {
    return st.bCount ? st.ullCount : (unsigned long long)st.wWorking * st.wFreq;
}

long long stepPeriodNs(const Step &st) {
    return st.wFreq == 0 ? 0 : (1000 / st.wFreq) * 1000000LL;
}

long long stepSpanNs(const Step &st) {
    switch (st.eKind) {
    case STEP_PAUSE:
        return st.uPauseS * 1000000000LL;
    case STEP_WAIT:
        return 0;
    default:
        return (long long)stepPulses(st) * stepPeriodNs(st) *
               (st.ePattern == PATTERN_EACH ? injectors(st.bMask) : 1);
    }
}

std::string stepMaskDigits(byte bMask) {
    std::string s;
    for (int m = bMask; m > 0; m /= 2)
        s.insert(s.begin(), (char)('0' + m % 2));
    return s;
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
    return pulseStep(argc, argv, pszCount, pszPattern, pszOrder, chInjMask);
}

void programmeSummary(const Step &st, char *chInjMask) {
    word wDelay = st.wWorking;
    if (st.bCount)
        wDelay = (word)std::min<long long>(
            ((long long)st.ullCount * stepPeriodNs(st) + 999999999) / 1000000000, 65535);
    summary(st.bMask, st.wLength, wDelay, st.wFreq, chInjMask);
}

std::vector<Step> programmeRead(const std::string &sPath, bool bRun, std::string &sSha256) {
    std::string sName = sPath == "-" ? "(стандартный ввод)" : sPath;
    std::string s = readAllOf(sPath, sName);
    sSha256 = bRun ? sha256Hex(s) : "";                      // a check keeps no record
    size_t k = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a byte-order mark
    std::vector<Step> vSteps;
    long long llTotalNs = 0;
    std::string sLine; // one buffer for every line
    for (int iLine = 1; k < s.size(); ++iLine) {
        size_t nEnd = s.find('\n', k);
        sLine.assign(s, k, nEnd == std::string::npos ? std::string::npos : nEnd - k);
        k = nEnd == std::string::npos ? s.size() : nEnd + 1;
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        // Only text: a NUL, or a byte that is no UTF-8, is quoted as the intake quotes.
        const auto *p = (const unsigned char *)sLine.data();
        for (size_t m = 0; m < sLine.size();) {
            size_t nLen = p[m] > 0 && p[m] < 0x80 ? 1
                          : p[m] == 0             ? 0
                                                  : utf8Length(p, sLine.size(), m);
            if (nLen == 0) {
                conText("%s:%d: байт \\x%02x: это не текст UTF-8\n", sName.c_str(), iLine, p[m]);
                refuse();
            }
            m += nLen;
        }
        if (sLine.size() > kMaxLine) {
            conText("%s:%d: строка длиннее %zu байт\n", sName.c_str(), iLine, kMaxLine);
            refuse();
        }
        bool bStep = false;
        Step st = lineStep(sName, iLine, sLine, bRun, bStep);
        if (!bStep)
            continue;
        if (vSteps.size() == kMaxSteps) {
            conText("%s: больше %zu шагов\n", sName.c_str(), kMaxSteps);
            refuse();
        }
        llTotalNs += stepSpanNs(st);
        vSteps.push_back(std::move(st));
    }
    if (vSteps.empty()) {
        conText("%s: программа пуста: в ней ни одного шага\n", sName.c_str());
        refuse();
    }
    if (llTotalNs > kFiveHoursNs) { // the program's rule, for the whole programme
        conPrefix(sName + ": ");
        conWrite(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 часов.\n"));
        refuse();
    }
    return vSteps;
}

namespace {

// Appends a formatted piece of UTF-8 text to s.
void appendf(std::string &s, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &s, const char *pszFormat, ...) {
    char achBuf[1200]; // a step's line at most: a wait's text is a line of 1000 bytes
    va_list ap;
    va_start(ap, pszFormat);
    int n = vsnprintf(achBuf, sizeof achBuf, pszFormat, ap);
    va_end(ap);
    s.append(achBuf, (size_t)std::clamp(n, 0, (int)sizeof achBuf - 1));
}

} // namespace

void programmePlan(const std::string &sPath, const std::vector<Step> &vSteps) {
    // Built whole, then written in one piece: ten thousand steps are one write, not twenty.
    std::string sName = sPath == "-" ? "(стандартный ввод)" : sPath;
    std::string sPlan;
    sPlan.reserve(128 * (vSteps.size() + 3));
    appendf(sPlan, "Программа %s: шагов %zu\n", sName.c_str(), vSteps.size());
    unsigned long long aullPulses[8] = {};
    long long llTotalNs = 0;
    for (size_t k = 0; k < vSteps.size(); ++k) {
        const Step &st = vSteps[k];
        llTotalNs += stepSpanNs(st);
        appendAll(sPlan, "Шаг ", k + 1, ", строка ", st.iLine, ": ");
        if (st.eKind == STEP_PAUSE) {
            appendAll(sPlan, "пауза ", st.uPauseS, " сек\n");
            continue;
        }
        if (st.eKind == STEP_WAIT) {
            appendAll(sPlan, "ждать Enter: ", st.sText, "\n");
            continue;
        }
        unsigned long long ullPulses = stepPulses(st);
        for (int m = 0; m < st.nOrder; ++m)
            aullPulses[st.aiOrder[m]] += ullPulses;
        long long llSeconds = (stepSpanNs(st) + 999999999) / 1000000000;
        appendAll(sPlan, "маска ", stepMaskDigits(st.bMask), ", ", st.wFreq, " Hz, импульс ",
                  st.wLength, " мсек, ", st.bCount ? "счётом" : "по времени", ", ",
                  stepPatternName(st.ePattern));
        if (st.ePattern != PATTERN_TOGETHER)
            appendAll(sPlan, " ", stepOrderText(st));
        appendAll(sPlan, ": ", ullPulses, " импульсов ", injectors(st.bMask) > 1 ? "каждой" : "",
                  ", ", llSeconds, " сек\n");
    }
    long long llS = (llTotalNs + 999999999) / 1000000000;
    appendf(sPlan, "Всего: %lld:%02lld:%02lld без ожиданий Enter\n", llS / 3600, llS / 60 % 60,
            llS % 60);
    std::string sPulses;
    for (int m = 0; m < 8; ++m)
        if (aullPulses[m] > 0)
            sPulses += (sPulses.empty() ? "" : ", ") + std::string("D") + std::to_string(m) + " " +
                       std::to_string(aullPulses[m]);
    appendf(sPlan, "Импульсов: %s\n", sPulses.empty() ? "нет" : sPulses.c_str());
    conTextWhole(sPlan);
}
