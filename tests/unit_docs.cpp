// The README and both manual pages state the same limits, statuses and settings.
#include <gtest/gtest.h>

#include <regex>

#include "support.h"

namespace {

// The text a reader sees, near enough: roff's dash, space and font escapes resolved.
std::string readable(std::string s) {
    s = std::regex_replace(s, std::regex(R"(\\\(en)"), "–");
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex(R"(\\ )"), " ");
    return std::regex_replace(s, std::regex(R"(\\f[BIRP])"), "");
}

struct Doc {
    const char *pszName;
    std::string sText;
};

} // namespace

TEST(Docs, ReadmeAndManualPagesListTheSameFacts) {
    const Doc aDocs[] = {{"README.md", readFile(NOZW_SOURCE_DIR "/README.md")},
                         {"docs/nozw.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"))},
                         {"docs/nozw.ru.1", readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"))}};
    // The limits of the arguments, the statuses and the settings with their values.
    const char *apszFacts[] = {"1–255",    "10–200",         "1–30",     "0–18000",   "800",
                               "80 %",     "0x378",          "255",      "NOZW_PORT", "NOZW_CLOCK",
                               "parport1", "/dev/parport1",  "io:0x378", "sim:",      "real",
                               "virtual",  "iconv -f CP866", "CR LF",    "lp",        "kill -9",
                               "gpio:",    "gpiochip0",      "GPIO17",   "pull-down"};
    for (const Doc &d : aDocs) {
        ASSERT_FALSE(d.sText.empty()) << d.pszName;
        for (const char *pszFact : apszFacts)
            EXPECT_NE(d.sText.find(pszFact), std::string::npos)
                << d.pszName << " lacks " << pszFact;
    }
}

// Every case of the exit status, in each language's README part and manual page alike.
TEST(Docs, EveryExitStatusIsListedInBothLanguages) {
    const std::string sReadme = readFile(NOZW_SOURCE_DIR "/README.md");
    const std::string sEnglish = readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.1"));
    const std::string sRussian = readable(readFile(NOZW_SOURCE_DIR "/docs/nozw.ru.1"));
    const char *apszEnglish[] = {"a completed run",
                                 "a wrong argument count",
                                 "out of range",
                                 "a frequency of 0",
                                 "a refused setting",
                                 "standard output closed or not writable",
                                 "before any pulse",
                                 "is busy or cannot be written",
                                 "cannot be started or is lost",
                                 "ends nozw by that same signal",
                                 "128 + its number"};
    const char *apszRussian[] = {"работа закончена",
                                 "неверное число аргументов",
                                 "вне пределов",
                                 "частота 0",
                                 "недопустимая настройка",
                                 "стандартный вывод закрыт или не пишется",
                                 "первого",
                                 "занят или не пишется",
                                 "не запускается или погиб",
                                 "этим же",
                                 "128 + его номер"};
    for (const char *psz : apszEnglish) {
        EXPECT_NE(sReadme.find(psz), std::string::npos) << "README.md lacks " << psz;
        EXPECT_NE(sEnglish.find(psz), std::string::npos) << "docs/nozw.1 lacks " << psz;
    }
    for (const char *psz : apszRussian) {
        EXPECT_NE(sReadme.find(psz), std::string::npos) << "README.md lacks " << psz;
        EXPECT_NE(sRussian.find(psz), std::string::npos) << "docs/nozw.ru.1 lacks " << psz;
    }
}
