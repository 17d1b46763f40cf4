#include "schedule.h"

#include "cleaning.h"
#include "console.h"
#include "train.h"

namespace {

// The program's own train where it fits (timed, all at once); a counted one beside it.
void together(byte bMask, const Step &st) {
    if (!st.bCount) {
        cleaning(bMask, st.wFreq, st.wLength, st.wWorking);
        return;
    }
    const long long llPulseNs = st.wLength * 1000000LL;
    const long long llPauseNs = stepPeriodNs(st) - llPulseNs;
    for (unsigned long long ull = 0; ull < st.ullCount; ++ull) {
        trainEdge(bMask, true);
        trainWaitNs(llPulseNs);
        trainEdge(0, false);
        trainWaitNs(llPauseNs);
    }
    trainEdge(0, false);
}

// The mask's injectors in turn within each period: the j-th of n in the order opens j P/n after
// the period's start (to the microsecond), each for the pulse; what falls at one instant is one
// write, the byte the injectors open then.
void sequence(const Step &st) {
    const int n = st.nOrder;
    const long long llPeriodNs = stepPeriodNs(st), llPulseNs = st.wLength * 1000000LL;
    const unsigned long long ullPulses = stepPulses(st);
    long long allRise[8] = {}, allFall[8] = {};
    unsigned long long aullRisen[8] = {};
    bool abOpen[8] = {};
    for (int j = 0; j < n; ++j)
        allRise[j] = j * llPeriodNs / n / 1000 * 1000;
    byte bPort = 0;
    long long llLast = 0;
    for (;;) {
        long long llNext = -1;
        for (int j = 0; j < n; ++j) {
            if (abOpen[j] && (llNext < 0 || allFall[j] < llNext))
                llNext = allFall[j];
            if (aullRisen[j] < ullPulses && !abOpen[j] && (llNext < 0 || allRise[j] < llNext))
                llNext = allRise[j];
        }
        if (llNext < 0)
            break;
        bool bPeriodStarts = false;
        for (int j = 0; j < n; ++j) {
            int iLine = st.aiOrder[j];
            if (abOpen[j] && allFall[j] == llNext) {
                abOpen[j] = false;
                bPort = (byte)(bPort & ~(1 << iLine));
            }
            if (!abOpen[j] && aullRisen[j] < ullPulses && allRise[j] == llNext) {
                abOpen[j] = true;
                bPort = (byte)(bPort | 1 << iLine);
                allFall[j] = llNext + llPulseNs;
                allRise[j] += llPeriodNs;
                ++aullRisen[j];
                bPeriodStarts = bPeriodStarts || j == 0;
            }
        }
        if (llNext > llLast)
            trainWaitNs(llNext - llLast);
        trainEdge(bPort, bPeriodStarts);
        llLast = llNext;
    }
    // The train's end, as the program's: the last period run out, then 0 once more; where the
    // last pulse falls after it, that fall is the end.
    long long llEnd = (long long)ullPulses * llPeriodNs;
    if (llEnd > llLast) {
        trainWaitNs(llEnd - llLast);
        trainEdge(0, false);
    }
}

} // namespace

Given scheduleGivenNow(const Given &stGiven) {
    Given st = stGiven;
    for (int k = 0; k < 8; ++k)
        st.aull[k] = trainRises(k) - st.aullFrom[k];
    return st;
}

void scheduleRun(const Step &st, Given &stGiven) {
    stGiven = Given{};
    for (int k = 0; k < 8; ++k)
        stGiven.aullFrom[k] = trainRises(k);
    switch (st.eKind) {
    case STEP_PAUSE:
        trainBegin();
        trainWaitNs(st.uPauseS * 1000000000LL);
        return;
    case STEP_WAIT:
        conText("%s%s(Enter: дальше)\n", st.sText.c_str(), st.sText.empty() ? "" : " ");
        trainAwaitEnter();
        return;
    case STEP_PULSES:
        break;
    }
    if (st.ePattern == PATTERN_SEQUENCE && st.nOrder > 1)
        sequence(st);
    else if (st.ePattern == PATTERN_EACH)
        for (int j = 0; j < st.nOrder; ++j)
            together((byte)(1 << st.aiOrder[j]), st);
    else
        together(st.bMask, st);
    stGiven = scheduleGivenNow(stGiven);
}
