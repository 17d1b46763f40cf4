#include "match.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "fdio.h"
#include "measure.h"
#include "messages.h"
#include "number.h"
#include "quote.h"
#include "settings.h"

namespace {

const long long kPerSetMax = 100;
const int kDamagedShown = 10; // lines named one by one; past that, only counted

// How --match is run, as a refusal ends with it.
const char *usage() {
    return tr("usage: nozw --match N [--json] [--tolerance PERCENT] JOURNAL...");
}

// An instant as seconds and nanoseconds since 1970 UTC; a record without one comes before every
// record with one.
struct Instant {
    bool bKnown = false;
    long long llSeconds = 0;
    long lNanos = 0;
};

// The latest measured flow of one name, and where it was read.
struct Taken {
    double dCcMin = 0;
    Instant stEnd;
    unsigned long long ullSeq = 0; // file order: files as given, lines, steps, lines of a step
};

bool later(const Instant &a, unsigned long long ullA, const Instant &b, unsigned long long ullB) {
    if (a.bKnown != b.bKnown)
        return a.bKnown;
    if (a.llSeconds != b.llSeconds)
        return a.llSeconds > b.llSeconds;
    if (a.lNanos != b.lNanos)
        return a.lNanos > b.lNanos;
    return ullA > ullB;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long llYear, unsigned uMonth, unsigned uDay) {
    llYear -= uMonth <= 2 ? 1 : 0;
    long long llEra = (llYear >= 0 ? llYear : llYear - 399) / 400;
    long long llYearOfEra = llYear - llEra * 400;
    long long llDayOfYear = (153 * (uMonth > 2 ? uMonth - 3 : uMonth + 9) + 2) / 5 + uDay - 1;
    long long llDayOfEra = llYearOfEra * 365 + llYearOfEra / 4 - llYearOfEra / 100 + llDayOfYear;
    return llEra * 146097 + llDayOfEra - 719468;
}

// n digits at s[k], as a number; false where they are not all digits.
bool digitsAt(const std::string &s, size_t k, size_t n, unsigned &uOut) {
    if (k + n > s.size())
        return false;
    unsigned u = 0;
    for (size_t m = k; m < k + n; ++m) {
        if (s[m] < '0' || s[m] > '9')
            return false;
        u = u * 10 + (unsigned)(s[m] - '0');
    }
    uOut = u;
    return true;
}

// ISO 8601 as the journal writes it, 2026-12-24T18:01:56+03:00; a fraction of a second, Z and
// +0300 taken too. Times of other offsets compare as the instants they are, which their strings
// do not: two benches, or one across a change to summer time.
bool readInstant(const std::string &s, Instant &stOut) {
    unsigned uYear = 0, uMonth = 0, uDay = 0, uHour = 0, uMinute = 0, uSecond = 0;
    if (!digitsAt(s, 0, 4, uYear) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, uMonth) ||
        s[7] != '-' || !digitsAt(s, 8, 2, uDay) || (s[10] != 'T' && s[10] != 't') ||
        !digitsAt(s, 11, 2, uHour) || s[13] != ':' || !digitsAt(s, 14, 2, uMinute) ||
        s[16] != ':' || !digitsAt(s, 17, 2, uSecond))
        return false;
    if (uMonth < 1 || uMonth > 12 || uDay < 1 || uDay > 31 || uHour > 23 || uMinute > 59 ||
        uSecond > 60)
        return false;
    size_t k = 19;
    long lNanos = 0;
    if (k < s.size() && s[k] == '.') {
        size_t nDigits = 0;
        for (++k; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k, ++nDigits)
            if (nDigits < 9)
                lNanos = lNanos * 10 + (s[k] - '0');
        if (nDigits == 0)
            return false;
        for (; nDigits < 9; ++nDigits)
            lNanos *= 10;
    }
    long long llOffset = 0;
    if (k + 1 == s.size() && (s[k] == 'Z' || s[k] == 'z')) {
        k = s.size();
    } else if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
        unsigned uOffsetHours = 0, uOffsetMinutes = 0;
        size_t nMinutes = k + 3 < s.size() && s[k + 3] == ':' ? k + 4 : k + 3;
        if (!digitsAt(s, k + 1, 2, uOffsetHours) || !digitsAt(s, nMinutes, 2, uOffsetMinutes) ||
            nMinutes + 2 != s.size() || uOffsetHours > 23 || uOffsetMinutes > 59)
            return false;
        llOffset = (s[k] == '-' ? -1 : 1) *
                   ((long long)uOffsetHours * 3600 + (long long)uOffsetMinutes * 60);
        k = s.size();
    }
    if (k != s.size())
        return false; // no offset: no instant
    stOut.bKnown = true;
    stOut.llSeconds = daysFromCivil(uYear, uMonth, uDay) * 86400 + (long long)uHour * 3600 +
                      (long long)uMinute * 60 + uSecond - llOffset;
    stOut.lNanos = lNanos;
    return true;
}

// A name fit for a terminal: control characters, C1's too, as "?".
std::string shown(const std::string &s) {
    std::string sOut;
    for (size_t k = 0; k < s.size(); ++k) {
        unsigned char c = (unsigned char)s[k];
        if (c == 0xC2 && k + 1 < s.size() && (unsigned char)s[k + 1] >= 0x80 &&
            (unsigned char)s[k + 1] <= 0x9F) {
            sOut += '?';
            ++k;
        } else {
            sOut += c < 0x20 || c == 0x7F ? '?' : (char)c;
        }
    }
    return sOut;
}

// A figure as Russian text writes it: a decimal comma, nDecimals at most, trailing zeros gone
// where bTrim.
std::string russian(double d, int nDecimals, bool bTrim) {
    char ach[64];
    snprintf(ach, sizeof ach, "%.*f", nDecimals, d);
    std::string s = ach;
    size_t nPoint = s.find_first_of(".,");
    if (nPoint != std::string::npos && bTrim) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.' || s.back() == ',')
            s.pop_back();
    }
    nPoint = s.find_first_of(".,");
    if (nPoint != std::string::npos)
        s[nPoint] = ',';
    return s;
}

// The journals as read: each name's latest flow, the lines passed over.
struct Reading {
    std::map<std::string, Taken> mapTaken;
    unsigned long long ullSeq = 0;
    int nDamaged = 0;
};

// sSaid: the whole line, where and why.
void damaged(Reading &st, const std::string &sSaid) {
    if (++st.nDamaged <= kDamagedShown)
        conError("%s", sSaid.c_str());
}

// One measure step's named flows, or false where it is not what the journal writes.
bool takeMeasure(const nlohmann::json &jStep, std::vector<std::pair<std::string, double>> &v) {
    auto it = jStep.find("injectors");
    if (it == jStep.end() || !it->is_object())
        return false;
    for (const auto &[sLine, jInjector] : it->items()) {
        if (!jInjector.is_object())
            return false;
        auto itName = jInjector.find("name");
        if (itName != jInjector.end() && !itName->is_string())
            return false;
        std::string sName = itName == jInjector.end() ? "" : itName->get<std::string>();
        if (sName.empty())
            continue; // unnamed: measured, but nothing to match it by
        auto itFlow = jInjector.find("cc_min");
        if (itFlow == jInjector.end() || !itFlow->is_number())
            return false;
        v.emplace_back(sName, itFlow->get<double>());
    }
    return true;
}

// One journal line: a run record's measure steps, each name's flow kept where it is the latest.
void takeLine(Reading &st, const std::string &sLine, const std::string &sWhere) {
    nlohmann::json j = nlohmann::json::parse(sLine, nullptr, false);
    if (j.is_discarded()) {
        damaged(st, trf("%s: not JSON - line skipped", sWhere.c_str()));
        return;
    }
    auto itSteps = j.is_object() ? j.find("steps") : j.end();
    if (!j.is_object() || itSteps == j.end() || !itSteps->is_array())
        return; // not a run's record: nothing to match here
    // The bench's name: the record's bench lines carry it.
    std::string sBench;
    bool bBench = false;
    if (auto itBench = j.find("bench"); itBench != j.end() && itBench->is_object())
        if (auto itName = itBench->find("name"); itName != itBench->end() && itName->is_string()) {
            sBench = shown(itName->get<std::string>());
            bBench = true;
        }
    Instant stEnd;
    if (auto itEnd = j.find("end"); itEnd != j.end() && itEnd->is_string())
        readInstant(itEnd->get<std::string>(), stEnd);
    std::vector<std::pair<std::string, double>> vFlows;
    for (const nlohmann::json &jStep : *itSteps) {
        if (!jStep.is_object() || jStep.value("kind", nlohmann::json()) != "measure")
            continue;
        if (!takeMeasure(jStep, vFlows)) {
            damaged(st, bBench ? trf("%s (bench %s): a measure step without injectors, name or "
                                     "cc_min - line skipped",
                                     sWhere.c_str(), sBench.c_str())
                               : trf("%s: a measure step without injectors, name or cc_min - "
                                     "line skipped",
                                     sWhere.c_str()));
            return;
        }
    }
    for (const auto &[sName, dCcMin] : vFlows) {
        unsigned long long ullSeq = ++st.ullSeq;
        auto it = st.mapTaken.find(sName);
        if (it == st.mapTaken.end() || later(stEnd, ullSeq, it->second.stEnd, it->second.ullSeq))
            st.mapTaken[sName] = Taken{dCcMin, stEnd, ullSeq};
    }
}

// A journal, line by line; false with the reason where it cannot be read.
bool readJournal(Reading &st, const std::string &sPath, std::string &sWhy) {
    // Not held up by a FIFO in the journal's place, which is refused.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        sWhy = sPath + ": " + strerror(errno);
        return false;
    }
    struct stat stFile {};
    std::string sBytes;
    Result r = resultOf(fstat(fd, &stFile));
    if (r && S_ISREG(stFile.st_mode))
        r = readToEnd(fd, sBytes);
    if (!r)
        sWhy = sPath + ": " + strerror(r.iErr);
    else if (!S_ISREG(stFile.st_mode))
        sWhy = trf("%s: the journal is not a regular file", sPath.c_str());
    close(fd);
    if (!sWhy.empty())
        return false;
    size_t nLine = 0;
    for (size_t k = 0; k < sBytes.size();) {
        size_t nEnd = std::min(sBytes.find('\n', k), sBytes.size());
        std::string sLine = sBytes.substr(k, nEnd - k);
        k = nEnd + 1;
        ++nLine;
        if (sLine.find_first_not_of(" \t\r") != std::string::npos)
            takeLine(st, sLine, sPath + ":" + std::to_string(nLine));
    }
    return true;
}

// What the command line asks for.
struct Asked {
    size_t nPerSet = 0;
    bool bJson = false;
    bool bTolerance = false;
    double dTolerancePct = kToleranceDefaultPct;
    std::vector<std::string> vJournals;
};

bool readArgs(int argc, char *argv[], Asked &st, std::string &sWhy) {
    long long ll = 0;
    if (argc < 3 || !numRead(argv[2], ll) || ll < 2 || ll > kPerSetMax) {
        sWhy = argc < 3 ? trf("--match: %s", usage())
                        : trf("--match \"%s\": the injectors in a set: a whole number from 2 to "
                              "%lld",
                              quoteTyped(argv[2]).c_str(), kPerSetMax);
        return false;
    }
    st.nPerSet = (size_t)ll;
    bool bOptions = true;
    for (int k = 3; k < argc; ++k) {
        std::string s = argv[k];
        if (bOptions && s == "--") {
            bOptions = false;
        } else if (bOptions && s == "--json") {
            st.bJson = true;
        } else if (bOptions && s == "--tolerance") {
            if (k + 1 >= argc || st.bTolerance ||
                !measureReadTolerance(argv[k + 1], st.dTolerancePct)) {
                sWhy = k + 1 >= argc
                           ? tr("--tolerance: a value is needed, the tolerance in percent")
                       : st.bTolerance ? tr("--tolerance given twice")
                                       : trf("--tolerance \"%s\": a tolerance in percent, from "
                                             "0.1 to 50",
                                             quoteTyped(argv[k + 1]).c_str());
                return false;
            }
            st.bTolerance = true;
            ++k;
        } else if (bOptions && s.size() > 1 && s[0] == '-') {
            sWhy = trf("--match: unknown option \"%s\"; %s", quoteTyped(argv[k]).c_str(), usage());
            return false;
        } else {
            st.vJournals.push_back(s);
        }
    }
    if (st.vJournals.empty()) {
        sWhy = trf("--match: no journal given; %s", usage());
        return false;
    }
    return true;
}

void printText(const Asked &st, const std::vector<MatchIn> &vIn, const MatchOut &stOut) {
    std::string s = "Форсунок: " + std::to_string(vIn.size()) + ", наборов по " +
                    std::to_string(st.nPerSet) + ": " + std::to_string(stOut.vSets.size()) +
                    " (допуск " + russian(st.dTolerancePct, 3, true) + " %)\n";
    for (size_t k = 0; k < stOut.vSets.size(); ++k) {
        s += "Набор " + std::to_string(k + 1) + " (разброс " +
             russian(stOut.vSets[k].dSpreadPct, 2, false) + " %):";
        for (size_t m = 0; m < stOut.vSets[k].vMembers.size(); ++m)
            s += (m == 0 ? " " : ", ") + shown(vIn[stOut.vSets[k].vMembers[m]].sName);
        s += "\n";
    }
    s += "Вне наборов:";
    for (size_t m = 0; m < stOut.vApart.size(); ++m)
        s += (m == 0 ? " " : ", ") + shown(vIn[stOut.vApart[m]].sName);
    s += stOut.vApart.empty() ? " нет\n" : "\n";
    conWriteOurs(s.c_str());
}

// ASCII alone, names escaped as \uXXXX: the same bytes in every console form.
void printJson(const std::vector<MatchIn> &vIn, const MatchOut &stOut) {
    nlohmann::ordered_json j = {{"sets", nlohmann::ordered_json::array()},
                                {"apart", nlohmann::ordered_json::array()}};
    for (const MatchSet &stSet : stOut.vSets) {
        nlohmann::ordered_json jNames = nlohmann::ordered_json::array();
        for (size_t n : stSet.vMembers)
            jNames.push_back(vIn[n].sName);
        j["sets"].push_back(
            {{"names", jNames}, {"spread_pct", std::round(stSet.dSpreadPct * 1000) / 1000}});
    }
    for (size_t n : stOut.vApart)
        j["apart"].push_back(vIn[n].sName);
    conWriteOurs((j.dump(-1, ' ', true) + "\n").c_str());
}

} // namespace

bool matchWanted(int argc, char *argv[]) {
    return argc > 1 && strcmp(argv[1], "--match") == 0;
}

int matchRun(int argc, char *argv[]) {
    Asked st;
    std::string sWhy;
    if (!readArgs(argc, argv, st, sWhy) ||
        (!st.bTolerance && !settingsTolerance(st.dTolerancePct, sWhy))) {
        conError("%s", sWhy.c_str());
        return 255;
    }
    Reading stReading;
    for (const std::string &sPath : st.vJournals)
        if (!readJournal(stReading, sPath, sWhy)) {
            conError("%s", sWhy.c_str());
            return 255;
        }
    if (stReading.nDamaged > kDamagedShown)
        conError(tr("and more damaged lines skipped: %d"), stReading.nDamaged - kDamagedShown);
    if (stReading.mapTaken.empty()) {
        conError("%s", tr("no measures of named injectors in the journals (measure step): nothing "
                          "to match"));
        return 255;
    }
    std::vector<MatchIn> vIn;
    for (const auto &[sName, stTaken] : stReading.mapTaken)
        vIn.push_back(MatchIn{sName, stTaken.dCcMin});
    MatchOut stOut = measureMatch(vIn, st.nPerSet, st.dTolerancePct);
    if (st.bJson)
        printJson(vIn, stOut);
    else
        printText(st, vIn, stOut);
    return 0;
}
