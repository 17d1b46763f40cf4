// The customer's sheet: nozw --sheet on journals written here, the page's charts read back from
// the SVG it drew (Sheet.*), and the page as Chromium prints it (SheetPage.*): one A4 page, the
// figures on it as text, nothing drawn outside its margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

using Json = nlohmann::ordered_json;

// ---- Journals, with the figures the bench computes

struct Beaker {
    int iLine;
    std::string sName;
    double dVolumeMl;
};

double flowOf(const Beaker &st, unsigned long long ullPulses, double dWidthMs) {
    return st.dVolumeMl / ((double)ullPulses * dWidthMs / 60000);
}

std::string lineKey(int iLine) {
    return "D" + std::to_string(iLine);
}

// A counted pulse step at iLine and, on the next line, the measure of it.
void addMeasure(Json &jSteps, int iLine, const std::vector<Beaker> &v, double dWidthMs = 2.5,
                double dTolerancePct = 5, unsigned long long ullPulses = 1000) {
    unsigned uMask = 0;
    Json jGiven = Json::object(), jOrder = Json::array();
    double dSum = 0;
    for (const Beaker &st : v) {
        uMask |= 1U << st.iLine;
        jGiven[lineKey(st.iLine)] = ullPulses;
        jOrder.push_back(st.iLine);
        dSum += flowOf(st, ullPulses, dWidthMs);
    }
    double dMean = dSum / (double)v.size();
    jSteps.push_back({{"line", iLine},
                      {"kind", "pulses"},
                      {"mask", uMask},
                      {"freq_hz", 50},
                      {"pulse_ms", dWidthMs},
                      {"pattern", "each"},
                      {"order", jOrder},
                      {"pulses_asked", ullPulses},
                      {"pulses_given", jGiven},
                      {"seconds", 20.0},
                      {"late_us_max", 8.5},
                      {"outcome", "done"}});
    Json jInjectors = Json::object();
    for (const Beaker &st : v) {
        double dFlow = flowOf(st, ullPulses, dWidthMs);
        double dDeviation = (dFlow - dMean) / dMean * 100;
        jInjectors[lineKey(st.iLine)] = {{"name", st.sName},
                                         {"volume_ml", st.dVolumeMl},
                                         {"mm3_per_pulse", st.dVolumeMl * 1000 / (double)ullPulses},
                                         {"cc_min", dFlow},
                                         {"deviation_pct", dDeviation},
                                         {"verdict", std::fabs(dDeviation) <= dTolerancePct ? "ok"
                                                     : dDeviation < 0                       ? "low"
                                                                      : "high"}};
    }
    jSteps.push_back({{"line", iLine + 1},
                      {"kind", "measure"},
                      {"tolerance_pct", dTolerancePct},
                      {"mean_cc_min", dMean},
                      {"worst", lineKey(v[0].iLine)},
                      {"seconds", 0},
                      {"outcome", "done"},
                      {"injectors", jInjectors}});
}

// An injector's line through a sweep: mm³ a pulse = slope × (width − dead time).
struct SweptLine {
    int iLine;
    std::string sName;
    double dSlopeMm3Ms;
    double dDeadMs;
};

// A sweep on one programme line: a pulse step and a measure at each width, then the fit, the
// points exactly on their lines.
void addSweep(Json &jSteps, int iLine, const std::vector<double> &vWidthsMs,
              const std::vector<SweptLine> &v) {
    Json jPoints = Json::object(), jFit = Json::object();
    for (size_t k = 0; k < vWidthsMs.size(); ++k) {
        std::vector<Beaker> vBeakers;
        for (const SweptLine &st : v)
            vBeakers.push_back(
                {st.iLine, st.sName, st.dSlopeMm3Ms * (vWidthsMs[k] - st.dDeadMs) * 500 / 1000});
        addMeasure(jSteps, iLine, vBeakers, vWidthsMs[k], 5, 500);
        jSteps.back()["line"] = iLine; // a sweep's measures stand on its line
    }
    for (const SweptLine &st : v) {
        Json jLine = Json::array();
        for (double d : vWidthsMs)
            jLine.push_back(st.dSlopeMm3Ms * (d - st.dDeadMs));
        jPoints[lineKey(st.iLine)] = jLine;
        jFit[lineKey(st.iLine)] = {{"name", st.sName},
                                   {"slope_cc_min", st.dSlopeMm3Ms * 60},
                                   {"dead_time_ms", st.dDeadMs},
                                   {"r2", 1},
                                   {"max_residual_mm3", 0}};
    }
    jSteps.push_back({{"line", iLine},
                      {"kind", "sweep"},
                      {"widths_ms", vWidthsMs},
                      {"mm3_per_pulse", jPoints},
                      {"fit", jFit},
                      {"seconds", 0},
                      {"outcome", "done"}});
}

// A run's record as the bench writes it (version 2), ended at sEnd.
Json record(const std::string &sBench, const std::string &sEnd, const Json &jSteps) {
    return {{"version", 2},
            {"nozw", "0.5"},
            {"start", sEnd.substr(0, 14) + "00:00" + sEnd.substr(19)},
            {"end", sEnd},
            {"host", sBench},
            {"user", "ivan"},
            {"workshop", "Форсаж"},
            {"bench",
             {{"name", sBench}, {"stop", nullptr}, {"watchdog", nullptr}, {"run", Json::array()}}},
            {"port", "sim:/x"},
            {"clock", "virtual"},
            {"program", {{"path", "/home/ivan/flow.nozw"}, {"sha256", std::string(64, 'a')}}},
            {"customer", "Иванов"},
            {"vehicle", "ВАЗ-2112 А123БВ"},
            {"steps", jSteps},
            {"outcome", "done"},
            {"status", 0}};
}

void writeJournal(const std::string &sPath, const std::vector<std::string> &vLines) {
    std::ofstream out(sPath, std::ios::binary);
    for (const std::string &s : vLines)
        out << s << "\n";
}

RunResult sheet(const std::vector<std::string> &vArgs,
                const std::vector<std::string> &vEnv = {"LC_ALL=C"}) {
    std::vector<std::string> v = {"--sheet"};
    v.insert(v.end(), vArgs.begin(), vArgs.end());
    return runNozw(v, vEnv);
}

// ---- The SVG that nozw drew

std::string attribute(const std::string &sTag, const std::string &sName) {
    std::smatch m;
    if (std::regex_search(sTag, m, std::regex("\\s" + sName + "=\"([^\"]*)\"")))
        return m[1];
    return "";
}

double number(const std::string &sTag, const std::string &sName) {
    std::string s = attribute(sTag, sName);
    EXPECT_FALSE(s.empty()) << sName << " missing in " << sTag;
    return s.empty() ? NAN : std::stod(s);
}

// The chart <svg class="sClass">, whole.
std::string chart(const std::string &sHtml, const std::string &sClass) {
    size_t nStart = sHtml.find("<svg class=\"" + sClass + "\"");
    if (nStart == std::string::npos)
        return "";
    return sHtml.substr(nStart, sHtml.find("</svg>", nStart) + 6 - nStart);
}

// Every tag of a kind (and class, where given), in the order drawn.
std::vector<std::string> tags(const std::string &sSvg, const std::string &sKind,
                              const std::string &sClassStart = "") {
    std::vector<std::string> v;
    std::regex re("<" + sKind + "\\s[^>]*>");
    for (auto it = std::sregex_iterator(sSvg.begin(), sSvg.end(), re); it != std::sregex_iterator();
         ++it)
        if (sClassStart.empty() || attribute(it->str(), "class").rfind(sClassStart, 0) == 0)
            v.push_back(it->str());
    return v;
}

struct Bar {
    double x, y, w, h;
    std::string sClass, sFill;
};

// The bars, left to right.
std::vector<Bar> bars(const std::string &sHtml) {
    std::vector<Bar> v;
    for (const std::string &s : tags(chart(sHtml, "bars"), "rect", "bar"))
        v.push_back({number(s, "x"), number(s, "y"), number(s, "width"), number(s, "height"),
                     attribute(s, "class"), attribute(s, "fill")});
    std::sort(v.begin(), v.end(), [](const Bar &a, const Bar &b) { return a.x < b.x; });
    return v;
}

// Bars stand on one baseline, each as high as its flow on one scale: the scale's units a
// cm³/min (from the first bar).
double scaleOf(const std::vector<Bar> &vBars, const std::vector<double> &vFlows) {
    EXPECT_EQ(vBars.size(), vFlows.size());
    if (vBars.empty() || vBars.size() != vFlows.size())
        return NAN;
    double dScale = vBars[0].h / vFlows[0];
    for (size_t k = 0; k < vBars.size(); ++k) {
        EXPECT_NEAR(vBars[k].h, vFlows[k] * dScale, 0.02) << "bar " << k;
        EXPECT_NEAR(vBars[k].y + vBars[k].h, vBars[0].y + vBars[0].h, 0.02) << "bar " << k;
        if (k > 0) {
            EXPECT_GT(vBars[k].x, vBars[k - 1].x + vBars[k - 1].w) << "bars overlap at " << k;
        }
    }
    return dScale;
}

// Every element of a chart within its view box, so that its fixed size on the page holds it all.
void expectWithinViewBox(const std::string &sSvg) {
    ASSERT_FALSE(sSvg.empty());
    double dWidth = 0, dHeight = 0;
    ASSERT_EQ(sscanf(attribute(sSvg.substr(0, sSvg.find('>')), "viewBox").c_str(), "0 0 %lf %lf",
                     &dWidth, &dHeight),
              2);
    auto within = [&](double x, double y, const std::string &sTag) {
        EXPECT_TRUE(x >= 0 && x <= dWidth && y >= 0 && y <= dHeight) << sTag;
    };
    for (const std::string &s : tags(sSvg, "rect"))
        if (!attribute(s, "x").empty()) {
            within(number(s, "x"), number(s, "y"), s);
            within(number(s, "x") + number(s, "width"), number(s, "y") + number(s, "height"), s);
        }
    for (const std::string &s : tags(sSvg, "line"))
        if (!attribute(s, "y2").empty() && s.find("pattern") == std::string::npos) {
            within(number(s, "x1"), number(s, "y1"), s);
            within(number(s, "x2"), number(s, "y2"), s);
        }
    for (const std::string &s : tags(sSvg, "text"))
        within(number(s, "x"), number(s, "y"), s);
    for (const std::string &s : tags(sSvg, "circle"))
        within(number(s, "cx"), number(s, "cy"), s);
}

// The text of the first <text> whose x lies within [x0, x1] and whose class starts so.
std::string textWithin(const std::string &sSvg, double x0, double x1, const std::string &sClass,
                       double *pY = nullptr) {
    std::regex re("(<text\\s[^>]*>)([^<]*)</text>");
    for (auto it = std::sregex_iterator(sSvg.begin(), sSvg.end(), re); it != std::sregex_iterator();
         ++it) {
        std::string sTag = (*it)[1];
        double x = number(sTag, "x");
        if (x >= x0 && x <= x1 && attribute(sTag, "class").find(sClass) != std::string::npos) {
            if (pY != nullptr)
                *pY = number(sTag, "y");
            return (*it)[2];
        }
    }
    return "";
}

const std::vector<Beaker> kDirty = {
    {0, "A1234", 11.9}, {1, "A1235", 10.6}, {2, "A1236", 12.1}, {3, "A1237", 9.4}};
const std::vector<Beaker> kClean = {
    {0, "A1234", 12.4}, {1, "A1235", 12.3}, {2, "A1236", 12.5}, {3, "A1237", 11.3}};

std::vector<double> flows(const std::vector<Beaker> &v, double dWidthMs = 2.5) {
    std::vector<double> vOut;
    for (const Beaker &st : v)
        vOut.push_back(flowOf(st, 1000, dWidthMs));
    return vOut;
}

// A job of four: measured, cleaned, measured again.
Json beforeAndAfterJob() {
    Json jSteps = Json::array();
    addMeasure(jSteps, 3, kDirty);
    jSteps.push_back({{"line", 6},
                      {"kind", "pulses"},
                      {"mask", 15},
                      {"freq_hz", 20},
                      {"pulse_ms", 5},
                      {"pattern", "together"},
                      {"order", {0, 1, 2, 3}},
                      {"pulses_asked", 6000},
                      {"pulses_given", 6000},
                      {"seconds", 300.0},
                      {"outcome", "done"}});
    addMeasure(jSteps, 8, kClean);
    return record("bench1", "2026-12-24T18:03:10+03:00", jSteps);
}

// The same four, one of which (D2) gives too little.
const std::vector<Beaker> kOneLow = {
    {0, "A1234", 12.5}, {1, "A1235", 12.4}, {2, "A1236", 10.9}, {3, "A1237", 12.6}};

Json oneLowJob() {
    Json jSteps = Json::array();
    addMeasure(jSteps, 2, kOneLow);
    return record("bench1", "2026-12-24T18:03:10+03:00", jSteps);
}

// Eight injectors measured before and after and swept: the fullest page there is.
Json sweepJob() {
    std::vector<Beaker> vBefore, vAfter;
    std::vector<SweptLine> vLines;
    for (int k = 0; k < 8; ++k) {
        std::string sName = "Bosch 02801581" + std::to_string(10 + k);
        vBefore.push_back({k, sName, 10.5 + 0.3 * k});
        vAfter.push_back({k, sName, 12.2 + 0.05 * k});
        vLines.push_back({k, sName, 3.9 + 0.05 * k, 0.85 + 0.02 * k});
    }
    Json jSteps = Json::array();
    addMeasure(jSteps, 3, vBefore);
    addMeasure(jSteps, 8, vAfter);
    addSweep(jSteps, 11, {1.5, 2, 3, 5}, vLines);
    return record("bench1", "2026-12-24T18:40:00+03:00", jSteps);
}

TEST(Sheet, BeforeAndAfterStandSideBySideInLineOrderAsHighAsTheirFlows) {
    ScratchDir dir;
    writeJournal(dir.file("j.jsonl"), {beforeAndAfterJob().dump()});
    RunResult r = sheet({dir.file("j.jsonl")});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    EXPECT_EQ(r.sErr, "");
    // Two bars a line, before then after, in line order.
    std::vector<Bar> vBars = bars(r.sOut);
    std::vector<double> vFlows;
    for (size_t k = 0; k < kDirty.size(); ++k) {
        vFlows.push_back(flows(kDirty)[k]);
        vFlows.push_back(flows(kClean)[k]);
    }
    double dScale = scaleOf(vBars, vFlows);
    for (size_t k = 0; k < vBars.size(); ++k)
        EXPECT_EQ(vBars[k].sClass.rfind(k % 2 == 0 ? "bar before" : "bar after", 0), 0U) << k;
    // After's band: mean ± 5 %, on the bars' scale; its mean a line across.
    double dBaseline = vBars[0].y + vBars[0].h;
    std::string sSvg = chart(r.sOut, "bars");
    std::vector<std::string> vBands = tags(sSvg, "rect", "band after");
    ASSERT_EQ(vBands.size(), 1U);
    double dMean = 0;
    for (double d : flows(kClean))
        dMean += d / 4;
    EXPECT_NEAR(number(vBands[0], "y"), dBaseline - dMean * 1.05 * dScale, 0.02);
    EXPECT_NEAR(number(vBands[0], "height"), dMean * 0.10 * dScale, 0.03);
    std::vector<std::string> vMeans = tags(sSvg, "line", "mean after");
    ASSERT_EQ(vMeans.size(), 1U);
    EXPECT_NEAR(number(vMeans[0], "y1"), dBaseline - dMean * dScale, 0.02);
    EXPECT_EQ(tags(sSvg, "rect", "band before").size(), 1U);
    expectWithinViewBox(sSvg);
    // The table: both measures' flows in their columns, the conditions once.
    for (const char *psz : {">285.6<", ">297.6<", ">225.6<", ">271.2<", ">264.0<", ">291.0<",
                            "pulse width 2.5 ms · frequency 50 Hz · pulses 1000 · tolerance ±5 %"})
        EXPECT_NE(r.sOut.find(psz), std::string::npos) << psz;
    EXPECT_EQ(r.sOut.find("Before at"), std::string::npos);
}

TEST(Sheet, AnInjectorOutsideItsBandIsMarkedInColourAndWords) {
    ScratchDir dir;
    writeJournal(dir.file("j.jsonl"), {oneLowJob().dump()});
    RunResult r = sheet({dir.file("j.jsonl")});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    std::vector<Bar> vBars = bars(r.sOut);
    scaleOf(vBars, flows(kOneLow));
    ASSERT_EQ(vBars.size(), 4U);
    std::string sSvg = chart(r.sOut, "bars");
    for (size_t k = 0; k < vBars.size(); ++k) {
        bool bOut = k == 2;
        EXPECT_EQ(vBars[k].sClass, bOut ? "bar after out" : "bar after") << k;
        EXPECT_EQ(vBars[k].sFill, bOut ? "#c62828" : "#3d5f8f") << k;
        double y = 0;
        std::string sMark = textWithin(sSvg, vBars[k].x, vBars[k].x + vBars[k].w, "mark", &y);
        EXPECT_EQ(sMark, bOut ? "▼ low" : "") << k;
        if (bOut) {
            EXPECT_LT(y, vBars[k].y) << "the mark stands above its bar";
        }
    }
    std::smatch m;
    std::string s = r.sOut;
    std::vector<std::string> vVerdicts;
    for (std::regex re("<td class=\"verdict( out)?\">([^<]*)</td>"); std::regex_search(s, m, re);
         s = m.suffix())
        vVerdicts.push_back(m[2].str() + (m[1].matched ? "!" : ""));
    EXPECT_EQ(vVerdicts, (std::vector<std::string>{"ok", "ok", "▼ low!", "ok"}));
}

// Two benches' journals read together: the job by its end whatever the files' order, or by its
// place in the order read; the same injectors measured on the other bench earlier are its before.
TEST(Sheet, JournalsOfTwoBenchesReadTogether) {
    ScratchDir dir;
    Json jDirty = Json::array(), jOthers = Json::array(), jClean = Json::array();
    addMeasure(jDirty, 2, {{0, "A1", 11.0}, {1, "A2", 10.0}});
    addMeasure(jOthers, 2, {{0, "B1", 12.0}, {1, "B2", 12.2}});
    // On the other bench the two are wired the other way round.
    addMeasure(jClean, 2, {{0, "A2", 12.1}, {1, "A1", 12.4}});
    writeJournal(dir.file("bench1.jsonl"),
                 {record("bench1", "2026-12-24T10:00:00+03:00", jDirty).dump(),
                  record("bench1", "2026-12-24T12:00:00+03:00", jOthers).dump()});
    writeJournal(dir.file("bench2.jsonl"),
                 {record("bench2", "2026-12-24T08:30:00Z", jClean).dump(), "{\"version\": 2, \"end",
                  R"({"version": "0.5", "start": "2026-12-01T09:00:00+03:00", "steps": []})"});
    const std::string sSkipped =
        "nozw: " + dir.file("bench2.jsonl") + ":2: not a journal record, skipped\n";
    struct Case {
        std::vector<std::string> vArgs;
        const char *pszBench;  // the job's, in the header
        const char *pszBefore; // the before's row in the header, or nullptr
        std::vector<double> vFlows;
    };
    const Case aCases[] = {
        {{"B1", "B2"}, "bench1", nullptr, {288.0, 292.8}},
        {{"B2", "B1"}, "bench1", nullptr, {288.0, 292.8}},
        {{"B1", "B2", "--job", "3"},
         "bench2",
         "2026-12-24, 10:00–10:00 (UTC+03:00), bench1",
         {240.0, 290.4, 264.0, 297.6}},
        {{"B1", "B2", "--job=1"}, "bench1", nullptr, {264.0, 240.0}},
    };
    for (const Case &c : aCases) {
        std::vector<std::string> vArgs;
        for (const std::string &s : c.vArgs)
            vArgs.push_back(s == "B1"   ? dir.file("bench1.jsonl")
                            : s == "B2" ? dir.file("bench2.jsonl")
                                        : s);
        RunResult r = sheet(vArgs);
        std::string sWhat = ::testing::PrintToString(c.vArgs);
        ASSERT_EQ(exitCode(r), 0) << sWhat << r.sErr;
        EXPECT_EQ(r.sErr, sSkipped) << sWhat;
        EXPECT_NE(r.sOut.find(std::string("<th>Bench</th><td class=\"name\">") + c.pszBench),
                  std::string::npos)
            << sWhat;
        EXPECT_EQ(r.sOut.find("<th>Before</th><td class=\"name\" colspan=\"3\">" +
                              std::string(c.pszBefore ? c.pszBefore : "")) != std::string::npos,
                  c.pszBefore != nullptr)
            << sWhat;
        std::vector<Bar> vBars = bars(r.sOut);
        scaleOf(vBars, c.vFlows);
    }
    // A record without a measure, or past the end, makes no sheet.
    RunResult r = sheet({dir.file("bench1.jsonl"), dir.file("bench2.jsonl"), "--job", "4"});
    EXPECT_EQ(r.sErr, sSkipped + "nozw: --job 4: no measure or sweep in the record at " +
                          dir.file("bench2.jsonl") + ":3\n");
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(exitCode(r), 255);
}

// Each injector's points lie on its fitted line, which starts from the baseline at its dead
// time; lines and the table in line order.
TEST(Sheet, ASweepsPointsLieOnTheirLinesFromTheDeadTime) {
    ScratchDir dir;
    writeJournal(dir.file("j.jsonl"), {sweepJob().dump()});
    RunResult r = sheet({dir.file("j.jsonl")});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    std::string sSvg = chart(r.sOut, "sweep");
    expectWithinViewBox(sSvg);
    expectWithinViewBox(chart(r.sOut, "bars"));
    // The axes: the origin where the black grid lines cross.
    double x0 = NAN, y0 = NAN;
    for (const std::string &s : tags(sSvg, "line")) {
        if (attribute(s, "stroke") != "#000")
            continue;
        if (number(s, "x1") == number(s, "x2"))
            x0 = number(s, "x1");
        else
            y0 = number(s, "y1");
    }
    ASSERT_FALSE(std::isnan(x0) || std::isnan(y0));
    std::vector<std::string> vFits = tags(sSvg, "line", "fit");
    ASSERT_EQ(vFits.size(), 8U);
    // The x scale from the first line's end at the widest width, 5 ms.
    double dPerMs = (number(vFits[0], "x2") - x0) / 5;
    double dSlope0 = 0;
    for (int k = 0; k < 8; ++k) {
        const std::string &s = vFits[(size_t)k];
        double dDead = 0.85 + 0.02 * k, dSlope = 3.9 + 0.05 * k;
        EXPECT_NEAR((number(s, "x1") - x0) / dPerMs, dDead, 0.001) << k;
        EXPECT_NEAR(number(s, "y1"), y0, 0.01) << k;
        double dDrawn = (y0 - number(s, "y2")) / (number(s, "x2") - number(s, "x1"));
        if (k == 0)
            dSlope0 = dDrawn / dSlope;
        EXPECT_NEAR(dDrawn / dSlope, dSlope0, 1e-4) << k;
    }
    // Four points a line, each on it.
    std::vector<std::string> vPoints = tags(sSvg, "circle");
    ASSERT_EQ(vPoints.size(), 8U); // D0 and D1 are drawn as circles
    for (size_t k = 0; k < vPoints.size(); ++k) {
        const std::string &sFit = vFits[k / 4];
        double x = number(vPoints[k], "cx"), y = number(vPoints[k], "cy");
        double dAlong = (x - number(sFit, "x1")) / (number(sFit, "x2") - number(sFit, "x1"));
        EXPECT_NEAR(y, number(sFit, "y1") + dAlong * (number(sFit, "y2") - number(sFit, "y1")),
                    0.02)
            << k;
        double dWidth = std::vector<double>{1.5, 2, 3, 5}[k % 4];
        EXPECT_NEAR((x - x0) / dPerMs, dWidth, 0.001) << k;
    }
    for (const char *psz : {"<td>D0</td><td class=\"n\">0.850</td><td class=\"n\">234.0</td>",
                            "<td>D7</td><td class=\"n\">0.990</td><td class=\"n\">255.0</td>",
                            "widths 1.5; 2; 3; 5 ms, 50 Hz, 500 pulses at each"})
        EXPECT_NE(r.sOut.find(psz), std::string::npos) << psz;
    // The sweep's own measures are no before and after: those are lines 4 and 9.
    EXPECT_EQ(bars(r.sOut).size(), 16U);
}

// What the page holds comes from the journal alone: every text escaped, any UTF-8 kept, and
// nothing that a browser would run or fetch.
TEST(Sheet, TextIsEscapedAndThePageIsSelfContained) {
    ScratchDir dir;
    Json jSteps = Json::array();
    addMeasure(jSteps, 2,
               {{0, "<script>alert(1)</script>", 12.5},
                {1, "A&B \"q\" 'x'", 12.4},
                {2, "Форсунка №3 ✓ 噴射", 12.3}});
    Json j = record("bench1", "2026-12-24T18:03:10+03:00", jSteps);
    j["workshop"] = "<img src=http://x/y.png>";
    j["customer"] = "Ivanov\a\x1b[31m";
    writeJournal(dir.file("j.jsonl"), {j.dump()});
    RunResult r = sheet({dir.file("j.jsonl")});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    for (const char *psz :
         {"&lt;script&gt;alert(1)&lt;/script&gt;", "A&amp;B &quot;q&quot; &#39;x&#39;",
          "Форсунка №3 ✓ 噴射", "&lt;img src=http://x/y.png&gt;", "Ivanov\uFFFD\uFFFD[31m"})
        EXPECT_NE(r.sOut.find(psz), std::string::npos) << psz;
    for (const char *psz : {"<script", "<img", "<link", "<iframe", "<object", "src=\"", "href=\"",
                            "@import", "url(http", "\x1b", "\a"})
        EXPECT_EQ(r.sOut.find(psz), std::string::npos) << psz;
    // Besides the workshop's text, the one address on the page is SVG's namespace, which
    // nothing fetches.
    std::string s = std::regex_replace(
        r.sOut, std::regex("xmlns=\"http://www\\.w3\\.org/2000/svg\"|http://x/y\\.png"), "");
    EXPECT_EQ(s.find("http"), std::string::npos);
}

// The page's words and the answers on standard error: Russian under a Russian locale of
// messages, English under any other, C included.
TEST(Sheet, RussianUnderARussianLocaleEnglishOtherwise) {
    ScratchDir dir;
    if (!makeRussianLocale(dir.sPath, "UTF-8")) {
        int iStatus = -1;
        if (shellOutput("command -v localedef", iStatus).empty())
            GTEST_SKIP() << "no localedef here to build ru_RU.UTF-8";
        FAIL() << "localedef could not build ru_RU.UTF-8";
    }
    writeJournal(dir.file("j.jsonl"), {oneLowJob().dump()});
    struct Case {
        std::vector<std::string> vEnv;
        bool bRussian;
    };
    const Case aCases[] = {{{"LC_ALL=C"}, false},
                           {{"LANG=C"}, false},
                           {{"LOCPATH=@", "LANG=ru_RU.UTF-8"}, true},
                           {{"LOCPATH=@", "LC_ALL=C", "LC_MESSAGES=ru_RU.UTF-8"}, false},
                           {{"LOCPATH=@", "LANG=C", "LC_MESSAGES=ru_RU.UTF-8"}, true}};
    for (const Case &c : aCases) {
        std::vector<std::string> vEnv;
        for (const std::string &s : c.vEnv)
            vEnv.push_back(filledIn(s, '@', dir.sPath));
        std::string sWhat = ::testing::PrintToString(c.vEnv);
        RunResult r = sheet({dir.file("j.jsonl")}, vEnv);
        ASSERT_EQ(exitCode(r), 0) << sWhat << r.sErr;
        const char *apszRussian[] = {"<html lang=\"ru\">", "Протокол проверки форсунок", ">300,0<",
                                     "▼ ниже", "импульс 2,5 мс"};
        const char *apszEnglish[] = {"<html lang=\"en\">", "Injector test sheet", ">300.0<",
                                     "▼ low", "pulse width 2.5 ms"};
        for (const char *psz : c.bRussian ? apszRussian : apszEnglish)
            EXPECT_NE(r.sOut.find(psz), std::string::npos) << sWhat << psz;
        for (const char *psz : c.bRussian ? apszEnglish : apszRussian)
            EXPECT_EQ(r.sOut.find(psz), std::string::npos) << sWhat << psz;
        r = sheet({dir.file("nothing")}, vEnv);
        EXPECT_EQ(r.sErr.rfind("nozw: " + dir.file("nothing") + ": ", 0), 0U) << r.sErr;
        r = sheet({}, vEnv);
        EXPECT_EQ(r.sErr, c.bRussian ? "nozw: --sheet нужны журналы: nozw --sheet ЖУРНАЛ... "
                                       "[--job N]\n"
                                     : "nozw: --sheet takes journals: nozw --sheet JOURNAL... "
                                       "[--job N]\n")
            << sWhat;
    }
}

// Whatever makes no sheet says why in one line, with 255, and writes nothing.
TEST(Sheet, NoSheetSaysWhyWith255) {
    ScratchDir dir;
    writeJournal(dir.file("j.jsonl"), {oneLowJob().dump()});
    Json jNoMeasure = record("bench1", "2026-12-24T18:03:10+03:00", Json::array());
    writeJournal(dir.file("none.jsonl"), {jNoMeasure.dump(), "", "[1, 2]", jNoMeasure.dump()});
    mkdir(dir.file("folder").c_str(), 0755);
    const std::string sJ = dir.file("j.jsonl"), sNone = dir.file("none.jsonl");
    struct Case {
        std::vector<std::string> vArgs;
        std::string sErr;
    };
    const Case aCases[] = {
        {{}, "--sheet takes journals: nozw --sheet JOURNAL... [--job N]"},
        {{"--", "--job", "2"}, "--job: No such file or directory"},
        {{sJ, "--job"}, "--job takes a record's number, from 1: \"\""},
        {{sJ, "--job", "0"}, "--job takes a record's number, from 1: \"0\""},
        {{sJ, "--job", "1x"}, "--job takes a record's number, from 1: \"1x\""},
        {{sJ, "--job=1", "--job=1"}, "--job given twice"},
        {{sJ, "--jobs=1"}, "unknown option with --sheet: \"--jobs=1\""},
        {{sJ, "-p", "x"}, "unknown option with --sheet: \"-p\""},
        {{sJ, "--job", "2"}, "--job 2: the journals hold 1 records"},
        {{dir.file("nothing")}, dir.file("nothing") + ": No such file or directory"},
        {{sJ, dir.file("folder")}, dir.file("folder") + ": Is a directory"},
        {{sNone},
         sNone + ":3: not a journal record, skipped\n"
                 "nozw: no job with a measure or a sweep in the journals: no sheet"},
    };
    for (const Case &c : aCases) {
        RunResult r = sheet(c.vArgs);
        EXPECT_EQ(r.sErr, "nozw: " + c.sErr + "\n") << ::testing::PrintToString(c.vArgs);
        EXPECT_EQ(r.sOut, "");
        EXPECT_EQ(exitCode(r), 255);
    }
    // "--sheet=FILE" and standard input are journals too.
    RunResult r = runNozw({"--sheet=" + sJ}, {"LC_ALL=C"});
    EXPECT_EQ(exitCode(r), 0);
    Child st = startNozw({"--sheet", "-"}, {"LC_ALL=C"}, [&] {
        int fd = open(sJ.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
    });
    RunResult rIn = finish(st);
    EXPECT_EQ(exitCode(rIn), 0);
    // The same page, but for where its record was read.
    std::string sFromFile = r.sOut;
    size_t n = sFromFile.find("record " + sJ + ":1 ");
    ASSERT_NE(n, std::string::npos);
    EXPECT_EQ(rIn.sOut, sFromFile.replace(n + 7, sJ.size(), "-"));
}

// ---- Chromium's print of the page

std::string onPath(const char *pszName) {
    const char *pszPath = getenv("PATH");
    std::string sPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
    for (size_t k = 0; k <= sPath.size();) {
        size_t nEnd = std::min(sPath.find(':', k), sPath.size());
        std::string s = sPath.substr(k, nEnd - k) + "/" + pszName;
        if (nEnd > k && access(s.c_str(), X_OK) == 0)
            return s;
        k = nEnd + 1;
    }
    return "";
}

// A process group of its own (Chromium's helpers with it), ended whatever the test does.
struct Group {
    pid_t pid = -1;
    ~Group() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            int iStatus = 0;
            waitpid(pid, &iStatus, WNOHANG);
        }
    }
};

enum Rendered { RENDERED, NO_SANDBOX, FAILED };

// Chromium, headless, in a profile and a home of the test's own, renders sHtml as vOutput asks,
// 60 s at most; sLog gets what it said.
Rendered render(const ScratchDir &dir, const std::string &sHtml,
                const std::vector<std::string> &vOutput, std::string &sLog) {
    static int nRun = 0;
    std::string sRun = dir.file("chromium" + std::to_string(++nRun));
    mkdir(sRun.c_str(), 0700);
    std::vector<std::string> vArgs = {onPath("chromium"),
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + sRun + "/profile"};
    if (geteuid() == 0)
        vArgs.push_back("--no-sandbox"); // root's Chromium refuses its sandbox
    vArgs.insert(vArgs.end(), vOutput.begin(), vOutput.end());
    vArgs.push_back("file://" + sHtml);
    std::vector<std::string> vEnv = {"PATH=/usr/bin:/bin", "HOME=" + sRun,
                                     "XDG_CONFIG_HOME=" + sRun + "/config",
                                     "XDG_CACHE_HOME=" + sRun + "/cache"};
    std::string sLogFile = sRun + "/log";
    std::vector<char *> vArgv, vEnvp; // made before the fork: the child only calls and execs
    for (std::string &s : vArgs)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    for (std::string &s : vEnv)
        vEnvp.push_back(s.data());
    vEnvp.push_back(nullptr);
    Group g;
    g.pid = fork();
    if (g.pid == 0) {
        setpgid(0, 0);
        // Behind every other test: a second of Chromium's processes must not delay their edges.
        setpriority(PRIO_PROCESS, 0, 19);
        int fdNull = open("/dev/null", O_RDONLY);
        int fdLog = open(sLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdNull, STDIN_FILENO);
        dup2(fdLog, STDOUT_FILENO);
        dup2(fdLog, STDERR_FILENO);
        execve(vArgv[0], vArgv.data(), vEnvp.data());
        _exit(127);
    }
    setpgid(g.pid, g.pid); // whichever of the two comes first
    int iStatus = -1;
    long long llEnd = steadyMs() + 60000;
    while (waitpid(g.pid, &iStatus, WNOHANG) == 0) {
        if (steadyMs() > llEnd) {
            ADD_FAILURE() << "chromium still running after 60 s: killed";
            kill(-g.pid, SIGKILL);
            waitpid(g.pid, &iStatus, 0);
            break;
        }
        sleepMs(20);
    }
    kill(-g.pid, SIGKILL); // any helper it left behind
    g.pid = -1;
    sLog = readFile(sLogFile);
    if (sLog.find("No usable sandbox") != std::string::npos)
        return NO_SANDBOX;
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? RENDERED : FAILED;
}

// The tools the print is read with, or why a case cannot run here.
std::string toolsMissing() {
    std::string sMissing;
    for (const char *psz : {"chromium", "pdfinfo", "pdftotext", "pdftoppm"})
        if (onPath(psz).empty())
            sMissing += std::string(sMissing.empty() ? "" : ", ") + psz;
    return sMissing.empty() ? ""
                            : sMissing + " not on PATH (Debian's chromium and poppler-utils, "
                                         "scripts/packages-test)";
}

// A grey page as pdftoppm draws it: P5, width, height, 255, a byte a pixel.
struct Grey {
    int iWidth = 0, iHeight = 0;
    std::string sPixels;
    int at(int x, int y) const {
        return (unsigned char)sPixels[(size_t)y * (size_t)iWidth + (size_t)x];
    }
};

Grey greyOf(const std::string &sPath) {
    Grey st;
    std::string s = readFile(sPath);
    int iMax = 0, nHeader = 0;
    if (sscanf(s.c_str(), "P5 %d %d %d%n", &st.iWidth, &st.iHeight, &iMax, &nHeader) == 3 &&
        s.size() >= (size_t)nHeader + 1 + (size_t)st.iWidth * (size_t)st.iHeight)
        st.sPixels = s.substr((size_t)nHeader + 1);
    return st;
}

struct PageCase {
    const char *pszName;
    std::function<std::vector<std::string>()> fnJournal; // the lines of one journal
    std::vector<std::string> vArgs;                      // after the journal
    std::vector<std::string> vShown;                     // in the print's text
};

// A case by its name, in the tests' list as in their failures.
void PrintTo(const PageCase &c, std::ostream *pOut) {
    *pOut << c.pszName;
}

class SheetPage : public ::testing::TestWithParam<PageCase> {};

// Printed, the sheet is one A4 page holding its figures as text, nothing in its margins.
TEST_P(SheetPage, PrintsOnOneA4PageWithItsFigures) {
    const PageCase &c = GetParam();
    if (std::string sMissing = toolsMissing(); !sMissing.empty())
        GTEST_SKIP() << sMissing;
    ScratchDir dir;
    writeJournal(dir.file("j.jsonl"), c.fnJournal());
    std::vector<std::string> vArgs = {dir.file("j.jsonl")};
    vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
    RunResult r = sheet(vArgs);
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    {
        std::ofstream out(dir.file("sheet.html"), std::ios::binary);
        out << r.sOut;
    }
    std::string sLog;
    Rendered e =
        render(dir, dir.file("sheet.html"),
               {"--no-pdf-header-footer", "--print-to-pdf=" + dir.file("sheet.pdf")}, sLog);
    if (e == NO_SANDBOX)
        GTEST_SKIP() << "chromium has no sandbox for this user here: " << sLog.substr(0, 300);
    ASSERT_EQ(e, RENDERED) << sLog;
    int iStatus = -1;
    std::string sInfo = shellOutput("pdfinfo '" + dir.file("sheet.pdf") + "'", iStatus);
    EXPECT_TRUE(std::regex_search(sInfo, std::regex("\nPages: +1\n"))) << sInfo;
    EXPECT_TRUE(std::regex_search(sInfo, std::regex("\nPage size: +59[45]\\.[0-9]+ x "
                                                    "84[12]\\.[0-9]+ pts \\(A4\\)")))
        << sInfo;
    std::string sText = shellOutput("pdftotext -layout '" + dir.file("sheet.pdf") + "' -", iStatus);
    for (const std::string &s : c.vShown)
        EXPECT_NE(sText.find(s), std::string::npos) << s << " not in\n" << sText;
    // Drawn at 36 dots an inch: the 12 mm margins (17 dots) blank, all but their inner 5 dots.
    shellOutput("pdftoppm -gray -r 36 -singlefile '" + dir.file("sheet.pdf") + "' '" +
                    dir.file("page") + "'",
                iStatus);
    Grey g = greyOf(dir.file("page.pgm"));
    ASSERT_FALSE(g.sPixels.empty());
    const int kBand = 12;
    int nInk = 0, nMarginInk = 0;
    for (int y = 0; y < g.iHeight; ++y)
        for (int x = 0; x < g.iWidth; ++x) {
            bool bMargin =
                x < kBand || y < kBand || x >= g.iWidth - kBand || y >= g.iHeight - kBand;
            if (g.at(x, y) < 200)
                ++(bMargin ? nMarginInk : nInk);
        }
    EXPECT_EQ(nMarginInk, 0) << "something drawn in the margins";
    EXPECT_GT(nInk, 1000) << "an empty page";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetPage,
    ::testing::Values(PageCase{"FourBeforeAndAfter",
                               [] { return std::vector<std::string>{beforeAndAfterJob().dump()}; },
                               {},
                               {"Форсаж", "A1234", "A1237", "285.6", "297.6", "225.6", "271.2",
                                "264.0", "291.0", "+2.27", "−14.55", "▼ low", "▲ high", "Иванов",
                                "ВАЗ-2112 А123БВ", "/home/ivan/flow.nozw", "pulse width 2.5 ms"}},
                      PageCase{"OneOutsideItsBand",
                               [] { return std::vector<std::string>{oneLowJob().dump()}; },
                               {},
                               {"300.0", "297.6", "261.6", "302.4", "▼ low", "−9.92"}},
                      PageCase{"TwoBenchesOneJournal",
                               [] {
                                   Json jA = Json::array(), jB = Json::array();
                                   addMeasure(jA, 2, {{0, "A1", 11.0}, {1, "A2", 10.0}});
                                   addMeasure(jB, 2, {{0, "A2", 12.1}, {1, "A1", 12.4}});
                                   return std::vector<std::string>{
                                       record("bench2", "2026-12-24T10:00:00+03:00", jA).dump(),
                                       record("bench1", "2026-12-24T11:00:00+03:00", jB).dump()};
                               },
                               {},
                               {"bench1", "bench2", "297.6", "264.0", "290.4", "240.0"}},
                      PageCase{"EightMeasuredTwiceAndSwept",
                               [] { return std::vector<std::string>{sweepJob().dump()}; },
                               {},
                               {"Bosch 0280158110", "Bosch 0280158117", "0.850", "234.0", "0.990",
                                "255.0", "1.0000", "▼ low"}}),
    [](const ::testing::TestParamInfo<PageCase> &info) { return info.param.pszName; });

// The README's sheet: the sample journal in docs/examples makes one page, on screen as in print.
TEST(SheetPage, TheReadmesSampleRendersOnScreenAsAnA4Page) {
    if (std::string sMissing = toolsMissing(); !sMissing.empty())
        GTEST_SKIP() << sMissing;
    ScratchDir dir;
    RunResult r = sheet({NOZW_SOURCE_DIR "/docs/examples/sheet.jsonl"});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    {
        std::ofstream out(dir.file("sheet.html"), std::ios::binary);
        out << r.sOut;
    }
    std::string sLog;
    Rendered e = render(
        dir, dir.file("sheet.html"),
        {"--hide-scrollbars", "--window-size=794,1123", "--screenshot=" + dir.file("sheet.png")},
        sLog);
    if (e == NO_SANDBOX)
        GTEST_SKIP() << "chromium has no sandbox for this user here: " << sLog.substr(0, 300);
    ASSERT_EQ(e, RENDERED) << sLog;
    // A PNG the size of the window (A4 at 96 dots an inch), as the one the README shows.
    for (const std::string &sPng :
         {dir.file("sheet.png"), std::string(NOZW_SOURCE_DIR "/docs/sheet.png"),
          std::string(NOZW_SOURCE_DIR "/docs/sheet.en.png")}) {
        std::string s = readFile(sPng);
        ASSERT_GE(s.size(), 24U) << sPng;
        EXPECT_EQ(s.substr(0, 8), "\x89PNG\r\n\x1a\n") << sPng;
        auto be32 = [&](size_t n) {
            return (unsigned)(unsigned char)s[n] << 24 | (unsigned)(unsigned char)s[n + 1] << 16 |
                   (unsigned)(unsigned char)s[n + 2] << 8 | (unsigned)(unsigned char)s[n + 3];
        };
        EXPECT_EQ(s.substr(12, 4), "IHDR") << sPng;
        EXPECT_EQ(be32(16), 794U) << sPng;
        EXPECT_EQ(be32(20), 1123U) << sPng;
    }
    e = render(dir, dir.file("sheet.html"),
               {"--no-pdf-header-footer", "--print-to-pdf=" + dir.file("sheet.pdf")}, sLog);
    ASSERT_EQ(e, RENDERED) << sLog;
    int iStatus = -1;
    std::string sInfo = shellOutput("pdfinfo '" + dir.file("sheet.pdf") + "'", iStatus);
    EXPECT_TRUE(std::regex_search(sInfo, std::regex("\nPages: +1\n"))) << sInfo;
}

} // namespace
