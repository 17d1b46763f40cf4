#include "schedule.h"

#include <algorithm>

namespace {

const long long kMsNs = 1000000LL;
// However long the operator takes at a wait, the trace must have room for it: eleven days.
const long long kWaitRoomNs = 1000000000000000LL;

long long periodNs(word wFreq) {
    return wFreq == 0 ? 0 : (1000 / wFreq) * kMsNs;
}

unsigned long long pulsesOf(const Step &st) {
    return st.bCount ? st.ullCount : (unsigned long long)st.wWorking * st.wFreq;
}

// A sequence of one injector is the program's own train.
bool inSequence(const Step &st) {
    return st.ePattern == PATTERN_SEQUENCE && st.nOrder > 1;
}

// The j-th of n injectors of a sequence opens this long after each period's start: j P/n, to the
// microsecond below.
long long sequenceOffsetNs(long long llPeriodNs, int j, int n) {
    return (long long)j * llPeriodNs / n / 1000 * 1000;
}

// A train of one mask, all its lines at once, as the program runs it: mask on, the pulse, 0, the
// pause, as many times as it has pulses; then 0 once more. each is one such train per injector
// in its order, each starting as the one before ends.
bool nextOfTrains(Schedule &sc, ScheduleEdge &stEdge) {
    int nTrains = sc.ePattern == PATTERN_EACH ? sc.nOrder : 1;
    if (sc.iTrain >= nTrains)
        return false;
    byte bLines = sc.ePattern == PATTERN_EACH ? (byte)(1 << sc.aiOrder[sc.iTrain]) : sc.bMask;
    long long llBase = scheduleMul(scheduleMul((long long)sc.ullPulses, sc.llPeriodNs), sc.iTrain);
    long long llPulseAt = llBase + scheduleMul((long long)sc.ullPulse, sc.llPeriodNs);
    stEdge = ScheduleEdge{};
    if (sc.ullPulse >= sc.ullPulses) { // the train's closing 0, at its last period's end
        stEdge.llAtNs = llPulseAt;
        ++sc.iTrain;
        sc.ullPulse = 0;
        sc.iEdge = 0;
        return true;
    }
    if (sc.iEdge == 0) {
        stEdge.llAtNs = llPulseAt;
        stEdge.bPort = stEdge.bOpens = bLines;
        stEdge.bPulse = true;
        sc.iEdge = 1;
        return true;
    }
    stEdge.llAtNs = llPulseAt + sc.llPulseNs;
    sc.iEdge = 0;
    ++sc.ullPulse;
    return true;
}

// The mask's injectors in turn within each period, each for the pulse: what falls at one
// instant is one write, the byte the injectors hold then. The end is the last period's, or the
// last pulse's fall where that comes later.
bool nextOfSequence(Schedule &sc, ScheduleEdge &stEdge) {
    const int n = sc.nOrder;
    long long llNext = -1;
    for (int j = 0; j < n; ++j) {
        if (sc.abOpen[j] && (llNext < 0 || sc.allFall[j] < llNext))
            llNext = sc.allFall[j];
        if (sc.aullRisen[j] < sc.ullPulses && !sc.abOpen[j] &&
            (llNext < 0 || sc.allRise[j] < llNext))
            llNext = sc.allRise[j];
    }
    stEdge = ScheduleEdge{};
    if (llNext < 0) {
        sc.bDone = true;
        long long llEnd = scheduleMul((long long)sc.ullPulses, sc.llPeriodNs);
        stEdge.llAtNs = llEnd;
        return llEnd > sc.llLast;
    }
    for (int j = 0; j < n; ++j) {
        int iLine = sc.aiOrder[j];
        if (sc.abOpen[j] && sc.allFall[j] == llNext) {
            sc.abOpen[j] = false;
            sc.bPort = (byte)(sc.bPort & ~(1 << iLine));
        }
        if (!sc.abOpen[j] && sc.aullRisen[j] < sc.ullPulses && sc.allRise[j] == llNext) {
            sc.abOpen[j] = true;
            sc.bPort = (byte)(sc.bPort | 1 << iLine);
            stEdge.bOpens = (byte)(stEdge.bOpens | 1 << iLine);
            sc.allFall[j] = llNext + sc.llPulseNs;
            sc.allRise[j] += sc.llPeriodNs;
            ++sc.aullRisen[j];
            stEdge.bPulse = stEdge.bPulse || j == 0; // a period starts
        }
    }
    stEdge.llAtNs = llNext;
    stEdge.bPort = sc.bPort;
    sc.llLast = llNext;
    return true;
}

} // namespace

void scheduleBegin(Schedule &sc, const Step &st) {
    sc = Schedule{};
    sc.ePattern = inSequence(st)                ? PATTERN_SEQUENCE
                  : st.ePattern == PATTERN_EACH ? PATTERN_EACH
                                                : PATTERN_TOGETHER;
    sc.bMask = st.bMask;
    std::copy(st.aiOrder, st.aiOrder + 8, sc.aiOrder);
    sc.nOrder = st.nOrder;
    sc.llPeriodNs = periodNs(st.wFreq);
    sc.llPulseNs = schedulePulseNs(st);
    sc.ullPulses = pulsesOf(st);
    for (int j = 0; j < sc.nOrder; ++j)
        sc.allRise[j] = sequenceOffsetNs(sc.llPeriodNs, j, sc.nOrder);
}

bool scheduleNext(Schedule &sc, ScheduleEdge &stEdge) {
    if (sc.bDone)
        return false;
    bool bMore =
        sc.ePattern == PATTERN_SEQUENCE ? nextOfSequence(sc, stEdge) : nextOfTrains(sc, stEdge);
    sc.bDone = sc.bDone || !bMore;
    return bMore;
}

StepFigures scheduleFigures(const Step &st) {
    StepFigures f;
    if (st.eKind == STEP_PAUSE) {
        f.llSpanNs = f.llRoomNs = st.uPauseS * 1000000000LL;
        f.ullWritesMax = 1; // time 0 where the run starts with it
        return f;
    }
    if (st.eKind == STEP_FIT || (st.eKind == STEP_MEASURE && !st.sFile.empty()))
        return f; // worked out at once, the port at 0
    if (st.eKind == STEP_WAIT || st.eKind == STEP_MEASURE) {
        f.llRoomNs = kWaitRoomNs;
        f.ullWritesMax = 1;
        return f;
    }
    const unsigned long long n = (unsigned long long)std::max(st.nOrder, 1);
    f.llPeriodNs = periodNs(st.wFreq);
    f.ullPulses = pulsesOf(st);
    long long llTrainNs = scheduleMul((long long)f.ullPulses, f.llPeriodNs);
    unsigned long long ullTrainWrites = scheduleAdd(scheduleMul(f.ullPulses, 2), 1);
    if (inSequence(st)) {
        long long llLastFall =
            f.ullPulses == 0
                ? 0
                : scheduleAdd(scheduleMul((long long)f.ullPulses - 1, f.llPeriodNs),
                              sequenceOffsetNs(f.llPeriodNs, st.nOrder - 1, st.nOrder) +
                                  schedulePulseNs(st));
        f.llSpanNs = std::max(llTrainNs, llLastFall);
        f.ullStatusPulses = f.ullPulses;
        f.ullWritesMax = scheduleAdd(scheduleMul(scheduleMul(f.ullPulses, 2), n), 1);
    } else if (st.ePattern == PATTERN_EACH) {
        f.llSpanNs = scheduleMul(llTrainNs, (long long)n);
        f.ullStatusPulses = scheduleMul(f.ullPulses, n);
        f.ullWritesMax = scheduleMul(ullTrainWrites, n);
    } else {
        f.llSpanNs = llTrainNs;
        f.ullStatusPulses = f.ullPulses;
        f.ullWritesMax = ullTrainWrites;
    }
    f.llRoomNs = f.llSpanNs;
    return f;
}

Step scheduleProgramStep(byte bMask, word wFreq, word wLength, word wWorking) {
    Step st;
    st.bMask = bMask;
    st.wFreq = wFreq;
    st.wLength = wLength;
    st.wWorking = wWorking;
    for (int k = 0; k < 8; ++k)
        if (bMask >> k & 1)
            st.aiOrder[st.nOrder++] = k;
    return st;
}

bool scheduleDutyAbove80(word wLength, word wFreq) {
    return wLength * kMsNs * 5 > periodNs(wFreq) * 4;
}

bool scheduleFineDutyAbove80(unsigned uPulseUs, word wFreq) {
    // Against the exact period 1000 / f, as the program's own guard, and against the period
    // the train keeps.
    return (unsigned long long)uPulseUs * wFreq > 800000ULL ||
           uPulseUs * 1000LL * 5 > periodNs(wFreq) * 4;
}

long long schedulePulseNs(const Step &st) {
    return st.uPulseUs != 0 ? st.uPulseUs * 1000LL : st.wLength * kMsNs;
}
