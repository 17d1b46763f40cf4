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
                               "virtual",  "iconv -f CP866", "CR LF",    "lp",        "kill -9"};
    for (const Doc &d : aDocs) {
        ASSERT_FALSE(d.sText.empty()) << d.pszName;
        for (const char *pszFact : apszFacts)
            EXPECT_NE(d.sText.find(pszFact), std::string::npos)
                << d.pszName << " lacks " << pszFact;
    }
}
