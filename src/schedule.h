// A step's schedule: the one place where the time rule of every kind of step is written. A
// pulse step is a list of edges, each with its time after the step's first edge (on the grid,
// before any stall moves it), what the data lines hold from then, and the lines it opens: the
// pulses it gives, counted at that edge. Every figure of a step (its period, the pulses of each
// line, its writes, its span) is worked out here beside the edges it stands for, and nowhere
// else.
#pragma once

#include <limits>
#include <type_traits>

#include "step.h"

// One write of a step's schedule.
struct ScheduleEdge {
    long long llAtNs = 0; // since the step's first edge
    byte bPort = 0;       // the data lines from then on
    byte bOpens = 0;      // the lines it opens: each is given a pulse
    bool bPulse = false;  // a pulse of the status line's count starts here
};

// Where a pulse step's edges have got to: plain data, started by scheduleBegin.
struct Schedule {
    Pattern ePattern = PATTERN_TOGETHER;
    byte bMask = 0;
    int aiOrder[8] = {};
    int nOrder = 0;
    long long llPeriodNs = 0, llPulseNs = 0;
    unsigned long long ullPulses = 0; // each injector's
    int iTrain = 0;                   // together and each: the injector's train under way
    unsigned long long ullPulse = 0;  // its pulse under way
    int iEdge = 0;                    // 0 rise, 1 fall; 2 the train's closing 0
    // A sequence: each injector's next rise and fall, and what the port holds.
    long long allRise[8] = {}, allFall[8] = {};
    unsigned long long aullRisen[8] = {};
    bool abOpen[8] = {};
    byte bPort = 0;
    long long llLast = 0;
    bool bDone = false;
};

void scheduleBegin(Schedule &sc, const Step &st);
// The next edge into stEdge; false once the step has none left.
bool scheduleNext(Schedule &sc, ScheduleEdge &stEdge);

// A step's figures. A product that could overflow saturates: a run that long is refused anyway.
struct StepFigures {
    long long llPeriodNs = 0;               // the whole-millisecond period a pulse step runs at
    unsigned long long ullPulses = 0;       // each of the mask's injectors is given
    unsigned long long ullStatusPulses = 0; // the status line's count of the whole step
    unsigned long long ullWritesMax = 0;    // data writes, at most
    long long llSpanNs = 0;                 // first write to last; a wait is the operator's: 0
    long long llRoomNs = 0; // the time a trace must have room for: a wait counts eleven days
};
StepFigures scheduleFigures(const Step &st);

// The program's train of the four parameters, as a step: for the figures of a plain run.
Step scheduleProgramStep(byte bMask, word wFreq, word wLength, word wWorking);

// Sums and products that saturate at the type's greatest value rather than overflow.
template <typename T> T scheduleAdd(T tA, std::type_identity_t<T> tB) {
    T t{};
    return __builtin_add_overflow(tA, tB, &t) ? std::numeric_limits<T>::max() : t;
}
template <typename T> T scheduleMul(T tA, std::type_identity_t<T> tB) {
    T t{};
    return __builtin_mul_overflow(tA, tB, &t) ? std::numeric_limits<T>::max() : t;
}

// The duty guard's rule for the train as it runs: a pulse of wLength ms open more than 80 % of
// the whole-millisecond period that the train keeps at wFreq Hz (wFreq at least 1), where a
// pulse that passes against the exact period 1000 / f could hold its injector open longer, up
// to a static hold where that period is no longer than the pulse.
bool scheduleDutyAbove80(word wLength, word wFreq);

// The same for a width finer than a millisecond (uPulseUs), judged against the exact period too.
bool scheduleFineDutyAbove80(unsigned uPulseUs, word wFreq);

// A pulse step's width as the train emits it.
long long schedulePulseNs(const Step &st);
