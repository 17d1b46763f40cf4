/*
 * Answers --sheet: reads the journals named on the command line, picks one job and writes a
 * self-contained HTML page about it, with tables and SVG charts, to standard output. The picked
 * job, its measures and its sweep are held as pointers into the vector of records read, so that
 * vector must stay alive and unchanged until the page is built. The page's parts append to one
 * string in reading order, and the string is written once it is whole, so a refusal on the way
 * leaves no half page. Text from the journals is cut to length first and escaped after. Once a
 * sheet is asked for, the process ends here, with or without success.
 */
#include "sheet.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "fdio.h"
#include "help.h"
#include "journal.h"
#include "messages.h"
#include "number.h"
#include "quote.h"

namespace {

// Every word of the page, in one language (the answers on standard error are the catalog's).
struct Texts {
    const char *pszLang;
    // Also picks the order of a date in whenOf: 24.12.2026 where it is set, 2026-12-24 where not.
    bool bDecimalComma;
    const char *pszSheet, *pszJob, *pszBench, *pszProgramme, *pszCustomer, *pszVehicle,
        *pszInjectors, *pszOutcome, *pszBeforeJob;
    const char *pszConditions, *pszConditionsBefore, *pszConditionsAfter, *pszWidth, *pszFreq,
        *pszPulses, *pszTolerance, *pszBefore, *pszAfter;
    const char *pszFigures, *pszLine, *pszInjector, *pszVolume, *pszFlow, *pszDeviation,
        *pszVerdict, *pszMean;
    // Indexed by the Verdict value itself in verdictOf, so the order here must follow that
    // enumeration.
    const char *apszVerdict[3]; // VERDICT_OK, VERDICT_LOW, VERDICT_HIGH
    const char *pszMs, *pszHz, *pszCcMin, *pszMm3, *pszOutside;
    // The caption's pieces are joined to the figures as they stand, so the spaces and punctuation
    // at their ends are part of the text.
    const char *pszCaptionMean, *pszCaptionDashed, *pszCaptionBand, *pszCaptionShaded,
        *pszCaptionBefore, *pszCaptionDotted, *pszCaptionOutlined;
    const char *pszSweep, *pszSweepWidths, *pszSweepEach, *pszDeadTime, *pszSlope, *pszResidual;
    const char *pszRecord, *pszSha;
};

// A word added to Texts needs its line in both tables: a member left out here is a null pointer,
// and the page makes strings of these pointers without a test.
const Texts kEnglish = {
    .pszLang = "en",
    .bDecimalComma = false,
    .pszSheet = "Injector test sheet",
    .pszJob = "Job",
    .pszBench = "Bench",
    .pszProgramme = "Programme",
    .pszCustomer = "Customer",
    .pszVehicle = "Vehicle",
    .pszInjectors = "Injectors",
    .pszOutcome = "Outcome",
    .pszBeforeJob = "Before",
    .pszConditions = "Conditions",
    .pszConditionsBefore = "Before at",
    .pszConditionsAfter = "After at",
    .pszWidth = "pulse width",
    .pszFreq = "frequency",
    .pszPulses = "pulses",
    .pszTolerance = "tolerance",
    .pszBefore = "Before",
    .pszAfter = "After",
    .pszFigures = "Measured flow",
    .pszLine = "Line",
    .pszInjector = "Injector",
    .pszVolume = "Volume, ml",
    .pszFlow = "Flow, cm³/min",
    .pszDeviation = "Deviation, %",
    .pszVerdict = "Verdict",
    .pszMean = "Mean",
    .apszVerdict = {"ok", "low", "high"},
    .pszMs = "ms",
    .pszHz = "Hz",
    .pszCcMin = "cm³/min",
    .pszMm3 = "mm³/pulse",
    .pszOutside = "outside the band",
    .pszCaptionMean = "Mean ",
    .pszCaptionDashed = " (dashed line), band ±",
    .pszCaptionBand = ": ",
    .pszCaptionShaded = " (shaded).",
    .pszCaptionBefore = " Before: mean ",
    .pszCaptionDotted = " (dotted line), band ",
    .pszCaptionOutlined = " (outlined).",
    .pszSweep = "Sweep: volume per pulse against pulse width",
    .pszSweepWidths = "widths ",
    .pszSweepEach = " pulses at each",
    .pszDeadTime = "Dead time, ms",
    .pszSlope = "Slope, cm³/min",
    .pszResidual = "Max. residual, mm³",
    .pszRecord = "record",
    .pszSha = "programme SHA-256",
};

const Texts kRussian = {
    .pszLang = "ru",
    .bDecimalComma = true,
    .pszSheet = "Протокол проверки форсунок",
    .pszJob = "Работа",
    .pszBench = "Стенд",
    .pszProgramme = "Программа",
    .pszCustomer = "Заказчик",
    .pszVehicle = "Автомобиль",
    .pszInjectors = "Форсунки",
    .pszOutcome = "Итог работы",
    .pszBeforeJob = "До",
    .pszConditions = "Условия",
    .pszConditionsBefore = "Условия до",
    .pszConditionsAfter = "Условия после",
    .pszWidth = "импульс",
    .pszFreq = "частота",
    .pszPulses = "импульсов",
    .pszTolerance = "допуск",
    .pszBefore = "До",
    .pszAfter = "После",
    .pszFigures = "Замер расхода",
    .pszLine = "Линия",
    .pszInjector = "Форсунка",
    .pszVolume = "Объём, мл",
    .pszFlow = "Расход, см³/мин",
    .pszDeviation = "Отклонение, %",
    .pszVerdict = "Итог",
    .pszMean = "Среднее",
    .apszVerdict = {"норма", "ниже", "выше"},
    .pszMs = "мс",
    .pszHz = "Гц",
    .pszCcMin = "см³/мин",
    .pszMm3 = "мм³/имп",
    .pszOutside = "вне допуска",
    .pszCaptionMean = "Среднее ",
    .pszCaptionDashed = " (штриховая линия), допуск ±",
    .pszCaptionBand = ": ",
    .pszCaptionShaded = " (заливка).",
    .pszCaptionBefore = " До: среднее ",
    .pszCaptionDotted = " (пунктир), допуск ",
    .pszCaptionOutlined = " (контур).",
    .pszSweep = "Характеристика: подача за импульс по его длительности",
    .pszSweepWidths = "длительности ",
    .pszSweepEach = " импульсов на каждой",
    .pszDeadTime = "Мёртвое время, мс",
    .pszSlope = "Наклон, см³/мин",
    .pszResidual = "Наиб. остаток, мм³",
    .pszRecord = "запись",
    .pszSha = "SHA-256 программы",
};

// Names and paths longer than this are cut on the page (with "…"), so that no text can push
// the page past one sheet of paper. The programme's own names are 40 bytes at most.
const size_t kNameShown = 40;
// For longer texts such as the workshop, the customer and the programme's path; the footer gets
// three times as much.
const size_t kTextShown = 100;
// Up to this many characters a name in the table is kept from wrapping; one of 21 to 40 may wrap,
// and a longer one is cut at kNameShown.
const size_t kNameWhole = 20;

// The command line of a sheet.
struct SheetArgs {
    std::vector<std::string> vFiles;
    long long llJob = 0; // --job N; 0: the last job by its end
};

// The job a sheet is of, and what its figures are held against.
struct Choice {
    // Set in every Choice that choiceOf returns, while the others may be null. They hang together:
    // pBeforeJob is set only along with pBefore, and pBefore only where pAfter is.
    const JournalRecord *pJob = nullptr;
    const JournalMeasure *pAfter = nullptr;    // the job's last measure
    const JournalMeasure *pBefore = nullptr;   // its first, or an earlier job's last
    const JournalRecord *pBeforeJob = nullptr; // that earlier job
    const JournalSweep *pSweep = nullptr;      // the job's last sweep
};

// One injector's line of the table and group of the chart.
struct Row {
    // The line the injector had in the after measure; the before measure's line where only that
    // one has the injector.
    int iLine = 0;
    std::string sName;
    // At least one of the two pointers is set in a row from rowsOf; the null one is shown as
    // dashes in the table and a gap in the chart.
    const MeasureOut *pBefore = nullptr;
    const MeasureOut *pAfter = nullptr;
};

[[noreturn]] void refuse(const std::string &sWhy) {
    // The reason goes through "%s" because it may hold text the user typed, where a percent sign
    // would be read as a conversion.
    conError("%s", sWhy.c_str());
    exit(-1);
}

// The number of UTF-8 characters in s, and s cut to n of them with "…" (from the front where
// bFromEnd, for a path, whose end says most).
size_t characters(const std::string &s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "cm³" is 3 characters
    // though it takes 4 bytes.
    return (size_t)std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
}

std::string shortened(const std::string &s, size_t n, bool bFromEnd = false) {
    // n must be at least 1, as one place goes to the "…" and n - 1 is unsigned.
    if (characters(s) <= n)
        return s;
    size_t nKept = 0, k = bFromEnd ? s.size() : 0;
    if (bFromEnd) {
        // Steps back a byte at a time and counts at the first byte of a character, so the cut
        // never falls inside one. With n = 4, "abcdef" stops at k = 3 and gives "…def".
        while (k > 0 && nKept < n - 1)
            if (((unsigned char)s[--k] & 0xC0) != 0x80)
                ++nKept;
        return "…" + s.substr(k);
    }
    // Stops on the first byte of the n-th character, which leaves n - 1 whole ones before it: with
    // n = 4, "abcdef" gives "abc…".
    for (; k < s.size(); ++k)
        if (((unsigned char)s[k] & 0xC0) != 0x80 && ++nKept == n)
            break;
    return s.substr(0, k) + "…";
}

// Text fit for HTML and SVG alike: the markup's five characters escaped, control characters
// (which no page shows) replaced.
std::string esc(const std::string &s) {
    // Cut the text before it comes here, not after: shortening escaped text could split "&amp;"
    // and would count it as five characters.
    std::string sOut;
    for (char c : s) {
        switch (c) {
        case '&':
            sOut += "&amp;";
            break;
        case '<':
            sOut += "&lt;";
            break;
        case '>':
            sOut += "&gt;";
            break;
        case '"':
            sOut += "&quot;";
            break;
        case '\'':
            sOut += "&#39;";
            break;
        // The cast matters where char is signed: without it the bytes of a UTF-8 character are
        // negative, would pass for control characters and be replaced. Tabs and line breaks do
        // fall under 0x20 and are replaced.
        default:
            if ((unsigned char)c < 0x20 || c == 0x7F)
                sOut += "\xEF\xBF\xBD"; // U+FFFD
            else
                sOut += c;
        }
    }
    return sOut;
}

// A figure with a fixed count of decimals, a decimal comma in Russian, a true minus sign.
std::string figure(const Texts &t, double d, int nDecimals, bool bSign = false) {
    char ach[64];
    snprintf(ach, sizeof ach, bSign ? "%+.*f" : "%.*f", nDecimals, d);
    std::string s = ach;
    // Looks for a character other than signs, zeros and separators; where there is none the value
    // rounded to zero and the sign goes. With two decimals -0.001 prints as "-0.00" and becomes
    // "0.00", while "-0.01" keeps its sign.
    if ((s[0] == '-' || s[0] == '+') && s.find_first_not_of("+-0.,") == std::string::npos)
        s = s.substr(1); // never -0.00 nor +0.00
    // Both separators are looked for because the C locale in force decides which one snprintf
    // writes.
    for (char &c : s)
        if (c == '.' || c == ',')
            c = t.bDecimalComma ? ',' : '.';
    // Comes last because the minus sign put in is several bytes long, and the zero test above
    // looks for the plain ASCII one.
    if (s[0] == '-')
        s = "−" + s.substr(1);
    return s;
}

// A figure as short as it is exact to 3 decimals: 2.5, 1000, 0.125.
std::string plain(const Texts &t, double d) {
    // Starts from three decimals and strips zeros from the right, then a bare separator: 2.500
    // gives 2.5, and 1000.000 gives "1000." and then 1000. The separator must be there first, or
    // the zeros of a whole number would go too. A value below 0.0005 shows as 0.
    std::string s = figure(t, d, 3);
    if (s.find_first_of(".,") != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.' || s.back() == ',')
            s.pop_back();
    }
    return s;
}

// An SVG coordinate: a point, two decimals, whatever the language.
std::string at(double d) {
    char ach[32];
    snprintf(ach, sizeof ach, "%.2f", d);
    return ach;
}

std::string lineName(int iLine) {
    // Made of a letter and a number, so the callers put it in the page without escaping.
    return "D" + std::to_string(iLine);
}

// ---- The command line

SheetArgs argsOf(int argc, char *argv[]) {
    SheetArgs st;
    bool bFilesOnly = false, bJob = false;
    for (int k = 1; k < argc; ++k) {
        const char *psz = argv[k];
        const char *pszJob = nullptr;
        // A lone "-" and an empty argument count as files too, and after "--" so does whatever
        // begins with a dash.
        if (bFilesOnly || psz[0] != '-' || strcmp(psz, "-") == 0) {
            st.vFiles.emplace_back(psz);
        } else if (strcmp(psz, "--") == 0) {
            bFilesOnly = true;
        } else if (strcmp(psz, "--sheet") == 0) {
        } else if (strncmp(psz, "--sheet=", 8) == 0) {
            // This form asks for the sheet and names a journal at once; the file joins the others
            // in the order given.
            st.vFiles.emplace_back(psz + 8);
        } else if (strcmp(psz, "--job") == 0 || strncmp(psz, "--job=", 6) == 0) {
            // psz[5] is either '=' or the end of "--job". The separate form takes the next
            // argument whatever it looks like, and k moves past it so it is not read again as a
            // file. At the end of the line "" stands in, so numRead gets a string and not the null
            // that closes argv.
            pszJob = psz[5] == '=' ? psz + 6 : k + 1 < argc ? argv[++k] : "";
            if (bJob)
                refuse(tr("--job given twice"));
            bJob = true;
            // Zero is refused although it is a number, because llJob = 0 means to sheetAnswer that
            // no job was asked for.
            if (!numRead(pszJob, st.llJob) || st.llJob < 1)
                refuse(trf("--job takes a record's number, from 1: \"%s\"",
                           quoteTyped(pszJob).c_str()));
        } else {
            refuse(trf("unknown option with --sheet: \"%s\"", quoteTyped(psz).c_str()));
        }
    }
    if (st.vFiles.empty())
        refuse(tr("--sheet takes journals: nozw --sheet JOURNAL... [--job N]"));
    return st;
}

// ---- The job and what it is compared with

bool hasFigures(const JournalRecord &st) {
    // A job that passes has a measure or a sweep, so choiceOf sets at least one of pAfter and
    // pSweep and the page has something to show.
    return !st.vMeasures.empty() || !st.vSweeps.empty();
}

std::string nameOf(const JournalRecord &stJob, int iLine, const std::string &sName) {
    // The name recorded with the figures wins over the one the job gave the line. iLine is used as
    // an index unchecked and must be a valid line of asNames.
    return !sName.empty() ? sName : stJob.asNames[iLine];
}

// A measure's injectors by name, sorted; empty where one has none or two share one, as then
// no other job can be known to hold the same injectors.
std::vector<std::string> namesOf(const JournalRecord &stJob, const JournalMeasure &stMeasure) {
    std::vector<std::string> v;
    for (const MeasureOut &st : stMeasure.stSet.vInjectors)
        v.push_back(nameOf(stJob, st.iLine, st.sName));
    // Sorting brings equal names side by side for adjacent_find, and lets two jobs match when
    // their injectors sat on different lines: A, B and B, A both give A, B.
    std::sort(v.begin(), v.end());
    // One nameless or doubled injector empties the whole list. choiceOf takes an empty list as not
    // comparable, so a partial list must not be returned here.
    if (std::find(v.begin(), v.end(), "") != v.end() ||
        std::adjacent_find(v.begin(), v.end()) != v.end())
        v.clear();
    return v;
}

// Before and after: the job's first and last measure; or, where it measured once, the last
// measure of the latest job that ended before it with the same injectors' names.
Choice choiceOf(const std::vector<JournalRecord> &vRecords, const JournalRecord &stJob) {
    Choice c;
    c.pJob = &stJob;
    // The sweep is chosen apart from the measures, so a job may show both, or a sweep alone.
    if (!stJob.vSweeps.empty())
        c.pSweep = &stJob.vSweeps.back();
    if (stJob.vMeasures.empty())
        return c;
    c.pAfter = &stJob.vMeasures.back();
    // With two or more measures the job is its own comparison; those between the first and the
    // last are not shown.
    if (stJob.vMeasures.size() >= 2) {
        c.pBefore = &stJob.vMeasures.front();
        return c;
    }
    std::vector<std::string> vNames = namesOf(stJob, *c.pAfter);
    // Without an end time it cannot be told which jobs came before this one, so the sheet goes
    // without a comparison.
    if (vNames.empty() || !stJob.bEnd)
        return c;
    // Keeps the best candidate so far. An earlier job must have ended strictly before this one,
    // and on a tie the one read later wins: with ends 10, 20 and 20 before a job that ended at 30,
    // the second 20 is taken. The names are compared last, as building the lists costs the most.
    for (const JournalRecord &st : vRecords)
        if (&st != &stJob && !st.vMeasures.empty() && st.bEnd && st.llEnd < stJob.llEnd &&
            (c.pBeforeJob == nullptr || st.llEnd >= c.pBeforeJob->llEnd) &&
            namesOf(st, st.vMeasures.back()) == vNames) {
            c.pBeforeJob = &st;
            c.pBefore = &st.vMeasures.back();
        }
    return c;
}

// The table's rows: the after measure's injectors in its order, each with its before (by line
// within a job, by name across two), then any that only the before measured.
std::vector<Row> rowsOf(const Choice &c) {
    std::vector<Row> v;
    // A job with a sweep alone gives no rows; header then takes the names from the sweep.
    if (c.pAfter == nullptr)
        return v;
    // The names a job gave its lines belong to that job, so a before figure is looked up in the
    // job it came from.
    const JournalRecord &stBeforeJob = c.pBeforeJob != nullptr ? *c.pBeforeJob : *c.pJob;
    // Within one job the line identifies the injector. Between two jobs an injector may have moved
    // to another line, so there the name does; choiceOf has made sure that those names are present
    // and not doubled.
    auto sameInjector = [&](const MeasureOut &stBefore, const MeasureOut &stAfter) {
        return c.pBeforeJob != nullptr ? nameOf(stBeforeJob, stBefore.iLine, stBefore.sName) ==
                                             nameOf(*c.pJob, stAfter.iLine, stAfter.sName)
                                       : stBefore.iLine == stAfter.iLine;
    };
    for (const MeasureOut &st : c.pAfter->stSet.vInjectors) {
        Row r{st.iLine, nameOf(*c.pJob, st.iLine, st.sName), nullptr, &st};
        if (c.pBefore != nullptr)
            for (const MeasureOut &stBefore : c.pBefore->stSet.vInjectors)
                if (sameInjector(stBefore, st))
                    r.pBefore = &stBefore;
        v.push_back(r);
    }
    // Compares addresses, not figures, to find the before entries that no row has taken. This adds
    // rows only within one job, for a line measured first and not last; across two jobs the sets
    // of names are equal and each entry already has its row.
    if (c.pBefore != nullptr)
        for (const MeasureOut &stBefore : c.pBefore->stSet.vInjectors)
            if (std::none_of(v.begin(), v.end(),
                             [&](const Row &r) { return r.pBefore == &stBefore; }))
                v.push_back({stBefore.iLine, nameOf(stBeforeJob, stBefore.iLine, stBefore.sName),
                             &stBefore, nullptr});
    return v;
}

// ---- The page

const char kStyle[] = R"(@page { size: A4 portrait; margin: 12mm; }
* { box-sizing: border-box; }
html { background: #fff; }
body { margin: 0 auto; width: 186mm; color: #000;
  font: 8.5pt/1.3 "DejaVu Sans", "Liberation Sans", Arial, sans-serif;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@media screen { body { padding: 12mm 0; } }
header { border-bottom: 0.4mm solid #000; padding-bottom: 1.5mm; }
h1 { font-size: 15pt; margin: 0; }
.doc { font-size: 10pt; margin: 0.5mm 0 1.5mm; }
h2 { font-size: 10pt; margin: 3mm 0 1mm; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.4mm 1.2mm; text-align: left; vertical-align: top; }
.facts th { width: 22mm; font-weight: normal; color: #333; }
.facts td { width: 71mm; }
.grid { border-top: 0.3mm solid #000; border-bottom: 0.3mm solid #000; }
.grid thead th { border-bottom: 0.2mm solid #000; vertical-align: bottom; }
.grid tbody tr:nth-child(even) { background: #eee; }
.grid tfoot td { border-top: 0.2mm solid #000; }
.grid .n { text-align: right; font-variant-numeric: tabular-nums; }
.grid td.n, .grid td.verdict { white-space: nowrap; }
.grid td.name { min-width: 22mm; }
.grid td.whole { white-space: nowrap; }
.grid { font-size: 8pt; }
.grid .group { text-align: center; border-bottom: 0.2mm solid #000; }
.name { overflow-wrap: anywhere; unicode-bidi: isolate; }
.out { color: #b00020; font-weight: bold; }
.caption { font-size: 7.5pt; margin: 0.5mm 0 0; }
svg { display: block; flex: none; }
svg text { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
svg .figure { paint-order: stroke; stroke: #fff; stroke-width: 2.5px; }
.sweep { display: flex; gap: 3mm; align-items: flex-start; }
.sweep table { font-size: 7.5pt; width: auto; flex: 1 1 0; }
footer { margin-top: 3mm; padding-top: 1mm; border-top: 0.2mm solid #999; font-size: 7pt;
  color: #333; overflow-wrap: anywhere; }
)";

// The job's time: 2026-12-24, 18:01–18:03 (UTC+03:00); where the texts are no such times,
// as they stand.
std::string whenOf(const Texts &t, const JournalRecord &st) {
    long long ll = 0;
    // The cuts below go by fixed positions: 10 characters of date, the time from 11, the zone from
    // 19. Texts that are not such times must leave here, as substr throws when its start lies past
    // the end.
    if (!journalTime(st.sStart, ll) || !st.bEnd)
        return shortened(st.sStart + " – " + st.sEnd, kTextShown);
    auto date = [&](const std::string &s) {
        return t.bDecimalComma ? s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4)
                               : s.substr(0, 10);
    };
    // The zone is the text after the seconds: "Z" gives UTC and "+03:00" gives UTC+03:00. It is
    // the start's.
    std::string sZone = st.sStart.substr(19) == "Z" ? "UTC" : "UTC" + st.sStart.substr(19);
    std::string s = date(st.sStart) + ", " + st.sStart.substr(11, 5) + "–";
    // The end's date is added only where it differs: a job over midnight reads 2026-12-24,
    // 23:58–2026-12-25, 00:04 (UTC).
    if (st.sEnd.substr(0, 10) != st.sStart.substr(0, 10))
        s += date(st.sEnd) + ", ";
    return s + st.sEnd.substr(11, 5) + " (" + sZone + ")";
}

std::string benchOf(const JournalRecord &st) {
    // Both may be empty, so the callers test the result before they print a label for it.
    return !st.sBench.empty() ? st.sBench : st.sHost;
}

// A line of the header: a label and its value, two to a row where both are short.
struct Fact {
    const char *pszLabel;
    std::string sValue;
    bool bWide;
};

void facts(std::string &s, const std::vector<Fact> &v) {
    s += "<table class=\"facts\">\n";
    for (size_t k = 0; k < v.size(); ++k) {
        auto cells = [&](const Fact &st, bool bSpan) {
            s += "<th>" + esc(st.pszLabel) + "</th><td class=\"name\"" +
                 (bSpan ? " colspan=\"3\"" : "") + ">" + esc(st.sValue) + "</td>";
        };
        s += "<tr>";
        // A short fact shares its row only with a short one right after it. Otherwise it stands
        // alone and its value spans the three remaining columns, so the row still fills the
        // table's four. Job and bench pair up; a customer followed by the injectors does not.
        bool bPair = !v[k].bWide && k + 1 < v.size() && !v[k + 1].bWide;
        cells(v[k], !bPair);
        // The increment takes the partner off the loop, which would otherwise print it a second
        // time.
        if (bPair)
            cells(v[++k], false);
        s += "</tr>\n";
    }
    s += "</table>\n";
}

// What the pulse step gave: one count where every measured line got the same, else each's.
std::string pulsesOf(const JournalPulses &st, const MeasureSet &stSet) {
    std::string s;
    bool bSame = true, bAny = false;
    unsigned long long ullFirst = 0;
    for (const MeasureOut &stOut : stSet.vInjectors) {
        // One line without a known count makes the whole entry a dash, so that a partial list is
        // not read as complete.
        if (!st.abGiven[stOut.iLine])
            return "—";
        if (!bAny)
            ullFirst = st.aullGiven[stOut.iLine];
        bSame = bSame && st.aullGiven[stOut.iLine] == ullFirst;
        bAny = true;
    }
    // A set without injectors leaves bSame true and bAny false, and gets a dash. Counts of 1000,
    // 1000 and 998 fail the test and are listed as D0 1000, D1 1000, D2 998.
    if (bSame)
        return bAny ? std::to_string(ullFirst) : "—";
    for (const MeasureOut &stOut : stSet.vInjectors)
        s += (s.empty() ? "" : ", ") + lineName(stOut.iLine) + " " +
             std::to_string(st.aullGiven[stOut.iLine]);
    return s;
}

// A measure's conditions in one line: pulse width 2.5 ms · frequency 50 Hz · pulses 1000 ·
// tolerance ±5 %.
std::string conditionsOf(const Texts &t, const JournalMeasure &stMeasure) {
    // header also compares two of these texts to tell whether the conditions changed, so whatever
    // must count as a difference has to appear in the line.
    const JournalPulses &st = stMeasure.stPulses;
    return std::string(t.pszWidth) + " " +
           (st.bKnown ? plain(t, st.dPulseMs) + " " + t.pszMs : "—") + " · " + t.pszFreq + " " +
           (st.bKnown ? plain(t, st.dFreqHz) + " " + t.pszHz : "—") + " · " + t.pszPulses + " " +
           pulsesOf(st, stMeasure.stSet) + " · " + t.pszTolerance + " ±" +
           plain(t, stMeasure.stSet.dTolerancePct) + " %";
}

void header(std::string &s, const Texts &t, const Choice &c, const std::vector<Row> &vRows) {
    const JournalRecord &st = *c.pJob;
    s += "<header>\n<h1 class=\"name\">" +
         esc(shortened(st.sWorkshop.empty() ? "nozw" : st.sWorkshop, kTextShown)) + "</h1>\n";
    s += "<div class=\"doc\">" + esc(t.pszSheet) + "</div>\n";
    std::vector<Fact> v = {{t.pszJob, whenOf(t, st), false}};
    if (!benchOf(st).empty())
        v.push_back({t.pszBench, shortened(benchOf(st), kTextShown), false});
    // The path is cut at its front, which keeps the file's name in sight.
    if (!st.sProgram.empty())
        v.push_back({t.pszProgramme, shortened(st.sProgram, kTextShown, true), true});
    if (!st.sCustomer.empty())
        v.push_back({t.pszCustomer, shortened(st.sCustomer, kTextShown), false});
    if (!st.sVehicle.empty())
        v.push_back({t.pszVehicle, shortened(st.sVehicle, kTextShown), false});
    std::string sInjectors;
    auto add = [&](int iLine, const std::string &sName) {
        sInjectors += (sInjectors.empty() ? "" : " · ") + lineName(iLine) +
                      (sName.empty() ? "" : " " + shortened(sName, kNameShown));
    };
    for (const Row &r : vRows)
        add(r.iLine, r.sName);
    // Only for a job without a measure; where there are rows, they give the names even if the job
    // has a sweep too.
    if (vRows.empty() && c.pSweep != nullptr)
        for (const SweepLine &stLine : c.pSweep->vLines)
            add(stLine.iLine, nameOf(st, stLine.iLine, stLine.sName));
    v.push_back({t.pszInjectors, sInjectors, true});
    // The test conditions: once where before and after had the same.
    if (c.pAfter != nullptr) {
        // The comparison is of the printed texts, so a difference the page cannot show does not
        // count: 2.5 and 2.5001 ms both print as 2.5 and give one line of conditions. Without a
        // before measure the text is compared with itself and the plain label is used.
        std::string sAfter = conditionsOf(t, *c.pAfter);
        std::string sBefore = c.pBefore != nullptr ? conditionsOf(t, *c.pBefore) : sAfter;
        if (sBefore != sAfter)
            v.push_back({t.pszConditionsBefore, sBefore, true});
        v.push_back({sBefore != sAfter ? t.pszConditionsAfter : t.pszConditions, sAfter, true});
    }
    // Shown when the before figures come from another job, with its time and bench, so that they
    // are not taken for this job's own.
    if (c.pBeforeJob != nullptr) {
        std::string sBench = benchOf(*c.pBeforeJob);
        v.push_back({t.pszBeforeJob,
                     whenOf(t, *c.pBeforeJob) +
                         (sBench.empty() ? "" : ", " + shortened(sBench, kTextShown)),
                     true});
    }
    // The normal outcome is left out. Another is printed in the journal's own words, whatever the
    // page's language.
    if (!st.sOutcome.empty() && st.sOutcome != "done")
        v.push_back({t.pszOutcome, shortened(st.sOutcome, kTextShown), true});
    facts(s, v);
    s += "</header>\n";
}

std::string verdictOf(const Texts &t, Verdict e) {
    // The arrow tells low from high without colour, on a black and white print too.
    return std::string(e == VERDICT_LOW ? "▼ " : e == VERDICT_HIGH ? "▲ " : "") + t.apszVerdict[e];
}

void figureCells(std::string &s, const Texts &t, const MeasureOut *p) {
    // Four cells even without figures, as the columns to the right would otherwise shift under the
    // wrong headings.
    if (p == nullptr) {
        s += "<td class=\"n\">—</td><td class=\"n\">—</td><td class=\"n\">—</td><td></td>";
        return;
    }
    s += "<td class=\"n\">" + figure(t, p->dVolumeMl, 2) + "</td>";
    s += "<td class=\"n\">" + figure(t, p->dCcMin, 1) + "</td>";
    s += "<td class=\"n\">" + figure(t, p->dDeviationPct, 2, true) + "</td>";
    s += std::string("<td class=\"verdict") + (p->eVerdict != VERDICT_OK ? " out" : "") + "\">" +
         esc(verdictOf(t, p->eVerdict)) + "</td>";
}

void figuresTable(std::string &s, const Texts &t, const Choice &c, const std::vector<Row> &vRows) {
    bool bTwo = c.pBefore != nullptr;
    s += "<table class=\"grid\">\n<thead>\n";
    // The verdict column is told apart below by its pointer, not its text: the array holds the
    // same pointer as t.
    const char *apszColumns[] = {t.pszVolume, t.pszFlow, t.pszDeviation, t.pszVerdict};
    std::string sColumns;
    for (const char *psz : apszColumns)
        sColumns += std::string("<th") + (psz != t.pszVerdict ? " class=\"n\"" : "") + ">" +
                    esc(psz) + "</th>";
    // With two measures the head takes two rows: line and injector span both, and the second row
    // holds the four columns twice. With one measure a single row holds all six.
    std::string sRowSpan = bTwo ? " rowspan=\"2\"" : "";
    s += "<tr><th" + sRowSpan + ">" + esc(t.pszLine) + "</th><th" + sRowSpan + ">" +
         esc(t.pszInjector) + "</th>";
    if (bTwo)
        s += "<th class=\"group\" colspan=\"4\">" + esc(t.pszBefore) +
             "</th><th class=\"group\" colspan=\"4\">" + esc(t.pszAfter) + "</th></tr>\n<tr>" +
             sColumns + sColumns;
    else
        s += sColumns;
    s += "</tr>\n</thead>\n<tbody>\n";
    for (const Row &r : vRows) {
        // A serial number kept whole on its line; a longer name wrapped.
        s += "<tr><td>" + lineName(r.iLine) + "</td><td class=\"name" +
             (characters(r.sName) <= kNameWhole ? " whole" : "") + "\">" +
             esc(shortened(r.sName, kNameShown)) + "</td>";
        if (bTwo)
            figureCells(s, t, r.pBefore);
        figureCells(s, t, r.pAfter);
        s += "</tr>\n";
    }
    s += "</tbody>\n<tfoot><tr><td colspan=\"2\">" + esc(t.pszMean) + "</td>";
    // Four cells for each measure shown, to match figureCells, with the mean under the flow
    // column. Before comes first, as in the rows above.
    for (const JournalMeasure *p : {c.pBefore, c.pAfter})
        if (p != nullptr)
            s += "<td></td><td class=\"n\">" + figure(t, p->stSet.dMeanCcMin, 1) +
                 "</td><td></td><td></td>";
    s += "</tr></tfoot>\n</table>\n";
}

// A round step for an axis of about nTicks steps from 0 to dTop: 1, 2, 2.5 or 5 times a power
// of ten.
double tickStep(double dTop, int nTicks) {
    // dTop must be above zero for the logarithm; axisTop sees to that. For 236 and 5 ticks the raw
    // step is 47.2 and the power 10; 10, 20 and 25 are too small, so the step is 50.
    double dRaw = dTop / nTicks;
    double dPower = std::pow(10, std::floor(std::log10(dRaw)));
    // The small slack keeps a raw step that is a hair over a round one through rounding error from
    // jumping to the next multiple.
    for (double dMultiple : {1.0, 2.0, 2.5, 5.0})
        if (dRaw <= dMultiple * dPower * (1 + 1e-9))
            return dMultiple * dPower;
    // Reached when the raw step is above five times the power: 72 gives 100.
    return 10 * dPower;
}

// The axis from 0 that holds dHighest below its top: a whole number of round steps.
double axisTop(double dHighest, int nTicks, double &dStep) {
    // Written as a negation so that NaN, as well as zero and negative values, gets an axis to 1.
    if (!(dHighest > 0))
        dHighest = 1;
    dStep = tickStep(dHighest, nTicks);
    // Rounds up to whole steps: 236 with a step of 50 is 4.72 steps, so the top is 250. The slack
    // keeps a value that sits on a step from gaining an empty one through rounding error.
    return std::ceil(dHighest / dStep * (1 - 1e-9)) * dStep;
}

// The bar chart's frame, in its own units: 4 to the millimetre, 186 mm by 58 mm.
const double kBarsWidth = 744, kBarsHeight = 232;
// The plot within the frame. The margins hold the axis figures on the left, the legend above, and
// the line and name below each group. The frame's size must agree with the millimetres written in
// barChart's svg tag, or the scale changes.
const double kBarsLeft = 56, kBarsRight = 736, kBarsTop = 26, kBarsBottom = 196;

// Also the outline and hatching of the before bars within the band.
const char kAfterFill[] = "#3d5f8f";
const char kOutFill[] = "#c62828";

void barsLegend(std::string &s, const Texts &t, bool bTwo) {
    // The place of the next entry: box reads it and item moves it on. The swatch is built as
    // item's argument, before item runs, so it stands at the entry's own start.
    double x = kBarsLeft;
    auto item = [&](const std::string &sSwatch, const char *pszText) {
        s += sSwatch + "<text x=\"" + at(x + 14) + "\" y=\"12\" font-size=\"9\">" + esc(pszText) +
             "</text>\n";
        // No text can be measured here, so a character is taken as 6.2 units wide. "Before" moves
        // x by 14 + 37.2 + 18 = 69.2, from 56 to 125.2.
        x += 14 + 6.2 * (double)characters(pszText) + 18;
    };
    auto box = [&](const std::string &sFill, const std::string &sStroke) {
        return "<rect x=\"" + at(x) + "\" y=\"4\" width=\"10\" height=\"10\" fill=\"" + sFill +
               "\" stroke=\"" + sStroke + "\"/>";
    };
    if (bTwo) {
        item(box("url(#before)", kAfterFill), t.pszBefore);
        item(box(kAfterFill, kAfterFill), t.pszAfter);
    }
    item(box(kOutFill, kOutFill), (std::string("▼▲ ") + t.pszOutside).c_str());
}

// One bar: its height the flow's on the axis, from the baseline; marked where out of its band.
void bar(std::string &s, const Texts &t, const MeasureOut &st, bool bBefore, double x,
         double dWidth, double dScale) {
    // A rectangle may not have a negative height, so a negative flow is drawn flat on the
    // baseline; the figure above it still shows the value.
    double dHeight = std::max(0.0, st.dCcMin) * dScale;
    double y = kBarsBottom - dHeight;
    bool bOut = st.eVerdict != VERDICT_OK;
    const char *pszColour = bOut ? kOutFill : kAfterFill;
    // The url names are those of the patterns barChart defines at the head of the same drawing;
    // the two must be changed together.
    std::string sFill = bBefore ? (bOut ? "url(#beforeout)" : "url(#before)") : pszColour;
    s += "<rect class=\"bar " + std::string(bBefore ? "before" : "after") + (bOut ? " out" : "") +
         "\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" + at(dWidth) + "\" height=\"" +
         at(dHeight) + "\" fill=\"" + sFill + "\" stroke=\"" + pszColour +
         "\" stroke-width=\"1\"/>\n";
    double xMiddle = x + dWidth / 2;
    s += "<text class=\"figure\" x=\"" + at(xMiddle) + "\" y=\"" + at(y - 3) +
         "\" font-size=\"8\" text-anchor=\"middle\">" + figure(t, st.dCcMin, 1) + "</text>\n";
    // The mark sits 10 units above the figure. barChart's room of 28 units over the highest bar is
    // there for both.
    if (bOut)
        s += "<text class=\"figure mark\" x=\"" + at(xMiddle) + "\" y=\"" + at(y - 13) +
             "\" font-size=\"8\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"" + kOutFill +
             "\">" + esc(verdictOf(t, st.eVerdict)) + "</text>\n";
}

// A measure's band and mean across the plot: shaded and dashed after, outlined and dotted before.
void band(std::string &s, const MeasureSet &st, bool bBefore, double dScale) {
    // The tolerance is a percentage of this measure's own mean: a mean of 200 with 5 % gives a
    // band from 190 to 210.
    double dLow = st.dMeanCcMin * (1 - st.dTolerancePct / 100);
    double dHigh = st.dMeanCcMin * (1 + st.dTolerancePct / 100);
    // SVG's y grows downward, so the higher flow has the smaller y and yLow - yHigh is the height.
    // A tolerance over 100 % puts the low edge below zero, and it is held at the baseline.
    double yHigh = kBarsBottom - dHigh * dScale, yLow = kBarsBottom - std::max(0.0, dLow) * dScale;
    double yMean = kBarsBottom - st.dMeanCcMin * dScale;
    std::string sWhich = bBefore ? "before" : "after";
    s += "<rect class=\"band " + sWhich + "\" x=\"" + at(kBarsLeft) + "\" y=\"" + at(yHigh) +
         "\" width=\"" + at(kBarsRight - kBarsLeft) + "\" height=\"" + at(yLow - yHigh) + "\" " +
         (bBefore ? "fill=\"none\" stroke=\"#555\" stroke-dasharray=\"6 3\" stroke-width=\"0.8\""
                  : "fill=\"#9ccc9c\" fill-opacity=\"0.45\" stroke=\"none\"") +
         "/>\n";
    s += "<line class=\"mean " + sWhich + "\" x1=\"" + at(kBarsLeft) + "\" y1=\"" + at(yMean) +
         "\" x2=\"" + at(kBarsRight) + "\" y2=\"" + at(yMean) + "\" stroke=\"#000\" " +
         (bBefore ? "stroke-dasharray=\"1.5 2.5\" stroke-width=\"1.2\""
                  : "stroke-dasharray=\"8 4\" stroke-width=\"1.2\"") +
         "/>\n";
}

void barChart(std::string &s, const Texts &t, const Choice &c, const std::vector<Row> &vRows) {
    // c.pAfter must be set, as it is used untested below; page calls this only where it is.
    bool bTwo = c.pBefore != nullptr;
    // Room above the highest bar for its figure and mark, and the bands whole.
    double dHighest = 0;
    for (const Row &r : vRows)
        for (const MeasureOut *p : {r.pBefore, r.pAfter})
            if (p != nullptr)
                dHighest = std::max(dHighest, p->dCcMin);
    // The plot is 170 units high, so the highest bar may fill about 0.835 of it. A flow of 200
    // asks for an axis to 239.4, which axisTop rounds up to 250; the bar is then 136 units high
    // with 34 above it.
    double dRoom = 1 - 28 / (kBarsBottom - kBarsTop);
    dHighest /= dRoom;
    // The bands need no room for text, so their upper edges are compared after the division and
    // not enlarged.
    for (const JournalMeasure *p : {c.pBefore, c.pAfter})
        if (p != nullptr)
            dHighest = std::max(dHighest, p->stSet.dMeanCcMin * (1 + p->stSet.dTolerancePct / 100));
    double dStep = 0;
    double dTop = axisTop(dHighest, 5, dStep);
    double dScale = (kBarsBottom - kBarsTop) / dTop;

    s += "<svg class=\"bars\" xmlns=\"http://www.w3.org/2000/svg\" width=\"186mm\" "
         "height=\"58mm\" viewBox=\"0 0 " +
         at(kBarsWidth) + " " + at(kBarsHeight) + "\">\n<defs>\n";
    // Hatched fills for the before bars, one in the normal colour and one for those out of band.
    // They are defined with or without a before measure.
    for (const auto &[pszId, pszColour] :
         {std::pair{"before", kAfterFill}, std::pair{"beforeout", kOutFill}})
        s += std::string("<pattern id=\"") + pszId +
             "\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
             "patternTransform=\"rotate(45)\"><rect width=\"5\" height=\"5\" fill=\"#fff\"/>"
             "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"5\" stroke=\"" +
             pszColour + "\" stroke-width=\"2.2\"/></pattern>\n";
    s += "</defs>\n";
    barsLegend(s, t, bTwo);
    // The axis: a grid line and a figure at each step, the unit above.
    for (int k = 0; k <= std::lround(dTop / dStep); ++k) {
        // Multiplied, not added up, so rounding errors do not gather along the axis; the first
        // value is exactly 0 and gets the black baseline.
        double d = k * dStep;
        double y = kBarsBottom - d * dScale;
        s += "<line x1=\"" + at(kBarsLeft) + "\" y1=\"" + at(y) + "\" x2=\"" + at(kBarsRight) +
             "\" y2=\"" + at(y) + "\" stroke=\"" + (d == 0 ? "#000" : "#ccc") +
             "\" stroke-width=\"0.8\"/>\n<text x=\"" + at(kBarsLeft - 4) + "\" y=\"" + at(y + 3) +
             "\" font-size=\"8\" text-anchor=\"end\">" + plain(t, d) + "</text>\n";
    }
    s += "<text x=\"" + at(kBarsLeft - 4) + "\" y=\"" + at(kBarsTop - 8) +
         "\" font-size=\"8\" text-anchor=\"end\">" + esc(t.pszCcMin) + "</text>\n";
    // SVG paints in the order written: the bands lie over the grid and under the bars, with the
    // before band beneath the after one.
    if (bTwo)
        band(s, c.pBefore->stSet, true, dScale);
    band(s, c.pAfter->stSet, false, dScale);
    // A group a row, its bars side by side, the line and the name beneath.
    double dGroup = (kBarsRight - kBarsLeft) / (double)vRows.size();
    int nBars = bTwo ? 2 : 1;
    double dGap = 3;
    // Bars take 78 % of a group, less the gap, up to 44 units. Eight rows with two bars have
    // groups of 85 units and bars of 85 × 0.78 / 2 - 3 = 30.15; with four rows the limit applies.
    double dWidth = std::min(44.0, dGroup * 0.78 / nBars - dGap);
    for (size_t k = 0; k < vRows.size(); ++k) {
        const Row &r = vRows[k];
        double xMiddle = kBarsLeft + dGroup * ((double)k + 0.5);
        // Half the width of the bars and the gap between them, so that they stand centred over the
        // line's name.
        double x = xMiddle - (nBars * dWidth + (nBars - 1) * dGap) / 2;
        if (bTwo && r.pBefore != nullptr)
            bar(s, t, *r.pBefore, true, x, dWidth, dScale);
        // The after bar keeps the right-hand place even where the before one is missing, so the
        // side tells which measure it is.
        if (r.pAfter != nullptr)
            bar(s, t, *r.pAfter, false, bTwo ? x + dWidth + dGap : x, dWidth, dScale);
        s += "<text x=\"" + at(xMiddle) + "\" y=\"" + at(kBarsBottom + 13) +
             "\" font-size=\"9\" font-weight=\"bold\" text-anchor=\"middle\">" + lineName(r.iLine) +
             "</text>\n";
        // Taken at 5.2 units a character, so names do not run into the next group: with eight rows
        // 85 / 5.2 leaves 16 characters. At least 3 are kept however narrow the group.
        size_t nFits = (size_t)std::max(3.0, dGroup / 5.2);
        if (!r.sName.empty())
            s += "<text x=\"" + at(xMiddle) + "\" y=\"" + at(kBarsBottom + 26) +
                 "\" font-size=\"8\" text-anchor=\"middle\">" +
                 esc(shortened(r.sName, std::min(nFits, kNameShown))) + "</text>\n";
    }
    s += "</svg>\n";
    // The means and bands in words, as the lines and shades draw them.
    auto bandText = [&](const MeasureSet &st) {
        // The same limits as band draws; a change to one formula must be made in the other.
        return figure(t, st.dMeanCcMin * (1 - st.dTolerancePct / 100), 1) + "–" +
               figure(t, st.dMeanCcMin * (1 + st.dTolerancePct / 100), 1) + " " + t.pszCcMin;
    };
    const MeasureSet &stAfter = c.pAfter->stSet;
    s += "<p class=\"caption\">" +
         esc(t.pszCaptionMean + figure(t, stAfter.dMeanCcMin, 1) + " " + t.pszCcMin +
             t.pszCaptionDashed + plain(t, stAfter.dTolerancePct) + " %" + t.pszCaptionBand +
             bandText(stAfter) + t.pszCaptionShaded);
    if (bTwo)
        s += esc(t.pszCaptionBefore + figure(t, c.pBefore->stSet.dMeanCcMin, 1) + " " + t.pszCcMin +
                 t.pszCaptionDotted + bandText(c.pBefore->stSet) + t.pszCaptionOutlined);
    s += "</p>\n";
}

// Each injector of a sweep has its own colour, dash and marker, so that the lines read in black
// and white too.
const char *const kSweepColours[8] = {"#1f4e9a", "#c62828", "#2e7d32", "#6a1b9a",
                                      "#e65100", "#00838f", "#5d4037", "#424242"};
// Like the colours, indexed by the injector's place in the sweep and not by its line number. The
// loops in sweepChart and sweepTable stop at 8 for the sake of these arrays.
const char *const kSweepDashes[8] = {"", "6 3", "2 2", "8 3 2 3", "4 4", "10 3", "1 3", "6 2 1 2"};

std::string marker(int k, double x, double y, const char *pszColour) {
    const double r = 3.2;
    // Begins with a quote because the shapes below leave their last attribute open for it to
    // close.
    std::string sFill = "\" fill=\"" + std::string(k % 2 == 0 ? pszColour : "#fff") +
                        "\" stroke=\"" + pszColour + "\" stroke-width=\"1.2\"/>";
    // k gives the shape by its half and the filling by its parity: 4 is a filled triangle and 5 a
    // hollow one, which makes eight distinct markers.
    switch (k / 2) {
    case 0: // circles
        return "<circle cx=\"" + at(x) + "\" cy=\"" + at(y) + "\" r=\"" + at(r) + sFill;
    case 1: // squares
        return "<rect x=\"" + at(x - r) + "\" y=\"" + at(y - r) + "\" width=\"" + at(2 * r) +
               "\" height=\"" + at(2 * r) + sFill;
    case 2: // triangles
        return "<path d=\"M" + at(x) + " " + at(y - r - 0.6) + "L" + at(x + r + 0.4) + " " +
               at(y + r) + "L" + at(x - r - 0.4) + " " + at(y + r) + "Z" + sFill;
    default: // diamonds
        return "<path d=\"M" + at(x) + " " + at(y - r - 0.8) + "L" + at(x + r + 0.8) + " " + at(y) +
               "L" + at(x) + " " + at(y + r + 0.8) + "L" + at(x - r - 0.8) + " " + at(y) + "Z" +
               sFill;
    }
}

std::string stroke(int k) {
    std::string s = std::string("stroke=\"") + kSweepColours[k] + "\" stroke-width=\"1.3\"";
    // Without the attribute the line is drawn solid.
    if (kSweepDashes[k][0] != '\0')
        s += std::string(" stroke-dasharray=\"") + kSweepDashes[k] + "\"";
    return s;
}

// The sweep's frame: 4 units to the millimetre, 92 mm by 52 mm.
const double kSweepWidth = 368, kSweepHeight = 208;
// The plot, 320 by 162 units; the space to the left and below holds the axis figures and the unit
// of the widths.
const double kSweepLeft = 40, kSweepRight = 360, kSweepTop = 14, kSweepBottom = 176;

void sweepChart(std::string &s, const Texts &t, const JournalSweep &st) {
    // Takes the last width as the widest, so the widths must come in ascending order. Without
    // widths the axis is made for 1 ms.
    double dWidest = st.vWidthsMs.empty() ? 1 : st.vWidthsMs.back();
    double dMost = 0;
    for (const SweepLine &stLine : st.vLines) {
        for (double d : stLine.vMm3)
            dMost = std::max(dMost, d);
        // The fitted line's value at the widest pulse counts too, so the line stays within the
        // plot where it runs above the points.
        dMost =
            std::max(dMost, stLine.stFit.dSlopeCcMin / 60 * (dWidest - stLine.stFit.dDeadTimeMs));
    }
    double dStepX = 0, dStepY = 0;
    // The 4 % here and the 6 % below keep the outermost markers off the edge: widths up to 10 ms
    // ask for 10.4, which gives steps of 2 and an axis to 12.
    double dTopX = axisTop(dWidest * 1.04, 6, dStepX);
    double dTopY = axisTop(dMost * 1.06, 5, dStepY);
    auto xOf = [&](double d) { return kSweepLeft + d / dTopX * (kSweepRight - kSweepLeft); };
    // Measured up from the bottom edge, as SVG's y grows downward.
    auto yOf = [&](double d) { return kSweepBottom - d / dTopY * (kSweepBottom - kSweepTop); };
    s += "<svg class=\"sweep\" xmlns=\"http://www.w3.org/2000/svg\" width=\"92mm\" "
         "height=\"52mm\" viewBox=\"0 0 " +
         at(kSweepWidth) + " " + at(kSweepHeight) + "\">\n";
    for (int k = 0; k <= std::lround(dTopY / dStepY); ++k) {
        double d = k * dStepY;
        s += "<line x1=\"" + at(kSweepLeft) + "\" y1=\"" + at(yOf(d)) + "\" x2=\"" +
             at(kSweepRight) + "\" y2=\"" + at(yOf(d)) + "\" stroke=\"" +
             (d == 0 ? "#000" : "#ccc") + "\" stroke-width=\"0.8\"/>\n<text x=\"" +
             at(kSweepLeft - 4) + "\" y=\"" + at(yOf(d) + 3) +
             "\" font-size=\"8\" text-anchor=\"end\">" + plain(t, d) + "</text>\n";
    }
    for (int k = 0; k <= std::lround(dTopX / dStepX); ++k) {
        double d = k * dStepX;
        s += "<line x1=\"" + at(xOf(d)) + "\" y1=\"" + at(kSweepTop) + "\" x2=\"" + at(xOf(d)) +
             "\" y2=\"" + at(kSweepBottom) + "\" stroke=\"" + (d == 0 ? "#000" : "#ccc") +
             "\" stroke-width=\"0.8\"/>\n<text x=\"" + at(xOf(d)) + "\" y=\"" +
             at(kSweepBottom + 12) + "\" font-size=\"8\" text-anchor=\"middle\">" + plain(t, d) +
             "</text>\n";
    }
    s += "<text x=\"" + at(kSweepLeft + 4) + "\" y=\"" + at(kSweepTop + 9) + "\" font-size=\"8\">" +
         esc(t.pszMm3) + "</text>\n<text x=\"" + at(kSweepRight) + "\" y=\"" +
         at(kSweepBottom + 26) + "\" font-size=\"8\" text-anchor=\"end\">" + esc(t.pszMs) +
         "</text>\n";
    for (size_t k = 0; k < st.vLines.size() && k < 8; ++k) {
        const SweepLine &stLine = st.vLines[k];
        // One cm³/min is 1000 mm³ in 60000 ms, hence the division by 60: a slope of 240 is 4 mm³
        // for each millisecond past the dead time.
        double dSlope = stLine.stFit.dSlopeCcMin / 60; // mm³ a millisecond
        // The line starts where it meets the axis, at the dead time. A negative dead time would
        // start it left of the plot, so it starts at 0 ms with the volume it has there: -0.2 ms at
        // 4 mm³/ms gives 0.8.
        double xFrom = std::max(0.0, stLine.stFit.dDeadTimeMs);
        double yFrom = dSlope * (xFrom - stLine.stFit.dDeadTimeMs);
        double yTo = dSlope * (dWidest - stLine.stFit.dDeadTimeMs);
        // Leaves out a fit that would leave the plot: a dead time at or past the widest pulse, or
        // a line that falls below zero.
        if (xFrom < dWidest && yFrom >= 0 && yTo >= 0)
            s += "<line class=\"fit\" x1=\"" + at(xOf(xFrom)) + "\" y1=\"" + at(yOf(yFrom)) +
                 "\" x2=\"" + at(xOf(dWidest)) + "\" y2=\"" + at(yOf(yTo)) + "\" " +
                 stroke((int)k) + "/>\n";
        // m picks the volume and its width together, so vWidthsMs must hold a width for each
        // volume, in the same order. A negative volume would fall under the axis and is not drawn.
        for (size_t m = 0; m < stLine.vMm3.size(); ++m)
            if (stLine.vMm3[m] >= 0)
                s += marker((int)k, xOf(st.vWidthsMs[m]), yOf(stLine.vMm3[m]), kSweepColours[k]) +
                     "\n";
    }
    s += "</svg>\n";
}

// The lines' names are the header's: the table keeps to one line a row.
void sweepTable(std::string &s, const Texts &t, const JournalSweep &st) {
    s += "<table class=\"grid\">\n<thead><tr><th></th><th>" + esc(t.pszLine) + "</th>";
    for (const char *psz : {t.pszDeadTime, t.pszSlope, "R²", t.pszResidual})
        s += "<th class=\"n\">" + esc(psz) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (size_t k = 0; k < st.vLines.size() && k < 8; ++k) {
        const SweepLine &stLine = st.vLines[k];
        // A sample of the line and marker, made by the same calls with the same k as in the chart,
        // so that the row serves as the chart's legend.
        s += "<tr><td><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6mm\" height=\"3mm\" "
             "viewBox=\"0 0 32 12\"><line x1=\"1\" y1=\"6\" x2=\"31\" y2=\"6\" " +
             stroke((int)k) + "/>" + marker((int)k, 16, 6, kSweepColours[k]) + "</svg></td>";
        s += "<td>" + lineName(stLine.iLine) + "</td>";
        s += "<td class=\"n\">" + figure(t, stLine.stFit.dDeadTimeMs, 3) + "</td><td class=\"n\">" +
             figure(t, stLine.stFit.dSlopeCcMin, 1) + "</td><td class=\"n\">" +
             figure(t, stLine.stFit.dR2, 4) + "</td><td class=\"n\">" +
             figure(t, stLine.stFit.dMaxResidualMm3, 3) + "</td></tr>\n";
    }
    s += "</tbody>\n</table>\n";
}

void sweep(std::string &s, const Texts &t, const JournalSweep &st) {
    std::string sWidths;
    // Separated by semicolons, as the Russian figures hold commas themselves: 2,5; 3.
    for (double d : st.vWidthsMs)
        sWidths += (sWidths.empty() ? "" : "; ") + plain(t, d);
    std::string sConditions = t.pszSweepWidths + sWidths + " " + t.pszMs;
    if (st.stPulses.bKnown) {
        sConditions += ", " + plain(t, st.stPulses.dFreqHz) + " " + t.pszHz;
        // The first line with a known count speaks for the sweep. If none is known, the frequency
        // stands without a count.
        for (int k = 0; k < 8; ++k)
            if (st.stPulses.abGiven[k]) {
                sConditions += ", " + std::to_string(st.stPulses.aullGiven[k]) + t.pszSweepEach;
                break;
            }
    }
    s += "<h2>" + esc(t.pszSweep) + "</h2>\n<p class=\"caption\">" + esc(sConditions) +
         "</p>\n<div class=\"sweep\">\n";
    sweepChart(s, t, st);
    sweepTable(s, t, st);
    s += "</div>\n";
}

void footer(std::string &s, const Texts &t, const Choice &c) {
    // The file and line of the record let a reader of the paper find the journal entry it was made
    // from.
    std::string sText = std::string("nozw 0.5 · ") + t.pszRecord + " " + c.pJob->sFile + ":" +
                        std::to_string(c.pJob->iLine);
    if (c.pBeforeJob != nullptr)
        sText += " · " + std::string(t.pszBefore) + ": " + t.pszRecord + " " + c.pBeforeJob->sFile +
                 ":" + std::to_string(c.pBeforeJob->iLine);
    if (!c.pJob->sSha256.empty())
        sText += std::string(" · ") + t.pszSha + " " + c.pJob->sSha256.substr(0, 16) + "…";
    // The fingerprint comes last, so with very long file names it is the first to be cut.
    s += "<footer>" + esc(shortened(sText, 3 * kTextShown)) + "</footer>\n";
}

std::string page(const Texts &t, const Choice &c) {
    // Worked out once and passed on, so that the header, the table and the chart show the
    // injectors in the same order.
    std::vector<Row> vRows = rowsOf(c);
    std::string sTitle =
        c.pJob->sWorkshop.empty() ? t.pszSheet : c.pJob->sWorkshop + " — " + t.pszSheet;
    std::string s = std::string("<!DOCTYPE html>\n<html lang=\"") + t.pszLang +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    esc(shortened(sTitle, kTextShown)) + "</title>\n<style>\n" + kStyle +
                    "</style>\n</head>\n<body>\n";
    header(s, t, c, vRows);
    // The table and the chart both use pAfter without a test, so they are reached only through
    // this one. A job with a sweep alone goes straight to it.
    if (c.pAfter != nullptr) {
        s += "<h2>" + esc(t.pszFigures) + "</h2>\n";
        figuresTable(s, t, c, vRows);
        barChart(s, t, c, vRows);
    }
    if (c.pSweep != nullptr)
        sweep(s, t, *c.pSweep);
    footer(s, t, c);
    return s + "</body>\n</html>\n";
}

bool sheetAsked(int argc, char *argv[]) {
    // Stops at "--", after which arguments are file names: a file called --sheet does not ask for
    // a sheet.
    for (int k = 1; k < argc && strcmp(argv[k], "--") != 0; ++k)
        if (strcmp(argv[k], "--sheet") == 0 || strncmp(argv[k], "--sheet=", 8) == 0)
            return true;
    return false;
}

} // namespace

void sheetAnswer(int argc, char *argv[]) {
    // A command line without --sheet goes back to the caller before argsOf sees it, which would
    // refuse the options it does not know.
    if (!sheetAsked(argc, argv))
        return;
    const Texts &t = helpInRussian() ? kRussian : kEnglish;
    SheetArgs stArgs = argsOf(argc, argv);
    std::vector<JournalRecord> vRecords;
    std::vector<JournalSkipped> vSkipped;
    std::string sWhy;
    if (!journalRead(stArgs.vFiles, vRecords, vSkipped, sWhy))
        refuse(sWhy);
    // Skipped records are reported and the sheet is still made. The notes go out as errors, apart
    // from the page on standard output.
    for (const JournalSkipped &st : vSkipped)
        if (st.eWhy == SKIP_FIGURES)
            conError(tr("%s:%d: the record's figures do not read, skipped"), st.sFile.c_str(),
                     st.iLine);
        else
            conError(tr("%s:%d: not a journal record, skipped"), st.sFile.c_str(), st.iLine);
    // The job: the one asked for, or of those with figures the last to end (the later read of
    // two that ended together).
    const JournalRecord *pJob = nullptr;
    // The number is a place in vRecords counted from 1, running on over the journals given. The
    // range is checked before the index is made. A job asked for by number need not have ended; it
    // then gets no comparison with an earlier job.
    if (stArgs.llJob > 0) {
        if (stArgs.llJob > (long long)vRecords.size())
            refuse(trf("--job %lld: the journals hold %zu records", stArgs.llJob, vRecords.size()));
        pJob = &vRecords[(size_t)stArgs.llJob - 1];
        if (!hasFigures(*pJob))
            refuse(trf("--job %lld: no measure or sweep in the record at %s:%d", stArgs.llJob,
                       pJob->sFile.c_str(), pJob->iLine));
    } else {
        // A job without an end has no time to compare and is passed over.
        for (const JournalRecord &st : vRecords)
            if (hasFigures(st) && st.bEnd && (pJob == nullptr || st.llEnd >= pJob->llEnd))
                pJob = &st;
        if (pJob == nullptr)
            refuse(tr("no job with a measure or a sweep in the journals: no sheet"));
    }
    // choiceOf keeps pointers into vRecords, so it gets the vector itself and the page is finished
    // while that still stands.
    std::string sPage = page(t, choiceOf(vRecords, *pJob));
    // A failed write is refused with the system's reason, so a page cut short does not end with
    // success.
    if (Result r = writeAll(STDOUT_FILENO, sPage.data(), sPage.size()); !r)
        refuse(trf("the sheet is not written: %s", strerror(r.iErr)));
    exit(0);
}
