#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "messages.h"
#include "number.h"

namespace {

// Bounds are included: a figure computed as 5.000000000001 % is the operator's 5 %.
const double kBoundSlackPct = 1e-9;

std::string lineName(int iLine) {
    return "D" + std::to_string(iLine);
}

// A figure with a fixed count of decimals and a decimal point, whatever LC_NUMERIC says; never
// "-0.000".
std::string fixed(double d, int nDecimals) {
    char ach[64];
    snprintf(ach, sizeof ach, "%.*f", nDecimals, d);
    std::string s = ach;
    std::replace(s.begin(), s.end(), ',', '.');
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// A CSV field as RFC 4180 has it.
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string sOut = "\"";
    for (char c : s)
        sOut += c == '"' ? std::string("\"\"") : std::string(1, c);
    return sOut + "\"";
}

} // namespace

bool measureReadVolume(const char *pszTyped, double &dMl) {
    double d = 0;
    if (!numReadDecimal(pszTyped, d) || d <= 0 || d > kVolumeMaxMl)
        return false;
    dMl = d;
    return true;
}

bool measureReadTolerance(const char *pszTyped, double &dPct) {
    double d = 0;
    if (!numReadDecimal(pszTyped, d) || d < kToleranceMinPct || d > kToleranceMaxPct)
        return false;
    dPct = d;
    return true;
}

const char *measureVerdictName(Verdict e) {
    return e == VERDICT_LOW ? "low" : e == VERDICT_HIGH ? "high" : "ok";
}

bool measureSet(const std::vector<MeasureIn> &vIn, double dTolerancePct, MeasureSet &stOut,
                std::string &sWhy) {
    if (vIn.empty()) {
        sWhy = tr("measure: no injectors");
        return false;
    }
    if (!(dTolerancePct > 0) || !std::isfinite(dTolerancePct)) {
        sWhy = tr("measure: the tolerance must be above 0 percent");
        return false;
    }
    MeasureSet st;
    st.dTolerancePct = dTolerancePct;
    unsigned uSeen = 0;
    double dSum = 0;
    for (const MeasureIn &stIn : vIn) {
        std::string sLine = lineName(stIn.iLine);
        if (stIn.iLine < 0 || stIn.iLine > 7)
            sWhy = trf("measure: line %d: the injectors' lines are D0-D7", stIn.iLine);
        else if ((uSeen >> stIn.iLine & 1) != 0)
            sWhy = trf("measure: %s given twice", sLine.c_str());
        else if (stIn.ullPulses == 0)
            sWhy = trf("measure: %s: 0 pulses - no flow to compute", sLine.c_str());
        else if (!(stIn.dWidthMs > 0) || !std::isfinite(stIn.dWidthMs))
            sWhy = trf("measure: %s: the pulse width must be above 0", sLine.c_str());
        else if (!(stIn.dVolumeMl >= 0) || !std::isfinite(stIn.dVolumeMl))
            sWhy = trf("measure: %s: the volume cannot be negative", sLine.c_str());
        if (!sWhy.empty())
            return false;
        uSeen |= 1u << stIn.iLine;
        MeasureOut stOne;
        stOne.iLine = stIn.iLine;
        stOne.sName = stIn.sName;
        stOne.dVolumeMl = stIn.dVolumeMl;
        double dPulses = (double)stIn.ullPulses;
        stOne.dMm3PerPulse = stIn.dVolumeMl * 1000 / dPulses;
        stOne.dCcMin = stIn.dVolumeMl / (dPulses * stIn.dWidthMs / 60000);
        dSum += stOne.dCcMin;
        st.vInjectors.push_back(stOne);
    }
    st.dMeanCcMin = dSum / (double)st.vInjectors.size();
    if (!(st.dMeanCcMin > 0)) {
        sWhy = tr("measure: no injector gave any fuel - no deviations to compute");
        return false;
    }
    double dWorst = -1;
    for (MeasureOut &stOne : st.vInjectors) {
        stOne.dDeviationPct = (stOne.dCcMin - st.dMeanCcMin) / st.dMeanCcMin * 100;
        double dAbs = std::fabs(stOne.dDeviationPct);
        stOne.eVerdict = dAbs <= dTolerancePct + kBoundSlackPct ? VERDICT_OK
                         : stOne.dDeviationPct < 0              ? VERDICT_LOW
                                                                : VERDICT_HIGH;
        if (dAbs > dWorst || (dAbs == dWorst && stOne.iLine < st.iWorstLine)) {
            dWorst = dAbs;
            st.iWorstLine = stOne.iLine;
        }
    }
    stOut = st;
    return true;
}

bool measureSweepWidths(const std::vector<double> &vWidthsMs, std::string &sWhy) {
    if (vWidthsMs.size() < kSweepWidthsMin) {
        sWhy = tr("sweep: at least three pulse widths are needed");
        return false;
    }
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        if (!(vWidthsMs[k] > 0) || !std::isfinite(vWidthsMs[k])) {
            sWhy = tr("sweep: the pulse width must be above 0");
            return false;
        }
        if (k > 0 && !(vWidthsMs[k] > vWidthsMs[k - 1])) {
            sWhy = trf("sweep: the widths must increase (%s, then %s)",
                       fixed(vWidthsMs[k - 1], 3).c_str(), fixed(vWidthsMs[k], 3).c_str());
            return false;
        }
    }
    return true;
}

bool measureSweepFit(const std::vector<double> &vWidthsMs, const std::vector<double> &vMm3,
                     SweepFit &stOut, std::string &sWhy) {
    if (!measureSweepWidths(vWidthsMs, sWhy))
        return false;
    if (vMm3.size() != vWidthsMs.size()) {
        sWhy = tr("sweep: a volume is needed for each pulse width");
        return false;
    }
    if (std::any_of(vMm3.begin(), vMm3.end(), [](double d) { return !std::isfinite(d); })) {
        sWhy = tr("sweep: a volume is not a number");
        return false;
    }
    // About the means, so that widths far from 0 lose no digits.
    double dN = (double)vWidthsMs.size(), dMeanX = 0, dMeanY = 0;
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        dMeanX += vWidthsMs[k] / dN;
        dMeanY += vMm3[k] / dN;
    }
    double dSxx = 0, dSxy = 0, dSyy = 0;
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        double dX = vWidthsMs[k] - dMeanX, dY = vMm3[k] - dMeanY;
        dSxx += dX * dX;
        dSxy += dX * dY;
        dSyy += dY * dY;
    }
    double dSlope = dSxy / dSxx; // mm³ a pulse for each ms more
    if (!(dSlope > 0)) {
        sWhy = tr("sweep: the volume per pulse does not grow with the pulse width - no dead time "
                  "to find");
        return false;
    }
    SweepFit st;
    st.dSlopeCcMin = dSlope * 60; // 1 mm³/ms = 0.001 cm³ in 1/60000 min
    st.dDeadTimeMs = dMeanX - dMeanY / dSlope;
    double dResidualSquares = 0;
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        double dResidual = vMm3[k] - dSlope * (vWidthsMs[k] - st.dDeadTimeMs);
        dResidualSquares += dResidual * dResidual;
        st.dMaxResidualMm3 = std::max(st.dMaxResidualMm3, std::fabs(dResidual));
    }
    st.dR2 = 1 - dResidualSquares / dSyy;
    stOut = st;
    return true;
}

std::string measureSweepCsv(const std::vector<SweepLine> &vLines) {
    std::string s = "line,name,slope_cc_min,dead_time_ms,r2,max_residual_mm3\n";
    for (const SweepLine &st : vLines)
        s += lineName(st.iLine) + "," + csvField(st.sName) + "," + fixed(st.stFit.dSlopeCcMin, 2) +
             "," + fixed(st.stFit.dDeadTimeMs, 3) + "," + fixed(st.stFit.dR2, 4) + "," +
             fixed(st.stFit.dMaxResidualMm3, 3) + "\n";
    return s;
}

std::string measureSweepPointsCsv(const std::vector<double> &vWidthsMs,
                                  const std::vector<SweepLine> &vLines) {
    std::string s = "width_ms";
    for (const SweepLine &st : vLines)
        s += "," + lineName(st.iLine);
    s += "\n";
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        s += fixed(vWidthsMs[k], 3);
        for (const SweepLine &st : vLines)
            s += "," + (k < st.vMm3.size() ? fixed(st.vMm3[k], 3) : std::string());
        s += "\n";
    }
    return s;
}

double measureSpreadPct(double dMinCcMin, double dMaxCcMin) {
    return (dMaxCcMin - dMinCcMin) / ((dMaxCcMin + dMinCcMin) / 2) * 100;
}

// Why runs of the sorted list are enough, and why the spread is taken against the middle of the
// set's range rather than its mean.
//
// A set's spread g = (max − min) / ((max + min) / 2) grows with its max and shrinks as its min
// grows (flows above 0), and depends on nothing else. Take any answer of k sets, each within the
// tolerance, its largest spread S; sort the injectors (flow, name, input order) and number them.
// 1. Let U be the injectors the answer assigns, in order, cut into consecutive blocks of n. Some
//    set X of the answer starts at or below block j's first and ends at or above its last: were
//    there none, each set would lie below the block's last (at most j − 1 sets fit there) or
//    above its first (at most k − j), k − 1 in all. So g(block j) ≤ g(X) ≤ S: the blocks are an
//    answer as good.
// 2. An injector left apart that lies within a block's range takes the place of the block's
//    first: the min rises, the max stays, so g does not grow; the blocks stay consecutive among
//    U, and the sum of U's numbers grows, so this ends. Then every block is a run of n adjacent
//    injectors of the whole sorted list.
// 3. So some best answer is made of disjoint runs. best[i], the best answer over the first i
//    injectors, is the better of best[i − 1] (injector i apart) and best[i − n] with the run
//    ending at i closed, where that run is within the tolerance. "Better" is more sets, then a
//    smaller largest spread; adding one run to two answers keeps their order (one more set each,
//    and max(S, w) does not reorder them), so the best of each prefix is all that need be kept.
//    O(M) after the sort; exact ties keep the answer that leaves the injector apart.
// With the mean in place of the middle, the members between min and max move the spread too,
// and runs are no longer enough: in threes, flows 100, 104, 148, 148.5, 149 and 150 make
// {100, 148, 149} (37.0 % of its mean) and {104, 148.5, 150} (34.3 %), while of the runs
// {100, 104, 148} alone is 40.9 %: at a tolerance of 38 %, two sets against one.
MatchOut measureMatch(const std::vector<MatchIn> &vIn, size_t nPerSet, double dTolerancePct) {
    MatchOut st;
    std::vector<size_t> vOrder, vUnfit;
    for (size_t k = 0; k < vIn.size(); ++k)
        (std::isfinite(vIn[k].dCcMin) && vIn[k].dCcMin > 0 ? vOrder : vUnfit).push_back(k);
    std::sort(vOrder.begin(), vOrder.end(), [&](size_t a, size_t b) {
        if (vIn[a].dCcMin != vIn[b].dCcMin)
            return vIn[a].dCcMin < vIn[b].dCcMin;
        if (vIn[a].sName != vIn[b].sName)
            return vIn[a].sName < vIn[b].sName;
        return a < b;
    });
    size_t nCount = vOrder.size();
    std::vector<size_t> vSets(nCount + 1, 0);
    std::vector<double> vLargest(nCount + 1, 0);
    std::vector<bool> vClosed(nCount + 1, false);
    for (size_t i = 1; i <= nCount; ++i) {
        vSets[i] = vSets[i - 1];
        vLargest[i] = vLargest[i - 1];
        if (nPerSet < 2 || i < nPerSet)
            continue;
        double dSpread =
            measureSpreadPct(vIn[vOrder[i - nPerSet]].dCcMin, vIn[vOrder[i - 1]].dCcMin);
        if (dSpread > dTolerancePct + kBoundSlackPct)
            continue;
        size_t nSets = vSets[i - nPerSet] + 1;
        double dLargest = std::max(vLargest[i - nPerSet], dSpread);
        if (nSets > vSets[i] || (nSets == vSets[i] && dLargest < vLargest[i])) {
            vSets[i] = nSets;
            vLargest[i] = dLargest;
            vClosed[i] = true;
        }
    }
    for (size_t i = nCount; i > 0;) {
        if (!vClosed[i]) {
            st.vApart.push_back(vOrder[--i]);
            continue;
        }
        MatchSet stSet;
        stSet.vMembers.assign(vOrder.begin() + (long)(i - nPerSet), vOrder.begin() + (long)i);
        stSet.dSpreadPct =
            measureSpreadPct(vIn[stSet.vMembers.front()].dCcMin, vIn[stSet.vMembers.back()].dCcMin);
        st.vSets.push_back(stSet);
        i -= nPerSet;
    }
    std::reverse(st.vSets.begin(), st.vSets.end());
    std::reverse(st.vApart.begin(), st.vApart.end());
    st.vApart.insert(st.vApart.end(), vUnfit.begin(), vUnfit.end());
    return st;
}
