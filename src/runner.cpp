#include "runner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cleaning.h"
#include "clock.h"
#include "console.h"
#include "measurestep.h"
#include "messages.h"
#include "number.h"
#include "options.h"
#include "programme.h"
#include "progress.h"
#include "report.h"
#include "schedule.h"
#include "settings.h"
#include "steps.h"
#include "train.h"

namespace {

// The step under way, for the record of a run that ends in it. Its times are the train's, whose
// clock begins at the first write: it starts where its schedule does, at time 0 or where the
// step before it left the schedule, and ends there too, so that the steps add up to the run.
long long llStepStartNs = 0;

double secondsSince(long long llStartNs) {
    return (double)std::max(0LL, clockNowNs() - llStartNs) / 1e9;
}

// The record's end, whichever way the run ends but by a death.
bool recordEnd(const char *pszOutcome, int iStatus) {
    reportStepEnd(trainGiven(), trainStats(), secondsSince(llStepStartNs), pszOutcome);
    std::string sWhy;
    if (reportEnd(pszOutcome, iStatus, sWhy))
        return true;
    conError("%s", sWhy.c_str());
    return false;
}

// The writes of a run and the time of its last one, for the trace to be judged before it starts.
void measure(const std::vector<Step> &vSteps, unsigned long long &ullEdges, long long &llSpanNs) {
    ullEdges = 1;
    llSpanNs = 0;
    for (const Step &st : vSteps) {
        StepFigures f = scheduleFigures(st);
        llSpanNs = scheduleAdd(llSpanNs, f.llRoomNs);
        ullEdges = scheduleAdd(ullEdges, f.ullWritesMax);
    }
}

// The time the train waits with the bench outputs on before its first edge, for the plan; the
// settings refused as a run would refuse them.
long long leadNs() {
    Settings st;
    std::string sWhy;
    if (!settingsRead(st, sWhy)) {
        conError("%s", sWhy.c_str());
        exit(-1);
    }
    // Only run outputs have a lead: a watchdog alone starts with the first edge.
    bool bRunOutputs = st.vOutputs.size() > (st.bWatchdog ? 1u : 0u);
    return bRunOutputs ? st.uRunLeadMs * 1000000LL : 0;
}

// What the line of a step's end shows of its pulses.
std::string givenText(const Step &st, const Given &stGivenNow) {
    if (st.ePattern == PATTERN_TOGETHER)
        return std::to_string(stGivenNow.aull[st.aiOrder[0]]) + " из " +
               std::to_string(scheduleFigures(st).ullPulses);
    std::string s;
    for (int k = 0; k < st.nOrder; ++k)
        s += (k > 0 ? ", D" : "D") + std::to_string(st.aiOrder[k]) + " " +
             std::to_string(stGivenNow.aull[st.aiOrder[k]]);
    return s + " из " + std::to_string(scheduleFigures(st).ullPulses) + " каждой";
}

std::string hms(double dSeconds) {
    char ach[32];
    numHms(ach, std::llround(dSeconds));
    return ach;
}

// Opens the port for the steps, with the record begun; every refusal ends the process. Whether
// the run keeps real time.
bool openRun(const std::vector<Step> &vSteps, const Options &o, int argc, char *argv[],
             const std::string &sSha256, const Names &stNames = Names{}) {
    Settings stSettings;
    std::string sWhy;
    if (!settingsRead(stSettings, sWhy)) {
        conError("%s", sWhy.c_str());
        exit(-1);
    }
    if (!o.sReport.empty() && !reportOpen(o.sReport, sWhy)) {
        conError("%s", sWhy.c_str());
        exit(-1);
    }
    byte bMask = 0;
    for (const Step &st : vSteps)
        bMask |= st.bMask;
    unsigned long long ullEdges = 0;
    long long llSpanNs = 0;
    measure(vSteps, ullEdges, llSpanNs);
    if (!trainOpenFor(stSettings, wLptPort, bMask, stepMaskDigits(bMask).c_str(), ullEdges,
                      llSpanNs))
        exit(-1);
    std::vector<std::string> vArgs(argv + 1, argv + argc);
    RunSetup stSetup;
    stSetup.vArgs = vArgs;
    stSetup.sProgram = o.sProgram;
    stSetup.sSha256 = sSha256;
    stSetup.pSettings = &stSettings;
    stSetup.stNames = stNames;
    reportBegin(stSetup, vSteps);
    trainOnEnd(recordEnd);
    return stSettings.eClock == CLOCK_KIND_REAL;
}

// What a programme's measures work from: the steps, what each gave, each measure's figures,
// the injectors' names, the band where a step names none.
struct Measuring {
    const std::vector<Step> *pvSteps = nullptr;
    std::vector<Given> vGiven;
    std::vector<MeasureSet> vMeasured;
    Names stNames;
    double dTolerancePct = kToleranceDefaultPct;
};

// Runs step k of n, planning the status line where it is drawn; the seconds it took. A measure
// or a fit is worked out from what the steps before it gave, the port at 0.
double runStep(const Step &st, int k, int n, long long llAfterNs, bool bReal,
               Measuring *pMeasuring = nullptr) {
    bool bWorkedOut = pMeasuring != nullptr && (st.eKind == STEP_MEASURE || st.eKind == STEP_FIT);
    if (bReal && !bWorkedOut) {
        StepFigures f = scheduleFigures(st);
        progressStep(n > 1 ? k : 0, n > 1 ? n : 0, llAfterNs);
        progressPlan(stepMaskDigits(st.bMask).c_str(), f.ullStatusPulses, f.llPeriodNs);
    }
    reportStepBegin();
    llStepStartNs = trainDeadlineNs();
    if (bWorkedOut)
        measureStepRun(*pMeasuring->pvSteps, (size_t)k - 1, pMeasuring->vGiven,
                       pMeasuring->vMeasured, pMeasuring->stNames, pMeasuring->dTolerancePct);
    else
        trainRunStep(st);
    double dSeconds = (double)std::max(0LL, trainDeadlineNs() - llStepStartNs) / 1e9;
    reportStepEnd(bWorkedOut ? Given{} : trainGiven(), bWorkedOut ? StepStats{} : trainStats(),
                  dSeconds, "done");
    return dSeconds;
}

// The end of a run that went through: the port released, the closing text, the record.
int finish() {
    if (!trainClose()) {
        recordEnd(tr("the port did not close"), 255);
        return 255;
    }
    conWrite(NOZW_TEXT("Обработка закончена. \n"));
    trainOnEnd(nullptr);
    std::string sWhy;
    if (!reportEnd("done", 0, sWhy)) {
        conError("%s", sWhy.c_str());
        return 255;
    }
    return 0;
}

} // namespace

bool runnerWanted(int argc, char *argv[]) {
    const char *pszReport = settingsValue("NOZW_REPORT");
    return optionsGiven(argc, argv) || (pszReport != nullptr && *pszReport != '\0');
}

int runnerRun(int argc, char *argv[]) {
    Options o;
    std::string sWhy;
    bool bOk = optionsRead(argc, argv, o, sWhy);
    bool bCheckOnly = bOk && o.bCheck;
    if (!bCheckOnly)
        banner();
    if (!bOk) {
        conText("%s\n", sWhy.c_str());
        exit(-1);
    }
    if (o.sProgram.empty()) {
        // The command line's step, checked and summed up as the program's own run is.
        std::vector<char *> vArgv = {argv[0]};
        vArgv.insert(vArgv.end(), o.vArgs.begin(), o.vArgs.end());
        vArgv.push_back(nullptr);
        char chInjMask[10];
        Step st = programmeCommandLine((int)vArgv.size() - 1, vArgv.data(), o.pszCount,
                                       o.pszPattern, o.pszOrder, chInjMask);
        bool bReal = openRun({st}, o, argc, argv, "");
        runStep(st, 1, 1, 0, bReal);
        return finish();
    }
    std::string sSha256;
    Names stNames;
    std::vector<Step> vSteps = programmeRead(o.sProgram, !bCheckOnly, sSha256, stNames);
    if (bCheckOnly) {
        programmePlan(o.sProgram, vSteps, leadNs());
        return 0;
    }
    bool bReal = openRun(vSteps, o, argc, argv, sSha256, stNames);
    Measuring stMeasuring;
    stMeasuring.pvSteps = &vSteps;
    stMeasuring.vMeasured.resize(vSteps.size());
    stMeasuring.stNames = stNames;
    if (!settingsTolerance(stMeasuring.dTolerancePct, sWhy)) // checked with the rest at the opening
        stMeasuring.dTolerancePct = kToleranceDefaultPct;
    // The time the steps after each take: for the status line's time left.
    std::vector<long long> vAfterNs(vSteps.size(), 0);
    for (size_t k = vSteps.size(); k-- > 1;)
        vAfterNs[k - 1] = scheduleAdd(vAfterNs[k], scheduleFigures(vSteps[k]).llSpanNs);
    std::vector<double> vSeconds;
    for (size_t k = 0; k < vSteps.size(); ++k) {
        const Step &st = vSteps[k];
        long long llAfterNs = vAfterNs[k];
        if (st.eKind == STEP_PULSES) {
            char chInjMask[10];
            programmeSummary(st, chInjMask);
        }
        vSeconds.push_back(
            runStep(st, (int)k + 1, (int)vSteps.size(), llAfterNs, bReal, &stMeasuring));
        stMeasuring.vGiven.push_back(st.eKind == STEP_PULSES ? trainGiven() : Given{});
    }
    int iStatus = finish();
    for (size_t k = 0; k < vSteps.size(); ++k) {
        const Step &st = vSteps[k];
        conText("Шаг %zu, строка %d: ", k + 1, st.iLine);
        if (st.eKind == STEP_PAUSE)
            conText("пауза %u сек\n", st.uPauseS);
        else if (st.eKind == STEP_WAIT)
            conText("ожидание, %s\n", hms(vSeconds[k]).c_str());
        else if (st.eKind == STEP_FIT)
            conText("прямая по ширинам, %s\n", hms(vSeconds[k]).c_str());
        else if (st.eKind == STEP_MEASURE)
            conText("замер, среднее %.2f см³/мин, %s\n", stMeasuring.vMeasured[k].dMeanCcMin,
                    hms(vSeconds[k]).c_str());
        else
            conText("импульсов %s, %s\n", givenText(st, stMeasuring.vGiven[k]).c_str(),
                    hms(vSeconds[k]).c_str());
    }
    return iStatus;
}
