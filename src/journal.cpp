/*
 * Reads journal files into records, treating each non-blank text line as one JSON document.
 * journalRead opens the files in turn and passes lines to recordOf, which fills the heading fields
 * and gives the step array to stepsOf; that picks out measures and sweeps and has measureOf,
 * sweepOf and pulsesOf read their figures. Small lookups turn a missing or wrongly typed field
 * into null, "", 0, -1 or false. A heading text that is missing just stays empty, but a measure or
 * sweep that does not read costs its whole record.
 */
#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

// The newest record shape this reader knows.
const int kVersionKnown = 2;

// What j holds under pszKey: null where j is no object or has no such key.
const Json &fieldOf(const Json &j, const char *pszKey) {
    // Static, because a reference to it is returned. Being null and so no object, it can itself be
    // searched, which lets calls be nested as for the bench's name.
    static const Json jNone;
    if (!j.is_object())
        return jNone;
    auto it = j.find(pszKey);
    // Both arms are const lvalues, so the result refers into j without a copy and is valid only
    // while j lives.
    return it != j.end() ? *it : jNone;
}

std::string textOf(const Json &j, const char *pszKey) {
    const Json &jField = fieldOf(j, pszKey);
    return jField.is_string() ? jField.get<std::string>() : std::string();
}

// A step's programme line; 0 where it has none.
int stepLineOf(const Json &jStep) {
    const Json &jLine = fieldOf(jStep, "line");
    // A line written as 5.0 is no integer and gives 0 as well.
    return jLine.is_number_integer() ? jLine.get<int>() : 0;
}

// A finite number under pszKey; false where absent or anything else.
bool numberOf(const Json &j, const char *pszKey, double &d) {
    const Json &jField = fieldOf(j, pszKey);
    if (!jField.is_number())
        return false;
    // d is assigned before the test, so it means something only when the result is true.
    d = jField.get<double>();
    return std::isfinite(d);
}

// "D0" to "D7" as the bench names its lines, or "0" to "7" as an older record keyed pulses
// given; -1 for anything else.
int lineOf(const std::string &s, bool bBareToo) {
    if (s.size() == 2 && s[0] == 'D' && s[1] >= '0' && s[1] <= '7')
        return s[1] - '0';
    if (bBareToo && s.size() == 1 && s[0] >= '0' && s[0] <= '7')
        return s[0] - '0';
    return -1;
}

// The conditions of a pulse step: its width and frequency, and what it gave each line (one
// number for all its mask's lines, or one per line).
JournalPulses pulsesOf(const Json &jStep) {
    JournalPulses st;
    double dMask = 0;
    // Without both figures the counts are not looked at. The width may already be filled in by
    // then, so readers must go by bKnown.
    if (!numberOf(jStep, "pulse_ms", st.dPulseMs) || !numberOf(jStep, "freq_hz", st.dFreqHz))
        return st;
    st.bKnown = true;
    const Json &jGivenAll = fieldOf(jStep, "pulses_given");
    if (jGivenAll.is_number_unsigned() && numberOf(jStep, "mask", dMask)) {
        for (int k = 0; k < 8; ++k)
            if (((unsigned)dMask >> k & 1) != 0) {
                st.aullGiven[k] = jGivenAll.get<unsigned long long>();
                st.abGiven[k] = true;
            }
    } else if (jGivenAll.is_object()) {
        // A key that names no line, or a count that is negative or fractional, is passed over and
        // the other lines are kept.
        for (const auto &[sKey, jGiven] : jGivenAll.items())
            if (int iLine = lineOf(sKey, true); iLine >= 0 && jGiven.is_number_unsigned()) {
                st.aullGiven[iLine] = jGiven.get<unsigned long long>();
                st.abGiven[iLine] = true;
            }
    }
    return st;
}

bool verdictOf(const std::string &s, Verdict &e) {
    for (Verdict eEach : {VERDICT_OK, VERDICT_LOW, VERDICT_HIGH})
        if (s == measureVerdictName(eEach)) {
            e = eEach;
            return true;
        }
    return false;
}

// A measure step's figures; false where they are there but do not read.
bool measureOf(const Json &jStep, JournalMeasure &st) {
    const Json &jInjectors = fieldOf(jStep, "injectors");
    if (!jInjectors.is_object() || jInjectors.empty() ||
        !numberOf(jStep, "tolerance_pct", st.stSet.dTolerancePct) ||
        !numberOf(jStep, "mean_cc_min", st.stSet.dMeanCcMin))
        return false;
    // An absent or unreadable worst line becomes -1 and does not fail the step.
    st.stSet.iWorstLine = lineOf(textOf(jStep, "worst"), false);
    for (const auto &[sKey, j] : jInjectors.items()) {
        MeasureOut stOut;
        stOut.iLine = lineOf(sKey, false);
        stOut.sName = textOf(j, "name");
        if (stOut.iLine < 0 || !j.is_object() || !numberOf(j, "volume_ml", stOut.dVolumeMl) ||
            !numberOf(j, "mm3_per_pulse", stOut.dMm3PerPulse) ||
            !numberOf(j, "cc_min", stOut.dCcMin) ||
            !numberOf(j, "deviation_pct", stOut.dDeviationPct) ||
            !verdictOf(textOf(j, "verdict"), stOut.eVerdict))
            return false;
        st.stSet.vInjectors.push_back(stOut);
    }
    return true;
}

// A sweep step's points and fit; false where they are there but do not read.
bool sweepOf(const Json &jStep, JournalSweep &st) {
    const Json &jWidths = fieldOf(jStep, "widths_ms");
    const Json &jPoints = fieldOf(jStep, "mm3_per_pulse");
    const Json &jFit = fieldOf(jStep, "fit");
    if (!jWidths.is_array() || !jPoints.is_object() || !jFit.is_object() || jFit.empty())
        return false;
    // Widths come first, because each line's points are checked against their number below.
    for (const Json &j : jWidths) {
        if (!j.is_number() || !std::isfinite(j.get<double>()))
            return false;
        st.vWidthsMs.push_back(j.get<double>());
    }
    // The fit decides which lines are taken; points of a line without a fit are ignored. The
    // library's default object keeps its keys sorted, so D0 to D7 arrive in line order.
    for (const auto &[sKey, j] : jFit.items()) {
        SweepLine stLine;
        stLine.iLine = lineOf(sKey, false);
        stLine.sName = textOf(j, "name");
        // The points must be as many as the widths, so that vMm3[k] belongs to vWidthsMs[k]: five
        // widths need five points.
        const Json &jLinePoints = fieldOf(jPoints, sKey.c_str());
        if (stLine.iLine < 0 || !j.is_object() || !jLinePoints.is_array() ||
            jLinePoints.size() != st.vWidthsMs.size() ||
            !numberOf(j, "slope_cc_min", stLine.stFit.dSlopeCcMin) ||
            !numberOf(j, "dead_time_ms", stLine.stFit.dDeadTimeMs) ||
            !numberOf(j, "r2", stLine.stFit.dR2) ||
            !numberOf(j, "max_residual_mm3", stLine.stFit.dMaxResidualMm3))
            return false;
        for (const Json &jPoint : jLinePoints) {
            if (!jPoint.is_number() || !std::isfinite(jPoint.get<double>()))
                return false;
            stLine.vMm3.push_back(jPoint.get<double>());
        }
        st.vLines.push_back(stLine);
    }
    return true;
}

// The record's steps: each measure with the pulse step before it, each sweep with its first
// width. A sweep's own measures (of its widths: the sweep's programme line) are the sweep's.
bool stepsOf(const Json &jSteps, JournalRecord &st) {
    if (!jSteps.is_array())
        return true;
    // Gathered in a pass of its own, so that a sweep's measures are recognised even where they
    // stand before the sweep step. Sweeps without a fit count here too, though they are not stored
    // themselves.
    std::vector<int> vSweepLines;
    for (const Json &j : jSteps)
        if (j.is_object() && textOf(j, "kind") == "sweep")
            vSweepLines.push_back(stepLineOf(j));
    const Json *pPulses = nullptr;
    for (const Json &j : jSteps) {
        if (!j.is_object())
            continue;
        std::string sKind = textOf(j, "kind");
        int iLine = stepLineOf(j);
        bool bOfSweep =
            std::find(vSweepLines.begin(), vSweepLines.end(), iLine) != vSweepLines.end();
        if (sKind == "pulses") {
            // Kept until the next pulse step, so two measures in a row after one pulse step get
            // the same conditions. The pointer refers into jSteps, which outlives the loop.
            pPulses = &j;
        } else if (sKind == "measure" && !bOfSweep && !fieldOf(j, "injectors").is_null()) {
            JournalMeasure stMeasure;
            stMeasure.iStepLine = iLine;
            if (!measureOf(j, stMeasure))
                return false;
            if (pPulses != nullptr)
                stMeasure.stPulses = pulsesOf(*pPulses);
            st.vMeasures.push_back(stMeasure);
        } else if (sKind == "sweep" && !fieldOf(j, "fit").is_null()) {
            JournalSweep stSweep;
            stSweep.iStepLine = iLine;
            if (!sweepOf(j, stSweep))
                return false;
            // Searched from the start and stopped at the first match, since later pulse steps of
            // the same programme line belong to later widths.
            for (const Json &jFirst : jSteps)
                if (jFirst.is_object() && textOf(jFirst, "kind") == "pulses" &&
                    stepLineOf(jFirst) == iLine) {
                    stSweep.stPulses = pulsesOf(jFirst);
                    break;
                }
            st.vSweeps.push_back(stSweep);
        }
    }
    return true;
}

// One line's record; false with eWhy where it is none.
bool recordOf(const std::string &sLine, JournalRecord &st, JournalSkip &eWhy) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    Json j = Json::parse(sLine, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        eWhy = SKIP_NOT_RECORD;
        return false;
    }
    st.sStart = textOf(j, "start");
    st.sEnd = textOf(j, "end");
    // An end that is no time does not reject the record; the text stays in sEnd and bEnd is false.
    st.bEnd = journalTime(st.sEnd, st.llEnd);
    st.sWorkshop = textOf(j, "workshop");
    st.sBench = textOf(fieldOf(j, "bench"), "name");
    st.sHost = textOf(j, "host");
    st.sProgram = textOf(fieldOf(j, "program"), "path");
    st.sSha256 = textOf(fieldOf(j, "program"), "sha256");
    st.sCustomer = textOf(j, "customer");
    st.sVehicle = textOf(j, "vehicle");
    st.sOutcome = textOf(j, "outcome");
    if (const Json &jNames = fieldOf(j, "names"); jNames.is_object())
        for (const auto &[sKey, jName] : jNames.items())
            if (int iLine = lineOf(sKey, false); iLine >= 0 && jName.is_string())
                st.asNames[iLine] = jName.get<std::string>();
    // Versions before 2 wrote "0.5" or nothing, in the same shape as far as the figures go.
    if (const Json &jVersion = fieldOf(j, "version");
        jVersion.is_number() && jVersion.get<double>() > kVersionKnown)
        return true;
    if (!stepsOf(fieldOf(j, "steps"), st)) {
        eWhy = SKIP_FIGURES;
        return false;
    }
    return true;
}

} // namespace

bool journalTime(const std::string &s, long long &llSeconds) {
    int iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0, iSecond = 0, nUsed = 0;
    // %n stores how many characters were read, 19 for the full form. "2026-1-02T18:03:10" gives 18
    // and is refused.
    if (sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &iYear, &iMonth, &iDay, &iHour, &iMinute,
               &iSecond, &nUsed) != 6 ||
        nUsed != 19 || iMonth < 1 || iMonth > 12 || iDay < 1 || iDay > 31 || iHour > 23 ||
        iMinute > 59 || iSecond > 60)
        return false;
    // Empty where the text stops after the seconds; that fails the length check below, so a time
    // without a zone is refused.
    std::string sZone = s.substr(19);
    int iOffset = 0;
    if (sZone != "Z") {
        int iZoneHour = 0, iZoneMinute = 0, nZone = 0;
        bool bColon = sZone.size() == 6 && sZone[3] == ':';
        // The starred set consumes the sign without counting as a conversion, hence 2 is expected;
        // the sign is taken from sZone[0] afterwards.
        const char *pszForm = bColon ? "%*1[+-]%2d:%2d%n" : "%*1[+-]%2d%2d%n";
        if ((sZone.size() != 5 && !bColon) ||
            sscanf(sZone.c_str(), pszForm, &iZoneHour, &iZoneMinute, &nZone) != 2 ||
            (size_t)nZone != sZone.size() || iZoneHour > 23 || iZoneMinute > 59)
            return false;
        // "+03:00" gives 10800, which is subtracted below: 18:03:10 becomes 15:03:10 UTC. "-03:30"
        // gives -12600, so 12600 is added.
        iOffset = (iZoneHour * 60 + iZoneMinute) * 60 * (sZone[0] == '-' ? -1 : 1);
    }
    tm stTm{};
    stTm.tm_year = iYear - 1900;
    stTm.tm_mon = iMonth - 1;
    stTm.tm_mday = iDay;
    stTm.tm_hour = iHour;
    stTm.tm_min = iMinute;
    stTm.tm_sec = iSecond;
    // timegm takes the fields as UTC whatever the machine's own zone, and carries a second of 60
    // into the next minute.
    llSeconds = (long long)timegm(&stTm) - iOffset;
    return true;
}

bool journalRead(const std::vector<std::string> &vFiles, std::vector<JournalRecord> &vRecords,
                 std::vector<JournalSkipped> &vSkipped, std::string &sWhy) {
    vRecords.clear();
    vSkipped.clear();
    for (const std::string &sFile : vFiles) {
        // Without blocking on a FIFO that nobody writes; then as any file.
        int fd = sFile == "-" ? dup(STDIN_FILENO)
                              : open(sFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // Standard input is read through a duplicate, so fclose below leaves the original
        // descriptor open.
        FILE *pFile = nullptr;
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
            pFile = fdopen(fd, "r");
        if (pFile == nullptr) {
            // The text is taken before close, which may change errno. A failed fdopen does not
            // take over the descriptor, so it is closed here.
            sWhy = sFile + ": " + strerror(errno);
            if (fd >= 0)
                close(fd);
            return false;
        }
        // getline allocates and enlarges this buffer, reusing it from line to line; it is freed
        // once after the loop.
        char *pLine = nullptr;
        size_t nSize = 0;
        int iLine = 0;
        for (ssize_t n; (n = getline(&pLine, &nSize, pFile)) >= 0;) {
            // Counted before blank lines are dropped, so the number matches the line's place in
            // the file.
            ++iLine;
            std::string sLine(pLine, (size_t)n);
            if (sLine.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            // New for each line, so figures half read from a rejected record cannot reach the next
            // one.
            JournalRecord st;
            st.sFile = sFile;
            st.iLine = iLine;
            JournalSkip eWhy = SKIP_NOT_RECORD;
            if (recordOf(sLine, st, eWhy))
                vRecords.push_back(st);
            else
                vSkipped.push_back({sFile, iLine, eWhy});
        }
        free(pLine);
        // getline returns -1 both at the end and on an error; ferror tells them apart. errno is
        // saved before fclose can change it.
        bool bFailed = ferror(pFile) != 0;
        int iErr = errno;
        fclose(pFile);
        if (bFailed) {
            sWhy = sFile + ": " + strerror(iErr);
            return false;
        }
    }
    return true;
}
