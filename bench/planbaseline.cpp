// The baseline for --check's speed: a plain C program that reads a programme, parses each step
// and prints the same plan, byte for byte, as nozw --check does off a terminal (CP866, CR LF),
// through stdio. It checks only what it needs to parse; a line it cannot parse ends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cp866.h"

namespace {

// The text goes in as a template argument, so it must be a constant expression and its conversion
// costs nothing while the plan is printed.
#define CP866(s) (::pszCp866Of<::Cp866Text(s)>)

char achFile[1 << 20];

[[noreturn]] void fail(int iLine) {
    fprintf(stderr, "planbaseline: line %d not understood\n", iLine);
    exit(2);
}

// Takes a whole word as decimal or ends the program: "12" passes, "12x" does not. The test for an
// empty word is needed because strtol stops at its terminator, which would let "count=" through as
// 0.
long number(const char *psz, int iLine) {
    char *pEnd = nullptr;
    long l = strtol(psz, &pEnd, 10);
    if (*psz == '\0' || *pEnd != '\0')
        fail(iLine);
    return l;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: planbaseline PROGRAMME\n");
        return 2;
    }
    FILE *pIn = fopen(argv[1], "rb");
    if (pIn == nullptr)
        return 1;
    // One byte is held back so that the terminator has room even when the buffer fills. An empty
    // file becomes an empty string and gives a plan of no steps.
    size_t nFile = fread(achFile, 1, sizeof achFile - 1, pIn);
    fclose(pIn);
    achFile[nFile] = '\0';

    // First the steps, counted: the plan's first line has their number.
    struct Step {
        int iLine, iKind; // 0 pulses, 1 pause, 2 wait
        long lMask, lFreq, lLength, lWorking, lCount, lPause;
        int iPattern; // 0 together, 1 sequence, 2 each
        char achOrder[32];
        const char *pszText;
    };
    // Static, since ten thousand steps would be about a megabyte on the stack.
    static Step aSteps[10000];
    size_t nSteps = 0;
    char *p = achFile;
    for (int iLine = 1; *p != '\0'; ++iLine) {
        char *pEnd = strchr(p, '\n');
        if (pEnd != nullptr)
            *pEnd = '\0';
        char *pLine = p;
        // A last line without a newline leaves p on the terminator, which ends the loop.
        p = pEnd != nullptr ? pEnd + 1 : p + strlen(p);
        size_t n = strlen(pLine);
        if (n > 0 && pLine[n - 1] == '\r')
            pLine[--n] = '\0';
        // A # inside a word, as in "a#b", is kept. This must run before strtok, which overwrites
        // the blanks looked at here.
        for (size_t k = 0; k < n; ++k)
            if (pLine[k] == '#' && (k == 0 || pLine[k - 1] == ' ' || pLine[k - 1] == '\t')) {
                pLine[k] = '\0';
                break;
            }
        char *apszWords[16];
        int nWords = 0;
        // The words are cut in place and point into achFile, so pszText still holds when the plan
        // is printed.
        for (char *pWord = strtok(pLine, " \t"); pWord != nullptr && nWords < 16;
             pWord = strtok(nullptr, " \t"))
            apszWords[nWords++] = pWord;
        if (nWords == 0)
            continue;
        if (nSteps == 10000)
            fail(iLine);
        Step &st = aSteps[nSteps++];
        // Zero is the default throughout: pulses, together, and a count of 0 for a step that runs
        // by time.
        memset(&st, 0, sizeof st);
        st.iLine = iLine;
        if (strcmp(apszWords[0], "pause") == 0) {
            st.iKind = 1;
            if (nWords != 2)
                fail(iLine);
            st.lPause = number(apszWords[1], iLine);
            continue;
        }
        if (strcmp(apszWords[0], "wait") == 0) {
            st.iKind = 2;
            st.pszText = nWords > 1 ? apszWords[1] : "";
            continue;
        }
        int k = 0;
        // Mask and frequency have no usable default: left at 0, they fail the range check below.
        // "5 100" alone means 2 ms pulses for 10 s.
        long alArgs[4] = {0, 0, 2, 10};
        for (; k < nWords && k < 4 && strchr(apszWords[k], '=') == nullptr; ++k)
            alArgs[k] = number(apszWords[k], iLine);
        st.lMask = alArgs[0];
        st.lFreq = alArgs[1];
        st.lLength = alArgs[2];
        st.lWorking = alArgs[3];
        // The default order is the mask's bits upwards: 13 gives "0,2,3". It is written before the
        // options are read so that order= can replace it.
        for (int m = 0, nOrder = 0; m < 8; ++m)
            if (st.lMask >> m & 1) {
                nOrder += snprintf(st.achOrder + nOrder, sizeof st.achOrder - (size_t)nOrder,
                                   nOrder > 0 ? ",%d" : "%d", m);
            }
        for (; k < nWords; ++k) {
            if (strncmp(apszWords[k], "count=", 6) == 0)
                st.lCount = number(apszWords[k] + 6, iLine);
            else if (strcmp(apszWords[k], "pattern=sequence") == 0)
                st.iPattern = 1;
            else if (strcmp(apszWords[k], "pattern=each") == 0)
                st.iPattern = 2;
            else if (strncmp(apszWords[k], "order=", 6) == 0)
                snprintf(st.achOrder, sizeof st.achOrder, "%s", apszWords[k] + 6);
            else if (strcmp(apszWords[k], "pattern=together") != 0)
                fail(iLine);
        }
        // The frequency must be at least 1 because the plan divides by it.
        if (st.lMask < 1 || st.lMask > 255 || st.lFreq < 1 || st.lLength < 1)
            fail(iLine);
    }

    // Then the plan.
    printf(CP866("Программа %s: шагов %zu\r\n"), argv[1], nSteps);
    unsigned long long aullPulses[8] = {};
    long long llTotalNs = 0;
    for (size_t k = 0; k < nSteps; ++k) {
        const Step &st = aSteps[k];
        printf(CP866("Шаг %zu, строка %d: "), k + 1, st.iLine);
        if (st.iKind == 1) {
            llTotalNs += st.lPause * 1000000000LL;
            printf(CP866("пауза %ld сек\r\n"), st.lPause);
            continue;
        }
        if (st.iKind == 2) {
            printf(CP866("ждать Enter: %s\r\n"), st.pszText);
            continue;
        }
        // A count overrides the working time; without one, 10 s at 300 Hz make 3000 pulses, and
        // each injector in the mask gets them all.
        unsigned long long ullPulses = st.lCount > 0 ? (unsigned long long)st.lCount
                                                     : (unsigned long long)(st.lWorking * st.lFreq);
        int nInjectors = __builtin_popcountl((unsigned long)st.lMask);
        for (int m = 0; m < 8; ++m)
            if (st.lMask >> m & 1)
                aullPulses[m] += ullPulses;
        // The period is cut to whole milliseconds, as in the pulse train: 300 Hz gives 3 ms, so
        // 3000 pulses last 9 s. Only "each" multiplies this by the number of injectors.
        long long llSpan = (long long)ullPulses * (1000 / st.lFreq) * 1000000LL *
                           (st.iPattern == 2 ? nInjectors : 1);
        llTotalNs += llSpan;
        char achMask[9];
        int nMask = 0;
        // Binary without leading zeros: 13 prints as 1101.
        for (int m = 7; m >= 0; --m)
            if (nMask > 0 || (st.lMask >> m & 1))
                achMask[nMask++] = (char)('0' + (st.lMask >> m & 1));
        achMask[nMask] = '\0';
        const char *pszPattern = st.iPattern == 1   ? "sequence"
                                 : st.iPattern == 2 ? "each"
                                                    : "together";
        printf(CP866("маска %s, %ld Hz, импульс %ld мсек, %s, %s%s%s: %llu импульсов %s, %lld "
                     "сек\r\n"),
               achMask, st.lFreq, st.lLength, st.lCount > 0 ? CP866("счётом") : CP866("по времени"),
               pszPattern, st.iPattern == 0 ? "" : " ", st.iPattern == 0 ? "" : st.achOrder,
               ullPulses, nInjectors > 1 ? CP866("каждой") : "", (llSpan + 999999999) / 1000000000);
    }
    // Rounded up once, from the exact sum: two steps of 1.5 s show 2 each but total 3.
    long long llS = (llTotalNs + 999999999) / 1000000000;
    printf(CP866("Всего: %lld:%02lld:%02lld без ожиданий Enter\r\n"), llS / 3600, llS / 60 % 60,
           llS % 60);
    fputs(CP866("Импульсов: "), stdout);
    bool bAny = false;
    for (int m = 0; m < 8; ++m)
        if (aullPulses[m] > 0) {
            printf("%sD%d %llu", bAny ? ", " : "", m, aullPulses[m]);
            bAny = true;
        }
    printf("%s\r\n", bAny ? "" : CP866("нет"));
    // Output is buffered, so a failed write may only show when the stream is closed.
    return fclose(stdout) == 0 ? 0 : 1;
}
