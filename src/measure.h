// The bench's arithmetic: a volume as typed, a measured set's flow and deviation, a sweep's
// dead time and slope with the CSV a tuner pastes, and sets matched by flow. Numbers in,
// numbers out: nothing here reads, writes or ends the process. Refusals come back as false with
// the reason in the operator's language.
//
// The arithmetic, once:
//   mm3_per_pulse = volume_ml × 1000 / pulses
//   cc_min        = volume_ml / (pulses × width_ms / 60000): cm³ a minute of open time
//   deviation_pct = (cc_min − mean cc_min of the set) / mean × 100
//   a sweep's line: mm3_per_pulse = slope × (width_ms − dead_time_ms), least squares;
//   slope_cc_min  = slope in mm³/ms × 60
//   a matched set's spread_pct = (max − min) / ((max + min) / 2) × 100 of its cc_min
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The typed volume's bounds, ml: more than 0, at most this.
const double kVolumeMaxMl = 10000;
// The tolerance's bounds and default, %.
const double kToleranceMinPct = 0.1;
const double kToleranceMaxPct = 50;
const double kToleranceDefaultPct = 5;

// A volume in ml as the operator types it: "12.4", "12,4", " 3 "; more than 0 and at most
// kVolumeMaxMl. False for anything else (a typo: the caller asks again), dMl untouched.
bool measureReadVolume(const char *pszTyped, double &dMl);

// A tolerance in % as typed, with a point or a comma, from kToleranceMinPct to kToleranceMaxPct.
bool measureReadTolerance(const char *pszTyped, double &dPct);

// One injector's beaker after a counted train.
struct MeasureIn {
    int iLine = 0;     // 0-7: the data line Dk
    std::string sName; // the injector's own mark; may be empty
    double dVolumeMl = 0;
    unsigned long long ullPulses = 0; // given, as the train counted them
    double dWidthMs = 0;              // open time of each pulse
};

enum Verdict { VERDICT_OK, VERDICT_LOW, VERDICT_HIGH };

// "ok", "low", "high", as the journal writes them.
const char *measureVerdictName(Verdict e);

struct MeasureOut {
    int iLine = 0;
    std::string sName;
    double dVolumeMl = 0;
    double dMm3PerPulse = 0;
    double dCcMin = 0;
    double dDeviationPct = 0;
    Verdict eVerdict = VERDICT_OK; // within ±tolerance, bounds included; below; above
};

struct MeasureSet {
    std::vector<MeasureOut> vInjectors; // in the order given
    double dTolerancePct = kToleranceDefaultPct;
    double dMeanCcMin = 0;
    int iWorstLine = -1; // the largest |deviation|; of equals, the lowest line
};

// The set's figures. Refused: no injectors, a line outside 0-7 or given twice, zero pulses, a
// width not above 0, a volume below 0 or not finite, a tolerance not above 0, a mean flow of 0.
bool measureSet(const std::vector<MeasureIn> &vIn, double dTolerancePct, MeasureSet &stOut,
                std::string &sWhy);

// A sweep's widths as a programme gives them: at least three, above 0, strictly increasing.
// False with the reason ("sweep: ...").
const size_t kSweepWidthsMin = 3;
bool measureSweepWidths(const std::vector<double> &vWidthsMs, std::string &sWhy);

struct SweepFit {
    double dSlopeCcMin = 0;     // cm³/min of open time past the dead time
    double dDeadTimeMs = 0;     // the width at which the line gives no volume
    double dR2 = 0;             // 1 for points exactly on the line
    double dMaxResidualMm3 = 0; // the largest |point − line|, mm³ a pulse
};

// The least-squares line through one injector's (width, mm3_per_pulse) points. Refused: widths
// that measureSweepWidths refuses, a volume for each width missing, a volume not finite, a
// volume that does not grow with the width (no dead time to find).
bool measureSweepFit(const std::vector<double> &vWidthsMs, const std::vector<double> &vMm3,
                     SweepFit &stOut, std::string &sWhy);

struct SweepLine {
    int iLine = 0;
    std::string sName;
    std::vector<double> vMm3; // mm3_per_pulse at each of the sweep's widths
    SweepFit stFit;
};

// The fit as a tuner pastes it into an engine computer's tables: the header
// "line,name,slope_cc_min,dead_time_ms,r2,max_residual_mm3", then a row per injector in the order
// given: D0, the name (quoted as RFC 4180 has it where it holds a comma, a quote or a line end),
// then 2, 3, 4 and 3 decimals. Decimal points whatever the locale; lines end in LF.
std::string measureSweepCsv(const std::vector<SweepLine> &vLines);

// The points themselves: the header "width_ms,D0,D1,..." (the lines in the order given), then a
// row per width: the width and each injector's mm3_per_pulse, 3 decimals each.
std::string measureSweepPointsCsv(const std::vector<double> &vWidthsMs,
                                  const std::vector<SweepLine> &vLines);

// Matched sets.
struct MatchIn {
    std::string sName;
    double dCcMin = 0;
};

struct MatchSet {
    std::vector<size_t> vMembers; // indices into the input, lowest flow first
    double dSpreadPct = 0;
};

struct MatchOut {
    std::vector<MatchSet> vSets; // lowest flows first
    std::vector<size_t> vApart;  // in no set: lowest flow first, then flows not above 0
};

// A set's spread, %, from its lowest and highest flow.
double measureSpreadPct(double dMinCcMin, double dMaxCcMin);

// Sets of nPerSet (2 or more) whose spread is within dTolerancePct (bound included): as many sets
// as can be had, and of those answers one whose largest spread is the least. Ties go the same way
// every time: flows sorted by flow, then name, then input order. A flow not above 0 or not finite
// fits no set.
MatchOut measureMatch(const std::vector<MatchIn> &vIn, size_t nPerSet, double dTolerancePct);
