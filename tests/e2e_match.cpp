// nozw --match on journals written here: two benches' journals, a damaged line in each, names
// measured on both, times of two UTC offsets; the text and the JSON answers, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support.h"

using namespace std::string_literals;

namespace {

// A run record with one measure step of these (line, name, cc_min), as the measure step writes
// it; sEnd and sBench left out where empty.
std::string record(const std::string &sEnd, const std::string &sBench,
                   const std::vector<std::tuple<int, std::string, double>> &vInjectors) {
    nlohmann::ordered_json jInjectors = nlohmann::ordered_json::object();
    for (const auto &[iLine, sName, dCcMin] : vInjectors)
        jInjectors["D" + std::to_string(iLine)] = {{"name", sName},         {"volume_ml", 12.4},
                                                   {"mm3_per_pulse", 12.4}, {"cc_min", dCcMin},
                                                   {"deviation_pct", 0},    {"verdict", "ok"}};
    nlohmann::ordered_json j = {{"version", 2}, {"start", "2026-03-01T06:00:00+03:00"}};
    if (!sEnd.empty())
        j["end"] = sEnd;
    if (!sBench.empty())
        j["bench"] = {{"name", sBench}, {"stop", nullptr}, {"watchdog", nullptr}, {"run", {}}};
    j["steps"] = {{{"line", 1}, {"kind", "pulses"}, {"mask", 31}},
                  {{"line", 2},
                   {"kind", "measure"},
                   {"tolerance_pct", 5},
                   {"mean_cc_min", 300},
                   {"worst", "D0"},
                   {"injectors", jInjectors}}};
    return j.dump() + "\n";
}

void write(const std::string &sPath, const std::string &sBytes) {
    std::ofstream(sPath, std::ios::binary) << sBytes;
}

// Bench Б1 at UTC+3, bench Б2 at UTC+1. A1 is measured on both: Б2's 09:30+01:00 is the later
// (08:30 UTC against 07:00), though its string is the smaller. Б2's second record is a day
// older than either, its third has no time: neither is the latest of A2 or A3. The unnamed
// injector, a record of another kind and a blank line count for nothing; a cut-off line and a
// measure with a flow that is no number are passed over.
struct Benches {
    ScratchDir dir;
    std::string sA = dir.file("bench1.jsonl"), sB = dir.file("bench2.jsonl");
    Benches() {
        write(
            sA,
            record(
                "2026-03-01T10:00:00+03:00", "Б1",
                {{0, "A1", 300}, {1, "A2", 301}, {2, "", 250}, {3, "A3", 302.5}, {4, "Ц7", 290}}) +
                "{\"end\": \"2026-03-01T11:00:00+03:00\", \"steps\": [{\"kind\"\n" +
                "\n{\"note\": \"calibration\"}\n");
        write(sB, record("2026-03-01T09:30:00+01:00", "Б2", {{0, "A1", 303}, {1, "B1", 290.5}}) +
                      record("2026-02-28T23:00:00+00:00", "Б2", {{0, "A2", 302.8}}) +
                      record("", "Б2", {{0, "A3", 280}}) +
                      "{\"bench\": {\"name\": \"Б2\"}, \"steps\": [{\"kind\": \"measure\", "
                      "\"injectors\": "
                      "{\"D0\": {\"name\": \"Z9\", \"cc_min\": \"fast\"}}}]}\n");
    }
    // What standard error says of the two damaged lines, the journals read in this order.
    std::string damaged(bool bAFirst = true) const {
        std::string sOfA = "nozw: " + sA + ":2: not JSON - line skipped\n";
        std::string sOfB =
            "nozw: " + sB +
            ":4 (bench Б2): a measure step without injectors, name or cc_min - line skipped\n";
        return bAFirst ? sOfA + sOfB : sOfB + sOfA;
    }
};

const std::vector<std::string> kEnv = {"LC_ALL=C"};

} // namespace

// Flows: Ц7 290, B1 290.5, A2 301, A3 302.5, A1 303. In pairs at 1 %, two sets: {Ц7, B1}
// (0.17 %) and of {A2, A3} (0.50 %) and {A3, A1} (0.17 %) the tighter; A2 apart.
TEST(Match, PrintsTheSetsOfTheLatestMeasuresAcrossBenches) {
    Benches b;
    RunResult r = runNozw({"--match", "2", "--tolerance", "1", b.sA, b.sB}, kEnv);
    EXPECT_EQ(r.sOut, "Форсунок: 5, наборов по 2: 2 (допуск 1 %)\n"
                      "Набор 1 (разброс 0,17 %): Ц7, B1\n"
                      "Набор 2 (разброс 0,17 %): A3, A1\n"
                      "Вне наборов: A2\n");
    EXPECT_EQ(r.sErr, b.damaged());
    EXPECT_EQ(exitCode(r), 0);
}

TEST(Match, GivesOneJsonObjectTheSameInEveryConsoleForm) {
    Benches b;
    for (const char *pszConsole : {"", "locale", "cp866"}) {
        std::vector<std::string> vEnv = kEnv;
        vEnv.push_back(std::string("NOZW_CONSOLE=") + pszConsole);
        RunResult r = runNozw({"--match", "2", "--json", b.sB, "--tolerance", "1,0", b.sA}, vEnv);
        SCOPED_TRACE(pszConsole);
        EXPECT_EQ(exitCode(r), 0);
        // The two journals the other way round: the same latest measures. CP866 has no dash.
        std::string sErr = b.damaged(false);
        for (size_t n; *pszConsole == 'c' && (n = sErr.find("—")) != std::string::npos;)
            sErr.replace(n, strlen("—"), "-");
        EXPECT_EQ(r.sErr, *pszConsole == 'c' ? asFileBytes(sErr) : sErr);
        ASSERT_FALSE(r.sOut.empty());
        for (char c : r.sOut)
            ASSERT_TRUE((unsigned char)c < 0x80) << "the names escaped: ASCII in every form";
        nlohmann::json j = nlohmann::json::parse(r.sOut);
        EXPECT_EQ(j,
                  nlohmann::json::parse(R"({"sets": [{"names": ["Ц7", "B1"], "spread_pct": 0.172},
                                                      {"names": ["A3", "A1"], "spread_pct": 0.165}],
                                            "apart": ["A2"]})"));
        EXPECT_EQ(r.sOut.substr(r.sOut.size() - 2), *pszConsole == 'c' ? "\r\n" : "}\n");
    }
}

// The tolerance: --tolerance, else NOZW_TOLERANCE from the environment or the settings file,
// else 5 %. At 0.1 % no pair fits; at 5 % B1 and A2 would (3.55 %), but the same two pairs are
// still the tightest.
TEST(Match, TakesTheToleranceFromTheOptionTheSettingOrFivePercent) {
    Benches b;
    std::string sConfig = b.dir.file("nozw.conf");
    write(sConfig, "NOZW_TOLERANCE=0,1\n");
    ASSERT_EQ(chmod(sConfig.c_str(), 0644), 0);
    const std::string kNone = "Форсунок: 5, наборов по 2: 0 (допуск 0,1 %)\n"
                              "Вне наборов: Ц7, B1, A2, A3, A1\n";
    const std::string kOne = "Форсунок: 5, наборов по 2: 2 (допуск 1 %)\n"
                             "Набор 1 (разброс 0,17 %): Ц7, B1\n"
                             "Набор 2 (разброс 0,17 %): A3, A1\n"
                             "Вне наборов: A2\n";
    const std::string kFive = "Форсунок: 5, наборов по 2: 2 (допуск 5 %)\n"
                              "Набор 1 (разброс 0,17 %): Ц7, B1\n"
                              "Набор 2 (разброс 0,17 %): A3, A1\n"
                              "Вне наборов: A2\n";
    const struct {
        std::vector<std::string> vEnv, vOptions;
        const std::string &sOut;
    } aCases[] = {
        {{}, {}, kFive},
        {{"NOZW_TOLERANCE=0.1"}, {}, kNone},
        {{"NOZW_CONFIG=" + sConfig}, {}, kNone},
        {{"NOZW_CONFIG=" + sConfig, "NOZW_TOLERANCE=1"}, {}, kOne},
        {{"NOZW_CONFIG=" + sConfig}, {"--tolerance", "1"}, kOne},
        {{"NOZW_TOLERANCE=0.1"}, {"--tolerance", "1"}, kOne},
    };
    for (const auto &c : aCases) {
        std::vector<std::string> vEnv = kEnv, vArgs = {"--match", "2"};
        vEnv.insert(vEnv.end(), c.vEnv.begin(), c.vEnv.end());
        vArgs.insert(vArgs.end(), c.vOptions.begin(), c.vOptions.end());
        vArgs.insert(vArgs.end(), {b.sA, b.sB});
        RunResult r = runNozw(vArgs, vEnv);
        SCOPED_TRACE(testing::PrintToString(c.vEnv) + testing::PrintToString(c.vOptions));
        EXPECT_EQ(r.sOut, c.sOut);
        EXPECT_EQ(r.sErr, b.damaged());
        EXPECT_EQ(exitCode(r), 0);
    }
}

// Ten damaged lines are named; past them, only counted.
TEST(Match, NamesTenDamagedLinesAndCountsTheRest) {
    ScratchDir dir;
    std::string sJournal = dir.file("j.jsonl"), sErr;
    std::string sBytes = record("2026-03-01T10:00:00+03:00", "", {{0, "A", 300}, {1, "B", 301}});
    for (int k = 2; k <= 13; ++k) {
        sBytes += "{\"steps\": [\n";
        if (k <= 11)
            sErr += "nozw: " + sJournal + ":" + std::to_string(k) + ": not JSON - line skipped\n";
    }
    write(sJournal, sBytes);
    RunResult r = runNozw({"--match", "2", sJournal}, kEnv);
    EXPECT_EQ(r.sErr, sErr + "nozw: and more damaged lines skipped: 2\n");
    EXPECT_EQ(r.sOut, "Форсунок: 2, наборов по 2: 1 (допуск 5 %)\n"
                      "Набор 1 (разброс 0,33 %): A, B\n"
                      "Вне наборов: нет\n");
    EXPECT_EQ(exitCode(r), 0);
}

namespace {

struct RefusedCase {
    const char *pszName;
    std::vector<std::string> vArgs; // "@" stands for the scratch directory
    std::vector<std::string> vEnv;
    std::string sErr;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.pszName;
}

class MatchRefused : public testing::TestWithParam<RefusedCase> {};

const char kUsage[] = "usage: nozw --match N [--json] [--tolerance PERCENT] JOURNAL...";

} // namespace

TEST_P(MatchRefused, SaysWhyOnStandardErrorWith255) {
    const RefusedCase &c = GetParam();
    ScratchDir dir;
    write(dir.file("j.jsonl"),
          record("2026-03-01T10:00:00+03:00", "", {{0, "A", 300}, {1, "B", 301}}));
    write(dir.file("unnamed.jsonl"), record("2026-03-01T10:00:00+03:00", "Б3", {{0, "", 300}}) +
                                         "[1, 2]\n\"text\"\n{\"steps\": 5}\n");
    write(dir.file("nozw.conf"), "NOZW_TOLERANCE=0.01\n");
    ASSERT_EQ(chmod(dir.file("nozw.conf").c_str(), 0644), 0);
    std::vector<std::string> vArgs, vEnv = kEnv;
    for (const std::string &s : c.vArgs)
        vArgs.push_back(filledIn(s, '@', dir.sPath));
    for (const std::string &s : c.vEnv)
        vEnv.push_back(filledIn(s, '@', dir.sPath));
    RunResult r = runNozw(vArgs, vEnv);
    EXPECT_EQ(r.sErr, filledIn(c.sErr, '@', dir.sPath));
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(exitCode(r), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchRefused,
    testing::Values(
        RefusedCase{"NoCount", {"--match"}, {}, "nozw: --match: "s + kUsage + "\n"},
        RefusedCase{"OneInASet",
                    {"--match", "1", "@/j.jsonl"},
                    {},
                    "nozw: --match \"1\": the injectors in a set: a whole number from 2 to 100\n"},
        RefusedCase{
            "NotACount",
            {"--match", "--json", "@/j.jsonl"},
            {},
            "nozw: --match \"--json\": the injectors in a set: a whole number from 2 to 100\n"},
        RefusedCase{
            "TooManyInASet",
            {"--match", "101", "@/j.jsonl"},
            {},
            "nozw: --match \"101\": the injectors in a set: a whole number from 2 to 100\n"},
        RefusedCase{"NoJournal",
                    {"--match", "4", "--json"},
                    {},
                    "nozw: --match: no journal given; "s + kUsage + "\n"},
        RefusedCase{"UnknownOption",
                    {"--match", "4", "--jsn", "@/j.jsonl"},
                    {},
                    "nozw: --match: unknown option \"--jsn\"; "s + kUsage + "\n"},
        RefusedCase{"ToleranceWithoutValue",
                    {"--match", "4", "@/j.jsonl", "--tolerance"},
                    {},
                    "nozw: --tolerance: a value is needed, the tolerance in percent\n"},
        RefusedCase{"ToleranceOutOfRange",
                    {"--match", "4", "--tolerance", "50,5", "@/j.jsonl"},
                    {},
                    "nozw: --tolerance \"50,5\": a tolerance in percent, from 0.1 to 50\n"},
        RefusedCase{"ToleranceTwice",
                    {"--match", "4", "--tolerance", "1", "--tolerance", "2", "@/j.jsonl"},
                    {},
                    "nozw: --tolerance given twice\n"},
        RefusedCase{"ToleranceSetting",
                    {"--match", "2", "@/j.jsonl"},
                    {"NOZW_TOLERANCE=abc"},
                    "nozw: NOZW_TOLERANCE=abc: a tolerance in percent, from 0.1 to 50\n"},
        RefusedCase{"ToleranceInTheFile",
                    {"--match", "2", "@/j.jsonl"},
                    {"NOZW_CONFIG=@/nozw.conf"},
                    "nozw: @/nozw.conf:1: NOZW_TOLERANCE=0.01: a tolerance in percent, from 0.1 "
                    "to 50\n"},
        RefusedCase{"MissingJournal",
                    {"--match", "2", "@/j.jsonl", "@/none.jsonl"},
                    {},
                    "nozw: @/none.jsonl: No such file or directory\n"},
        RefusedCase{
            "AFolder", {"--match", "2", "@"}, {}, "nozw: @: the journal is not a regular file\n"},
        RefusedCase{"NoNamedMeasure",
                    {"--match", "2", "@/unnamed.jsonl"},
                    {},
                    "nozw: no measures of named injectors in the journals (measure step): "
                    "nothing to match\n"}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return info.param.pszName; });

// A FIFO in a journal's place is refused at once, not waited on for a writer.
TEST(Match, RefusesAFifoWithoutWaitingForIt) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    RunResult r = runNozw({"--match", "2", dir.file("fifo")}, kEnv);
    EXPECT_EQ(r.sErr, "nozw: " + dir.file("fifo") + ": the journal is not a regular file\n");
    EXPECT_EQ(exitCode(r), 255);
}
