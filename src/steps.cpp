// main's own steps: the banner, the intake of the four parameters, the summary, the guard.
#include "steps.h"

#include <cstdlib>

#include "console.h"
#include "help.h"
#include "number.h"
#include "quote.h"
#include "schedule.h"

// The banner, printed on every start before the arguments are looked at.
void banner() {
    conWrite(NOZW_TEXT("Это тестовая версия софта для промывки форсунок.\n"));
    conWrite(NOZW_TEXT("v0.5\n"));
    conWrite(NOZW_TEXT(" \n"));
    conWrite(NOZW_TEXT("Программа работает через LTP1:\n"));
    conWrite(NOZW_TEXT("NozW [маска байт] [частота Hz] [длительность имп ms] [продолж сек]\n"));
    conWrite(NOZW_TEXT("Если продолжительность работы не указана, то работаем 10 секунд.\n\n"));
}

// Steps A, B and C of the intake: the working time, the pulse length, the mask and the frequency,
// each checked as typed; a refusal is said and false returned.
bool intake(int argc, char *argv[], word &wDelay, word &wImpLeng, byte &bInjMask, word &wFreq,
            bool bCommandLine) {
    long long iI;    // the mask as typed, before narrowing
    long long llArg; // an argument as typed: checked before it is narrowed, so no wrap gets in

    // The optional arguments are checked from the last one back, as the operator was told.
    switch (argc) {
    case 5:
        if (!numRead(argv[4], llArg)) {
            conPrintf(NOZW_TEXT("Продолжительность работы \"%s\": нужно целое число секунд.\n"),
                      quoteTyped(argv[4]).c_str());
            return false;
        }
        if (llArg < 0) {
            conWrite(NOZW_TEXT("Внимание: Продолжительность работы не может быть "
                               "отрицательной.\n"));
            return false;
        }
        if (llArg > 18000) {
            conWrite(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 часов.\n"));
            return false;
        }
        wDelay = (word)llArg;
        [[fallthrough]];
    case 4:
        if (!numRead(argv[3], llArg)) {
            conPrintf(NOZW_TEXT("Длительность импульса \"%s\": нужно целое число мсек.\n"),
                      quoteTyped(argv[3]).c_str());
            return false;
        }
        if (llArg < 1 || llArg > 30) {
            conWrite(NOZW_TEXT("Внимание: Не рекомендуется длительность открытия форсунки менее "
                               "1 мсек\nи больше 30 мсек. Cуществует вероятность повредить "
                               "форсунки.\n"));
            return false;
        }
        wImpLeng = (word)llArg;
        [[fallthrough]];
    case 3:
        if (!numRead(argv[1], iI)) {
            conPrintf(NOZW_TEXT("Маска форсунок \"%s\": нужно целое число от 1 до 255.\n"),
                      quoteTyped(argv[1]).c_str());
            return false;
        }
        // 00000101 is no binary mask: as a decimal it would open D0, D2, D5 and D6.
        if (numLeadingZero(argv[1])) {
            conPrintf(NOZW_TEXT("Маска форсунок \"%s\": это десятичное число, не двоичное, и "
                                "без нулей впереди (например 5 = D0 и D2).\n"),
                      quoteTyped(argv[1]).c_str());
            return false;
        }
        if (iI > 255 || iI < 1) {
            conWrite(NOZW_TEXT("Максимальное количество форсунок 8 шт.\nМаска форсунок "
                               "положительное число от 1 до 255\n"));
            return false;
        }
        bInjMask = (byte)iI;
        if (!numRead(argv[2], llArg)) {
            conPrintf(NOZW_TEXT("Частота \"%s\": нужно целое число Hz.\n"),
                      quoteTyped(argv[2]).c_str());
            return false;
        }
        if (llArg < 0) // a sign in front of the frequency is no matter
            llArg = -llArg;
        if (llArg > 65535) {
            conPrintf(NOZW_TEXT("Частота \"%s\": больше 65535 Hz, работа невозможна.\n"),
                      quoteTyped(argv[2]).c_str());
            return false;
        }
        wFreq = (word)llArg;
        if (wFreq > 200 || wFreq < 10)
            conWrite(NOZW_TEXT("Внимание: Не рекомендуется рабочая частота больше 200Hz.\nи "
                               "менее 10Hz. Cуществует вероятность повредить форсунки.\n"
                               "Частота 200Hz эквивалентна 12000 об/мин.\n"));
        break;
    default:
        conWrite(NOZW_TEXT("Неверные параметры: Это тестовая версия блин.\n"));
        if (argc == 1 && bCommandLine) // a newcomer's first try: the original text says no more
            helpHint();
        return false;
    }
    return true;
}

// The two summary lines, with the mask in binary left in chInjMask.
void summary(byte bInjMask, word wImpLeng, word wDelay, word wFreq, char *chInjMask) {
    int iDigits = 0; // the mask in base 2, most significant set bit first
    for (int iBit = 7; iBit >= 0; --iBit)
        if (iDigits > 0 || (bInjMask >> iBit & 1))
            chInjMask[iDigits++] = (char)('0' + (bInjMask >> iBit & 1));
    chInjMask[iDigits] = '\0';

    conPrintf(NOZW_TEXT("Маска: %s:  Импульс: %i мсек   Обработка: %i  сек\n"), chInjMask,
              (int)wImpLeng, (int)wDelay);
    conPrintf(NOZW_TEXT("Частота: %i Hz, = %i об/мин. \n"), (int)wFreq, (int)wFreq * 60);
}

// The duty-cycle guard; a refusal is said and false returned.
bool guard(word wImpLeng, word wFreq) {
    double dPeriodFreq; // the exact period, ms

    // No period at 0 Hz: the guard and the train would both divide by it.
    if (wFreq == 0) {
        conWrite(NOZW_TEXT("Частота 0 Hz: работа невозможна.\n"));
        return false;
    }
    dPeriodFreq = (1.0 / wFreq) * 1000;
    // Judged against the whole-millisecond period the train runs too: against the exact period
    // alone, a train could hold an injector open without a break.
    if (wImpLeng / dPeriodFreq > 0.8 || scheduleDutyAbove80(wImpLeng, wFreq)) {
        conWrite(NOZW_TEXT("Скважность импульса более 80%. Низзя. \n"));
        return false;
    }
    return true;
}
