/*
 * Runs a programme's measure and fit steps: it turns the pulse counts of earlier steps and the
 * volumes typed or read from a file into flows, deviations and a sweep's line. A measure works on
 * the pulse step just before it and stores its figures under its own step number, where a later
 * fit of the same sweep looks for them. Figures are computed and checked before they are printed,
 * and go to the report last. A refusal goes to trainFail, which the code relies on not to return.
 */
#include "measurestep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console.h"
#include "fdio.h"
#include "messages.h"
#include "programme.h"
#include "report.h"
#include "schedule.h"

namespace {

const size_t kFileMaxBytes = 1 << 20;

// Nanoseconds to milliseconds: 2500000 ns gives 2.5.
double widthMs(const Step &st) {
    return (double)schedulePulseNs(st) / 1e6;
}

std::string injectorName(int iLine, const Names &stNames) {
    return "D" + std::to_string(iLine) +
           (stNames.as[iLine].empty() ? std::string() : " " + stNames.as[iLine]);
}

// The table's words only; the journal's come from measureVerdictName.
const char *verdictWord(Verdict e) {
    return e == VERDICT_LOW ? "мало" : e == VERDICT_HIGH ? "много" : "норма";
}

// For the screen: the decimal sign follows LC_NUMERIC, whereas measureSweepCsv formats its own
// figures with a point.
std::string fixed(double d, int iDecimals) {
    char ach[64];
    snprintf(ach, sizeof ach, "%.*f", iDecimals, d);
    return ach;
}

// The file's lines, split into words, with their numbers; # starts a comment. A file that
// cannot be read ends the run.
struct FileLine {
    // Counted from 1 in the text file, for messages; elsewhere in this code iLine is an injector's
    // data line, 0 to 7.
    int iLine;
    std::vector<std::string> vWords;
};

std::vector<FileLine> fileLines(const std::string &sPath) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal's path from becoming the controlling terminal.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    std::string s;
    // The error is kept in r at once, so the close below cannot overwrite the errno that the
    // message needs.
    Result r = fd >= 0 ? readToEnd(fd, s, kFileMaxBytes) : Result{errno};
    if (fd >= 0)
        close(fd);
    if (!r)
        trainFail(trf("%s: volumes not read: %s", sPath.c_str(), strerror(r.iErr)));
    if (s.size() > kFileMaxBytes)
        trainFail(trf("%s: the volumes file is larger than 1 MiB", sPath.c_str()));
    std::vector<FileLine> v;
    int iLine = 0;
    for (size_t k = 0; k < s.size();) {
        size_t nEnd = s.find('\n', k);
        std::string sLine = s.substr(k, nEnd == std::string::npos ? std::string::npos : nEnd - k);
        // A last line without a newline still counts; k then lands on the end and stops the loop.
        k = nEnd == std::string::npos ? s.size() : nEnd + 1;
        // Counted before comments and blank lines are dropped, so the numbers in messages agree
        // with a text editor's.
        ++iLine;
        if (size_t nHash = sLine.find('#'); nHash != std::string::npos)
            sLine.resize(nHash);
        // The \r among the separators lets files with CRLF line ends through.
        FileLine st{iLine, programmeWords(sLine, " \t\r")};
        if (!st.vWords.empty())
            v.push_back(st);
    }
    return v;
}

// A line's name in a file, "D0" to "D7", as the mask has it: its line, else -1.
int lineOf(const std::string &s, byte bMask) {
    // Exactly two characters, so "D10", "d0" and "D8" are all refused.
    if (s.size() != 2 || s[0] != 'D' || s[1] < '0' || s[1] > '7')
        return -1;
    int iLine = s[1] - '0';
    // With mask 0x05, "D2" gives 5 >> 2 & 1 = 1 and so 2, while "D1" gives -1.
    return (bMask >> iLine & 1) != 0 ? iLine : -1;
}

// The mask's lines as the messages list them: 0x05 gives "D0, D2".
std::string maskLines(byte bMask) {
    std::string s;
    for (int k = 0; k < 8; ++k)
        if (bMask >> k & 1)
            s += (s.empty() ? "D" : ", D") + std::to_string(k);
    return s;
}

// Each injector's volume of step stPulses, asked on the terminal, one after another.
std::vector<double> askVolumes(const Step &stPulses, const Names &stNames) {
    // Indexed by data line; lines outside the mask keep 0 and are not read by measured, which goes
    // by the same mask.
    std::vector<double> vMl(8, 0);
    bool bFirst = true;
    for (int iLine = 0; iLine < 8; ++iLine) {
        if ((stPulses.bMask >> iLine & 1) == 0)
            continue;
        for (;;) {
            std::string sTyped;
            trainAskLine(tr("volume entry"), bFirst,
                         injectorName(iLine, stNames) + ", мл: ", sTyped);
            bFirst = false;
            // Tested before the volume is parsed, since measureReadVolume refuses a blank line too
            // and it would be asked again as a typo.
            if (sTyped.find_first_not_of(" \t") == std::string::npos)
                trainStopByOperator(tr("volume entry: an empty line"));
            double dMl = 0;
            if (measureReadVolume(sTyped.c_str(), dMl)) {
                vMl[iLine] = dMl;
                break;
            }
            conText(tr("\"%s\": a volume in ml above 0 is needed, 12.4 or 12,4 for one\n"),
                    sTyped.c_str());
        }
    }
    return vMl;
}

// The volumes of a measure file: "D0 12.4" a line, each of the mask's injectors once.
std::vector<double> fileVolumes(const std::string &sPath, byte bMask) {
    // -1 stands for not given yet. An accepted volume is above 0, so the sign alone tells a
    // repeated line and, after the loop, a missing one.
    std::vector<double> vMl(8, -1);
    for (const FileLine &st : fileLines(sPath)) {
        int iLine = st.vWords.size() == 2 ? lineOf(st.vWords[0], bMask) : -1;
        double dMl = 0;
        // iLine is -1 unless there are exactly two words, so the short circuit keeps vWords[1]
        // within bounds.
        if (iLine < 0 || !measureReadVolume(st.vWords[1].c_str(), dMl))
            trainFail(trf("%s:%d: expected \"LINE VOLUME\", the line one of %s, the volume in ml "
                          "above 0",
                          sPath.c_str(), st.iLine, maskLines(bMask).c_str()));
        if (vMl[iLine] >= 0)
            trainFail(trf("%s:%d: D%d is given above already", sPath.c_str(), st.iLine, iLine));
        vMl[iLine] = dMl;
    }
    for (int iLine = 0; iLine < 8; ++iLine)
        if ((bMask >> iLine & 1) != 0 && vMl[iLine] < 0)
            trainFail(trf("%s: no volume for D%d", sPath.c_str(), iLine));
    return vMl;
}

// The figures of one measure of stPulses, which gave stGiven: shown, and kept.
MeasureSet measured(const Step &stPulses, const Given &stGiven, const std::vector<double> &vMl,
                    const Names &stNames, double dTolerancePct) {
    // Built from D0 upwards, each injector with its own pulse count; measureSet refuses a count of
    // 0, which would leave no flow to compute.
    std::vector<MeasureIn> vIn;
    for (int iLine = 0; iLine < 8; ++iLine)
        if ((stPulses.bMask >> iLine & 1) != 0)
            vIn.push_back(
                {iLine, stNames.as[iLine], vMl[iLine], stGiven.aull[iLine], widthMs(stPulses)});
    MeasureSet stSet;
    // Must be empty on entry: measureSet takes any text found in it for a refusal of the first
    // injector.
    std::string sWhy;
    if (!measureSet(vIn, dTolerancePct, stSet, sWhy))
        trainFail(trf("measurement: %s", sWhy.c_str()));
    return stSet;
}

void showMeasure(const Step &stPulses, const Given &stGiven, const MeasureSet &stSet,
                 const Names &stNames) {
    // The heading shows the pulse count of the set's first injector, the lowest line; each row's
    // figures were computed from that injector's own count.
    int iLine0 = stSet.vInjectors.empty() ? 0 : stSet.vInjectors[0].iLine;
    conText("Замер: %llu импульсов по %s мсек, допуск ±%s %%\n", stGiven.aull[iLine0],
            stepWidthText(schedulePulseNs(stPulses) / 1000).c_str(),
            fixed(stSet.dTolerancePct, 1).c_str());
    conText("Форсунка        Объём, мл  мм³/имп  см³/мин  Откл., %%  Итог\n");
    for (const MeasureOut &st : stSet.vInjectors)
        conText("%-15s %9s %8s %8s %9s  %s\n", injectorName(st.iLine, stNames).c_str(),
                fixed(st.dVolumeMl, 2).c_str(), fixed(st.dMm3PerPulse, 3).c_str(),
                fixed(st.dCcMin, 2).c_str(), fixed(st.dDeviationPct, 1).c_str(),
                verdictWord(st.eVerdict));
    // iWorstLine is a data line, not an index into vInjectors, hence the search. The deviation is
    // printed with its sign.
    for (const MeasureOut &st : stSet.vInjectors)
        if (st.iLine == stSet.iWorstLine)
            conText("Среднее %s см³/мин; дальше всех от него %s: %s %%\n",
                    fixed(stSet.dMeanCcMin, 2).c_str(), injectorName(st.iLine, stNames).c_str(),
                    fixed(st.dDeviationPct, 1).c_str());
}

// A sweep's fit: each injector's volume a pulse at each width, from its measures or its file.
void runFit(const std::vector<Step> &vSteps, size_t k, const std::vector<Given> &vGiven,
            const std::vector<MeasureSet> &vMeasured, const Names &stNames) {
    const Step &stFit = vSteps[k];
    std::vector<size_t> vPulseSteps;
    // Pulse steps of this sweep, in programme order. That order is also the order of the widths,
    // which measureSweepFit requires to increase strictly.
    for (size_t j = 0; j < k; ++j)
        if (vSteps[j].iSweep == stFit.iSweep && vSteps[j].eKind == STEP_PULSES)
            vPulseSteps.push_back(j);
    std::vector<double> vWidthsMs;
    vWidthsMs.reserve(vPulseSteps.size());
    for (size_t j : vPulseSteps)
        vWidthsMs.push_back(widthMs(vSteps[j]));
    // mm3 a pulse, by line, at each width.
    std::vector<std::vector<double>> vvMm3(8, std::vector<double>(vPulseSteps.size(), -1));
    if (stFit.sFile.empty()) {
        // Each pulse step's measure is looked up at the very next step, where measureStepRun
        // stored it. A step without figures leaves -1 behind, caught below.
        for (size_t m = 0; m < vPulseSteps.size(); ++m)
            for (const MeasureOut &st : vMeasured[vPulseSteps[m] + 1].vInjectors)
                vvMm3[st.iLine][m] = st.dMm3PerPulse;
    } else {
        for (const FileLine &st : fileLines(stFit.sFile)) {
            // One past the last width means that no step matched.
            size_t m = vPulseSteps.size();
            if (st.vWords.size() == 3)
                for (size_t w = 0; w < vPulseSteps.size(); ++w)
                    if (st.vWords[0] ==
                            stepWidthText(schedulePulseNs(vSteps[vPulseSteps[w]]) / 1000) ||
                        std::fabs(std::strtod(st.vWords[0].c_str(), nullptr) - vWidthsMs[w]) < 1e-9)
                        m = w;
            int iLine = st.vWords.size() == 3 ? lineOf(st.vWords[1], stFit.bMask) : -1;
            double dMl = 0;
            // An iLine of 0 or more implies three words, so vWords[2] exists by the time it is
            // read.
            if (m == vPulseSteps.size() || iLine < 0 ||
                !measureReadVolume(st.vWords[2].c_str(), dMl))
                trainFail(trf("%s:%d: expected \"WIDTH LINE VOLUME\", the width one of the steps', "
                              "the line one of %s, the volume in ml above 0",
                              stFit.sFile.c_str(), st.iLine, maskLines(stFit.bMask).c_str()));
            if (vvMm3[iLine][m] >= 0)
                trainFail(trf("%s:%d: D%d at %s ms is given above already", stFit.sFile.c_str(),
                              st.iLine, iLine, st.vWords[0].c_str()));
            // The count comes from the step of this width and this injector's line; 0 is refused
            // before it can become a divisor.
            unsigned long long ullPulses = vGiven[vPulseSteps[m]].aull[iLine];
            if (ullPulses == 0)
                trainFail(trf("%s:%d: the step of this width gave no pulses", stFit.sFile.c_str(),
                              st.iLine));
            // Millilitres to mm³ a pulse: 5 ml over 400 pulses is 5 × 1000 / 400 = 12.5.
            vvMm3[iLine][m] = dMl * 1000 / (double)ullPulses;
        }
    }
    std::vector<SweepLine> vLines;
    for (int iLine = 0; iLine < 8; ++iLine) {
        if ((stFit.bMask >> iLine & 1) == 0)
            continue;
        SweepLine st;
        st.iLine = iLine;
        st.sName = stNames.as[iLine];
        st.vMm3 = vvMm3[iLine];
        // Every width needs a point before the fit: a leftover -1 is finite, so measureSweepFit
        // would take it as a real volume.
        for (size_t m = 0; m < st.vMm3.size(); ++m)
            if (st.vMm3[m] < 0)
                trainFail(
                    trf("%s: no volume for D%d at %s ms", stFit.sFile.c_str(), iLine,
                        stepWidthText(schedulePulseNs(vSteps[vPulseSteps[m]]) / 1000).c_str()));
        std::string sWhy;
        // Fewer than three widths, or volumes that do not grow with the width, are refused here.
        // All injectors are fitted before anything is printed or reported, so one refusal leaves
        // no partial table.
        if (!measureSweepFit(vWidthsMs, st.vMm3, st.stFit, sWhy))
            trainFail(injectorName(iLine, stNames) + ": " + sWhy);
        vLines.push_back(st);
    }
    std::string sWidths;
    for (size_t j : vPulseSteps)
        sWidths += (sWidths.empty() ? "" : ", ") + stepWidthText(schedulePulseNs(vSteps[j]) / 1000);
    conText("Прямая по ширинам %s мсек:\n", sWidths.c_str());
    conText("Форсунка        Наклон, см³/мин  Мёртвое время, мсек      R²  Наиб. остаток, мм³\n");
    for (const SweepLine &st : vLines)
        conText("%-15s %15s %20s %7s %19s\n", injectorName(st.iLine, stNames).c_str(),
                fixed(st.stFit.dSlopeCcMin, 2).c_str(), fixed(st.stFit.dDeadTimeMs, 3).c_str(),
                fixed(st.stFit.dR2, 4).c_str(), fixed(st.stFit.dMaxResidualMm3, 3).c_str());
    conText("CSV:\n%s", measureSweepCsv(vLines).c_str());
    reportFit(vWidthsMs, vLines);
}

} // namespace

void measureStepRun(const std::vector<Step> &vSteps, size_t k, const std::vector<Given> &vGiven,
                    std::vector<MeasureSet> &vMeasured, const Names &stNames,
                    double dTolerancePct) {
    const Step &st = vSteps[k];
    // A step's own tolerance wins when above 0; otherwise the run's applies.
    double dTolerance = st.dTolerancePct > 0 ? st.dTolerancePct : dTolerancePct;
    if (st.eKind == STEP_FIT) {
        runFit(vSteps, k, vGiven, vMeasured, stNames);
        return;
    }
    // A measure needs k of at least 1 and its pulse step directly before it.
    const Step &stPulses = vSteps[k - 1];
    std::vector<double> vMl =
        st.sFile.empty() ? askVolumes(stPulses, stNames) : fileVolumes(st.sFile, stPulses.bMask);
    // Kept at index k, one past the pulse step, which is where runFit looks.
    vMeasured[k] = measured(stPulses, vGiven[k - 1], vMl, stNames, dTolerance);
    showMeasure(stPulses, vGiven[k - 1], vMeasured[k], stNames);
    reportMeasure(vMeasured[k]);
}
