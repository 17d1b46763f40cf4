// Arbitrary argument vectors through main's intake, checks and summary, compared with a plain
// model of the rules. The console and the port are replaced here: the text is collected, and
// reaching the port ends the run, as a refusal ends it, through exit.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cleaning.h"
#include "console.h"
#include "fuzzconsole.h"
#include "quote.h"
#include "train.h"

int nozwMain(int argc, char *argv[]);

word wLptPort;

namespace {

bool bPortReached = false;
bool bInMain = false;
std::jmp_buf jbExit;

// The model's own reading of a number: the whole text must be blanks, a sign, digits; the value
// is kept exactly while it is small, and only its being large matters past that.
bool modelNumber(const std::string &s, long long &llValue) {
    size_t k = 0;
    while (k < s.size() && std::strchr(" \t\n\v\f\r", s[k]) != nullptr && s[k] != '\0')
        ++k;
    bool bMinus = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-'))
        bMinus = s[k++] == '-';
    size_t nDigits = 0;
    long long ll = 0;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k, ++nDigits)
        ll = std::min(ll * 10 + (s[k] - '0'), 100000000LL);
    if (nDigits == 0 || k != s.size())
        return false;
    llValue = bMinus ? -ll : ll;
    return true;
}

std::string cp866(const Text &t) {
    return t.pszCp866;
}

// What the program must print, and whether it may reach the port.
std::string model(const std::vector<std::string> &vArgs, bool &bPort) {
    bPort = false;
    if (vArgs.size() == 1 && (vArgs[0] == "--help" || vArgs[0] == "-h"))
        return "help";
    if (vArgs.size() == 1 && vArgs[0] == "--version")
        return "nozw 0.5\n";
    std::string s = cp866(NOZW_TEXT("Это тестовая версия софта для промывки форсунок.\n")) +
                    "v0.5\n \n" + cp866(NOZW_TEXT("Программа работает через LTP1:\n")) +
                    cp866(NOZW_TEXT("NozW [маска байт] [частота Hz] [длительность имп ms] "
                                    "[продолж сек]\n")) +
                    cp866(NOZW_TEXT("Если продолжительность работы не указана, то работаем 10 "
                                    "секунд.\n\n"));
    size_t nArgs = vArgs.size();
    if (nArgs < 2 || nArgs > 4)
        return s + cp866(NOZW_TEXT("Неверные параметры: Это тестовая версия блин.\n"));
    long long llTime = 10, llLength = 2, llMask = 0, llFreq = 0;
    if (nArgs == 4) {
        if (!modelNumber(vArgs[3], llTime))
            return s + cp866(NOZW_TEXT("Продолжительность работы \"")) +
                   quoteTyped(vArgs[3].c_str()) +
                   cp866(NOZW_TEXT("\": нужно целое число секунд.\n"));
        if (llTime < 0)
            return s + cp866(NOZW_TEXT("Внимание: Продолжительность работы не может быть "
                                       "отрицательной.\n"));
        if (llTime > 18000)
            return s + cp866(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 "
                                       "часов.\n"));
    }
    if (nArgs >= 3) {
        if (!modelNumber(vArgs[2], llLength))
            return s + cp866(NOZW_TEXT("Длительность импульса \"")) + quoteTyped(vArgs[2].c_str()) +
                   cp866(NOZW_TEXT("\": нужно целое число мсек.\n"));
        if (llLength < 1 || llLength > 30)
            return s + cp866(NOZW_TEXT("Внимание: Не рекомендуется длительность открытия "
                                       "форсунки менее 1 мсек\nи больше 30 мсек. Cуществует "
                                       "вероятность повредить форсунки.\n"));
    }
    if (!modelNumber(vArgs[0], llMask))
        return s + cp866(NOZW_TEXT("Маска форсунок \"")) + quoteTyped(vArgs[0].c_str()) +
               cp866(NOZW_TEXT("\": нужно целое число от 1 до 255.\n"));
    size_t nZero = vArgs[0].find_first_not_of(" \t\n\v\f\r+-");
    if (vArgs[0].size() > nZero + 1 && vArgs[0][nZero] == '0')
        return s + cp866(NOZW_TEXT("Маска форсунок \"")) + quoteTyped(vArgs[0].c_str()) +
               cp866(NOZW_TEXT("\": это десятичное число, не двоичное, и без нулей впереди "
                               "(например 5 = D0 и D2).\n"));
    if (llMask < 1 || llMask > 255)
        return s + cp866(NOZW_TEXT("Максимальное количество форсунок 8 шт.\nМаска форсунок "
                                   "положительное число от 1 до 255\n"));
    if (!modelNumber(vArgs[1], llFreq))
        return s + cp866(NOZW_TEXT("Частота \"")) + quoteTyped(vArgs[1].c_str()) +
               cp866(NOZW_TEXT("\": нужно целое число Hz.\n"));
    unsigned uFreq = (unsigned)std::min(llFreq < 0 ? -llFreq : llFreq, 65536LL);
    if (uFreq > 65535)
        return s + cp866(NOZW_TEXT("Частота \"")) + quoteTyped(vArgs[1].c_str()) +
               cp866(NOZW_TEXT("\": больше 65535 Hz, работа невозможна.\n"));
    unsigned uTime = (unsigned)llTime, uLength = (unsigned)llLength;
    int iMask = (int)llMask;
    if (uFreq < 10 || uFreq > 200)
        s += cp866(NOZW_TEXT("Внимание: Не рекомендуется рабочая частота больше 200Hz.\nи менее "
                             "10Hz. Cуществует вероятность повредить форсунки.\nЧастота 200Hz "
                             "эквивалентна 12000 об/мин.\n"));
    std::string sMask;
    for (int m = iMask; m > 0; m /= 2)
        sMask.insert(sMask.begin(), (char)('0' + m % 2));
    s += cp866(NOZW_TEXT("Маска: ")) + sMask + cp866(NOZW_TEXT(":  Импульс: ")) +
         std::to_string(uLength) + cp866(NOZW_TEXT(" мсек   Обработка: ")) + std::to_string(uTime) +
         cp866(NOZW_TEXT("  сек\nЧастота: ")) + std::to_string(uFreq) +
         " Hz, = " + std::to_string(uFreq * 60) + cp866(NOZW_TEXT(" об/мин. \n"));
    if (uFreq == 0)
        return s + cp866(NOZW_TEXT("Частота 0 Hz: работа невозможна.\n"));
    // The integer form of the 80 % rule, and the same rule for the whole-millisecond period:
    // the pause must be a quarter of the pulse at least.
    unsigned uPeriod = 1000 / uFreq;
    if (uLength * uFreq > 800 || uPeriod < uLength || (uPeriod - uLength) * 4 < uLength)
        return s + cp866(NOZW_TEXT("Скважность импульса более 80%. Низзя. \n"));
    bPort = true;
    return s;
}

} // namespace

// Options are the runner's: none here, the intake is main's own.
bool runnerWanted(int, char **) {
    return false;
}

bool matchWanted(int, char **) {
    return false;
}

int matchRun(int, char **) {
    abort();
}

int runnerRun(int, char **) {
    abort();
}

// A sheet is an answer of its own, made from journals, not from the intake.
void sheetAnswer(int, char **) {}

bool trainOpen(word, byte, const char *, word, word, word) {
    bPortReached = true;
    return false;
}

int cleaning(byte, word, word, word) {
    abort(); // main ends at the port
}

bool trainClose() {
    abort();
}

extern "C" [[noreturn]] void __real_exit(int iStatus);

// Linked with --wrap=exit: main's exit comes back to the harness.
extern "C" [[noreturn]] void __wrap_exit(int iStatus) {
    if (bInMain)
        std::longjmp(jbExit, iStatus == -1 ? 1 : 2);
    __real_exit(iStatus);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *pData, size_t nSize) {
    // The input is up to six arguments separated by zero bytes.
    std::vector<std::string> vArgs(1);
    for (size_t k = 0; k < nSize && vArgs.size() <= 6; ++k) {
        if (pData[k] == 0)
            vArgs.emplace_back();
        else
            vArgs.back() += (char)pData[k];
    }
    if (nSize == 0)
        vArgs.clear();
    std::vector<char *> vArgv = {const_cast<char *>("nozw")};
    for (auto &s : vArgs)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);

    sFuzzOut.clear();
    bPortReached = false;
    bInMain = true;
    int iJump = setjmp(jbExit);
    if (iJump == 0)
        iJump = nozwMain((int)vArgv.size() - 1, vArgv.data()) == 0 ? 0 : 3;
    bInMain = false;

    // The help and the version return 0; the help's words are the end-to-end tests' to check.
    bool bModelPort = false;
    std::string sExpected = model(vArgs, bModelPort);
    bool bAnswer = sExpected == "help" || sExpected == "nozw 0.5\n";
    if (sExpected == "help")
        sExpected = sFuzzOut.empty() ? "some help" : sFuzzOut;
    if (iJump != (bAnswer ? 0 : 1) || sFuzzOut != sExpected || bPortReached != bModelPort) {
        fprintf(stderr, "mismatch: exit %d, port %d (model %d)\nprinted: %s\nmodel:   %s\n", iJump,
                bPortReached, bModelPort, sFuzzOut.c_str(), sExpected.c_str());
        abort();
    }
    return 0;
}
