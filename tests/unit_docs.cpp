// The README in its two languages (README.md, README.en.md) and both manual pages state the same
// limits, statuses and settings, name every field of the record and every example programme, and
// the pages read cleanly at 80 columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "support.h"

namespace {

// Line breaks and indentation do not count: a phrase may be wrapped anywhere.
std::string flat(const std::string &s) {
    return std::regex_replace(s, std::regex(R"(\s+)"), " ");
}

// The text a reader sees, near enough: roff's dash, space and font escapes resolved.
std::string readable(std::string s) {
    s = std::regex_replace(s, std::regex(R"(\\\(en)"), "–");
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex(R"(\\ )"), " ");
    s = std::regex_replace(s, std::regex(R"(\\f[BIRP])"), "");
    return flat(s);
}

struct Doc {
    const char *pszName;
    std::string sText;
};

// The README in one language: README.md in Russian, README.en.md in English.
std::string readmeRussian() {
    return flat(readFile(NOZW_SOURCE_DIR "/README.md"));
}
std::string readmeEnglish() {
    return flat(readFile(NOZW_SOURCE_DIR "/README.en.md"));
}

std::set<std::string> matches(const std::string &s, const std::regex &re) {
    std::set<std::string> set;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        set.insert(it->str());
    return set;
}

} // namespace

TEST(Docs, ReadmeAndManualPagesListTheSameFacts) {
    const Doc aDocs[] = {{"README.md", readmeRussian()},
                         {"README.en.md", readmeEnglish()},
                         {"docs/nozw.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"))},
                         {"docs/nozw.ru.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"))}};
    // The limits of the arguments, the statuses and the settings with their values.
    const char *apszFacts[] = {
        "1–255",          "10–200",         "1–30",     "0–18000",   "800",
        "80 %",           "0x378",          "255",      "NOZW_PORT", "NOZW_CLOCK",
        "parport1",       "/dev/parport1",  "io:0x378", "sim:",      "real",
        "virtual",        "iconv -f CP866", "CR LF",    "lp",        "kill -9",
        "gpio:",          "gpiochip0",      "GPIO17",   "pull-down", "--help",
        "--version",      "65535",          "2>&1",     "--program", "--check",
        "--count",        "--pattern",      "--order",  "--report",  "NOZW_REPORT",
        "NOZW_CONSOLE",   "sequence",       "nozw",     "NOZW_STOP", "NOZW_WATCHDOG",
        "NOZW_RUN",       "NOZW_RUN_LEAD",  "pin15",    "pin17",     "74HC123",
        "50–2000",        "0–10000",        "--match",  "--json",    "--tolerance",
        "NOZW_TOLERANCE", "0.1–50",         "2–100",    "cc_min",    "slope_cc_min",
        "deviation_pct"};
    // A programme's lines and the record's shape.
    const char *apszProgrammeFacts[] = {"NOZW_WORKSHOP",
                                        "NOZW_BENCH",
                                        "pulse=",
                                        "names",
                                        "customer",
                                        "vehicle",
                                        "measure",
                                        "sweep",
                                        "tolerance=",
                                        "measure=",
                                        "0.10–30.00",
                                        "not run",
                                        "SIGTTIN",
                                        "report.schema.json",
                                        "255 10 2 18000",
                                        "dead_time_ms",
                                        "late_us_max_planned"};
    for (const Doc &d : aDocs) {
        ASSERT_FALSE(d.sText.empty()) << d.pszName;
        for (const char *pszFact : apszFacts)
            EXPECT_NE(d.sText.find(pszFact), std::string::npos)
                << d.pszName << " lacks " << pszFact;
        for (const char *pszFact : apszProgrammeFacts)
            EXPECT_NE(d.sText.find(pszFact), std::string::npos)
                << d.pszName << " lacks " << pszFact;
    }
}

// Every case of the exit status, in each language's README part and manual page alike.
TEST(Docs, EveryExitStatusIsListedInBothLanguages) {
    const std::string sReadmeEnglish = readmeEnglish();
    const std::string sReadmeRussian = readmeRussian();
    const std::string sEnglish = readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"));
    const std::string sRussian = readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"));
    const char *apszEnglish[] = {"a completed run",
                                 "a wrong argument count",
                                 "not a whole number",
                                 "out of range",
                                 "a frequency of 0",
                                 "a refused setting",
                                 "standard output closed or not writable",
                                 "before any pulse",
                                 "is busy or cannot be written",
                                 "cannot be started or is lost",
                                 "ends nozw by that same signal",
                                 "128 + its number",
                                 "the stop input",
                                 "the end of standard input",
                                 "an empty answer"};
    const char *apszRussian[] = {"работа закончена",
                                 "неверное число аргументов",
                                 "не целое число",
                                 "вне пределов",
                                 "частота 0",
                                 "недопустимая настройка",
                                 "стандартный вывод закрыт или не пишется",
                                 "первого",
                                 "занят или не пишется",
                                 "не запускается или погиб",
                                 "этим же",
                                 "128 + его номер",
                                 "кнопка остановки",
                                 "конец стандартного ввода",
                                 "пустой ответ"};
    for (const char *psz : apszEnglish) {
        EXPECT_NE(sReadmeEnglish.find(psz), std::string::npos) << "README.en.md lacks " << psz;
        EXPECT_NE(sEnglish.find(psz), std::string::npos) << "docs/nozw.1 lacks " << psz;
    }
    for (const char *psz : apszRussian) {
        EXPECT_NE(sReadmeRussian.find(psz), std::string::npos) << "README.md lacks " << psz;
        EXPECT_NE(sRussian.find(psz), std::string::npos) << "docs/nozw.ru.1 lacks " << psz;
    }
}

// What one language's README names, the other's names too: every setting, signal, status
// number and command an operator types.
TEST(Docs, TheReadmesTwoLanguagesNameTheSameSettingsAndStatuses) {
    const std::string sRussian = readmeRussian();
    const std::string sEnglish = readmeEnglish();
    ASSERT_FALSE(sRussian.empty());
    ASSERT_FALSE(sEnglish.empty());
    const std::regex reNames(
        R"(NOZW_[A-Z]+|SIG[A-Z]+|\b(?:1[23][0-9]|255)\b|--[a-z]+|\bparport[0-9]\b|)"
        R"(\b(?:io|sim|gpio):|\b(?:real|virtual)\b|/dev/[a-z_*]+|/etc/[^ `]+|)"
        R"(\b(?:modprobe|usermod|setcap|journalctl|iconv|udevadm|gpioinfo|killall|pkill|docker)\b)");
    EXPECT_EQ(matches(sRussian, reNames), matches(sEnglish, reNames));
}

namespace {

// What a record may hold, as its schema names it: every property's name, and every word a
// property may take (an enum's, a step kind's), but for those of the schema's conditions.
void schemaWords(const nlohmann::json &j, std::set<std::string> &set) {
    if (j.is_array()) {
        for (const nlohmann::json &jItem : j)
            schemaWords(jItem, set);
        return;
    }
    if (!j.is_object())
        return;
    for (const auto &[sKey, jValue] : j.items()) {
        if (sKey == "if")
            continue;
        if (sKey == "properties")
            for (const auto &[sName, jProperty] : jValue.items())
                set.insert(sName);
        if (sKey == "enum")
            for (const nlohmann::json &jWord : jValue)
                if (jWord.is_string())
                    set.insert(jWord.get<std::string>());
        if (sKey == "const" && jValue.is_string())
            set.insert(jValue.get<std::string>());
        schemaWords(jValue, set);
    }
}

} // namespace

// Every field of the record and every word its fields take, as the schema has them, in both
// READMEs (as code) and both manual pages: a field added to the record is a field documented.
TEST(Docs, EveryFieldOfTheRecordsSchemaIsDocumented) {
    std::set<std::string> setWords;
    schemaWords(nlohmann::json::parse(readFile(NOZW_SOURCE_DIR "/docs/report.schema.json")),
                setWords);
    ASSERT_GT(setWords.size(), 60u) << "the schema's fields were not found";
    for (const char *psz : {"late_us_max_planned", "cut_pulses", "dead_time_ms", "sweep"})
        EXPECT_EQ(setWords.count(psz), 1u) << psz;
    const Doc aReadmes[] = {{"README.md", readmeRussian()}, {"README.en.md", readmeEnglish()}};
    for (const Doc &d : aReadmes)
        for (const std::string &s : setWords)
            EXPECT_TRUE(d.sText.find("`" + s + "`") != std::string::npos ||
                        d.sText.find("\"" + s + "\"") != std::string::npos)
                << d.pszName << " lacks the record's " << s;
    const Doc aPages[] = {
        {"docs/nozw.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"))},
        {"docs/nozw.ru.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"))}};
    for (const Doc &d : aPages) {
        // Whole words: "r2" in "r2," but not in "nozw.r2x".
        std::set<std::string> setPage = matches(d.sText, std::regex("[A-Za-z0-9_]+"));
        for (const std::string &s : setWords)
            EXPECT_TRUE(setPage.count(s) == 1 ||
                        (s.find(' ') != std::string::npos && d.sText.find(s) != std::string::npos))
                << d.pszName << " lacks the record's " << s;
    }
}

// Every example programme runs by itself, is installed, named in both READMEs and both manual
// pages, and run by the end-to-end test of the examples.
TEST(Docs, EveryExampleIsInstalledNamedAndRun) {
    const std::string sInstall = flat(readFile(NOZW_SOURCE_DIR "/CMakeLists.txt"));
    const std::string sTest = readFile(NOZW_SOURCE_DIR "/tests/e2e_programme.cpp");
    const Doc aDocs[] = {{"README.md", readmeRussian()},
                         {"README.en.md", readmeEnglish()},
                         {"docs/nozw.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"))},
                         {"docs/nozw.ru.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"))}};
    size_t nExamples = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(NOZW_SOURCE_DIR "/docs/examples")) {
        std::string sName = entry.path().filename().string();
        if (entry.path().extension() != ".nozw")
            continue;
        ++nExamples;
        EXPECT_TRUE(readFile(entry.path().string()).starts_with("#!/usr/bin/nozw --program\n"))
            << sName << ": its first line";
        EXPECT_NE(sInstall.find("docs/examples/" + sName), std::string::npos)
            << sName << " is not installed";
        EXPECT_NE(sTest.find("\"" + sName + "\""), std::string::npos) << sName << " is not run";
        for (const Doc &d : aDocs)
            EXPECT_NE(d.sText.find(sName), std::string::npos) << d.pszName << " lacks " << sName;
    }
    EXPECT_EQ(nExamples, 6u);
}

// Each README opens with the same two commands, the dry run and the tests, and links the other.
TEST(Docs, BothReadmesOpenWithTheSameCommandsAndLinkEachOther) {
    const std::pair<const char *, const char *> aReadmes[] = {{"/README.md", "](README.en.md)"},
                                                              {"/README.en.md", "](README.md)"}};
    for (const auto &[pszName, pszLink] : aReadmes) {
        std::string s = readFile(std::string(NOZW_SOURCE_DIR) + pszName);
        size_t nStart = s.find("```sh\n");
        ASSERT_NE(nStart, std::string::npos) << pszName;
        std::istringstream ss(s.substr(nStart + 6, s.find("```", nStart + 6) - nStart - 6));
        std::vector<std::string> vCommands;
        for (std::string sLine; std::getline(ss, sLine);)
            vCommands.push_back(sLine.substr(0, sLine.find_first_of(" #")));
        EXPECT_EQ(vCommands, (std::vector<std::string>{"scripts/dry-run", "scripts/test"}))
            << pszName;
        EXPECT_LT(nStart, s.find("\n## ")) << pszName << ": the commands come first";
        EXPECT_NE(s.find(pszLink), std::string::npos) << pszName << " lacks the link " << pszLink;
    }
}

// groff's own warnings at 80 columns, as man shows the pages on a terminal that wide; the
// English page also as man sets it under LANG=C, in ASCII, where a glyph it lacks (a micro
// sign, say) is a warning here and a placeholder such as <micro> on the reader's screen.
TEST(Docs, ManualPagesFormatWithoutWarnings) {
    const std::pair<const char *, const char *> aPages[] = {
        {"/docs/nozw.1", "utf8"}, {"/docs/nozw.1", "ascii"}, {"/docs/nozw.ru.1", "utf8"}};
    for (const auto &[pszPage, pszDevice] : aPages) {
        int iStatus = -1;
        std::string sOut =
            shellOutput(std::string("groff -k -man -T") + pszDevice +
                            " -ww -rLL=80n -rLT=80n -z '" + NOZW_SOURCE_DIR + pszPage + "' 2>&1",
                        iStatus);
        EXPECT_EQ(iStatus, 0) << pszPage << " " << pszDevice;
        EXPECT_EQ(sOut, "") << pszPage << " " << pszDevice;
    }
}

// The English page has no Cyrillic, so that it reads under LANG=C, where troff cannot set it.
TEST(Docs, TheEnglishPageIsInLatinLettersAlone) {
    std::string s = readFile(NOZW_SOURCE_DIR "/docs/nozw.1");
    for (size_t k = 0; k + 1 < s.size(); ++k)
        EXPECT_FALSE((unsigned char)s[k] == 0xD0 || (unsigned char)s[k] == 0xD1)
            << "Cyrillic at byte " << k << ": " << s.substr(k > 30 ? k - 30 : 0, 60);
}
