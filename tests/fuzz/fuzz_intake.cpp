// Arbitrary argument vectors through main's intake, checks and summary, compared with a plain
// model of the rules. The console and the port are replaced here: the text is collected, and
// reaching the port ends the run, as a refusal ends it, through exit.
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "nozwash.h"
#include "train.h"

int nozwMain(int argc, char *argv[]);

word wLptPort;

namespace {

std::string sOut;
bool bPortReached = false;
bool bInMain = false;
std::jmp_buf jbExit;

// The model's own reading of a number: digits taken one at a time, reduced mod 2^32 as they
// come, then narrowed to 16 bits.
std::uint32_t modelNumber(const std::string &s) {
    size_t k = 0;
    while (k < s.size() && std::strchr(" \t\n\v\f\r", s[k]) != nullptr && s[k] != '\0')
        ++k;
    bool bMinus = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-'))
        bMinus = s[k++] == '-';
    std::uint64_t u = 0;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k)
        u = (u * 10 + (std::uint64_t)(s[k] - '0')) % 4294967296ULL;
    return bMinus ? (std::uint32_t)((4294967296ULL - u) % 4294967296ULL) : (std::uint32_t)u;
}

unsigned low16(std::uint32_t u) {
    return u & 0xFFFF;
}

int low16Signed(std::uint32_t u) {
    unsigned w = u & 0xFFFF;
    return w >= 0x8000 ? (int)w - 0x10000 : (int)w;
}

std::string cp866(const Text &t) {
    return t.pszCp866;
}

// What the program must print, and whether it may reach the port.
std::string model(const std::vector<std::string> &vArgs, bool &bPort) {
    bPort = false;
    std::string s = cp866(NOZW_TEXT("Это тестовая версия софта для промывки форсунок.\n")) +
                    "v0.5\n \n" + cp866(NOZW_TEXT("Программа работает через LTP1:\n")) +
                    cp866(NOZW_TEXT("NozW [маска байт] [частота Hz] [длительность имп ms] "
                                    "[продолж сек]\n")) +
                    cp866(NOZW_TEXT("Если продолжительность работы не указана, то работаем 10 "
                                    "секунд.\n\n"));
    size_t nArgs = vArgs.size();
    if (nArgs < 2 || nArgs > 4)
        return s + cp866(NOZW_TEXT("Неверные параметры: Это тестовая версия блин.\n"));
    unsigned uTime = 10, uLength = 2;
    if (nArgs == 4) {
        uTime = low16(modelNumber(vArgs[3]));
        if (uTime > 18000)
            return s + cp866(NOZW_TEXT("Внимание: Не допускается непрерывная работа более 5 "
                                       "часов.\n"));
    }
    if (nArgs >= 3) {
        uLength = low16(modelNumber(vArgs[2]));
        if (uLength == 0 || uLength > 30)
            return s + cp866(NOZW_TEXT("Внимание: Не рекомендуется длительность открытия "
                                       "форсунки менее 1 мсек\nи больше 30 мсек. Cуществует "
                                       "вероятность повредить форсунки.\n"));
    }
    int iMask = low16Signed(modelNumber(vArgs[0]));
    if (iMask < 1 || iMask > 255)
        return s + cp866(NOZW_TEXT("Максимальное количество форсунок 8 шт.\nМаска форсунок "
                                   "положительное число от 1 до 255\n"));
    int iFreq = low16Signed(modelNumber(vArgs[1]));
    unsigned uFreq = (unsigned)(iFreq < 0 ? -iFreq : iFreq);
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
    if (uLength * uFreq > 800) // the integer form of the 80 % rule
        return s + cp866(NOZW_TEXT("Скважность импульса более 80%. Низзя. \n"));
    bPort = true;
    return s;
}

} // namespace

// The program's platform, as the harness provides it.
void conInit() {}

void conPrintf(Text stText, ...) {
    char achBuf[1024];
    va_list ap;
    va_start(ap, stText);
    vsnprintf(achBuf, sizeof achBuf, stText.pszCp866, ap);
    va_end(ap);
    sOut += achBuf;
}

void conWrite(const Text &stText) {
    sOut += stText.pszCp866;
}

void conError(const char *, ...) {}

bool trainOpen(word, byte, const char *, word, word) {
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

    sOut.clear();
    bPortReached = false;
    bInMain = true;
    int iJump = setjmp(jbExit);
    if (iJump == 0)
        nozwMain((int)vArgv.size() - 1, vArgv.data());
    bInMain = false;

    bool bModelPort = false;
    std::string sExpected = model(vArgs, bModelPort);
    if (iJump != 1 || sOut != sExpected || bPortReached != bModelPort) {
        fprintf(stderr, "mismatch: exit %d, port %d (model %d)\nprinted: %s\nmodel:   %s\n", iJump,
                bPortReached, bModelPort, sOut.c_str(), sExpected.c_str());
        abort();
    }
    return 0;
}
