// nozw: flushes fuel injectors wired to the data lines of the PC parallel port.
#include <cstdlib>

#include "cleaning.h"
#include "console.h"
#include "help.h"
#include "match.h"
#include "runner.h"
#include "sheet.h"
#include "steps.h"
#include "train.h"

int main(int argc, char *argv[]) {
    word wDelay;        // working time, s
    word wImpLeng;      // pulse length, ms
    byte bInjMask = 0;  // bit k: the injector on data line Dk
    word wFreq = 0;     // pulse frequency, Hz
    char chInjMask[10]; // the mask in binary

    wDelay = 10;
    wImpLeng = 2;
    wLptPort = 0x378;

    conInit();
    // Asked for on their own, the help and the version are answers, not runs; so is a match.
    if (helpAnswered(argc, argv))
        return 0;
    if (matchWanted(argc, argv))
        return matchRun(argc, argv);
    sheetAnswer(argc, argv); // --sheet: a job's page from the journals, and nozw ends there
    // Options (a programme, a count, a pattern, a report) are a run of nozw's around the program's.
    if (runnerWanted(argc, argv))
        return runnerRun(argc, argv);
    banner();
    if (!intake(argc, argv, wDelay, wImpLeng, bInjMask, wFreq))
        exit(-1);
    summary(bInjMask, wImpLeng, wDelay, wFreq, chInjMask);
    if (!guard(wImpLeng, wFreq))
        exit(-1);

    if (!trainOpen(wLptPort, bInjMask, chInjMask, wFreq, wImpLeng, wDelay))
        exit(-1);
    cleaning(bInjMask, wFreq, wImpLeng, wDelay);
    if (!trainClose())
        exit(-1);

    conWrite(NOZW_TEXT("Обработка закончена. \n"));
    return 0;
}
