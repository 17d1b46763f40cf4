/*
 * Answers a command line that asks only for the help or the version, and words the hint for one
 * with no arguments. Both help texts are constants with the version joined in at compile time, so
 * NOZW_VERSION must be a string literal. One test of the current message locale picks the language
 * for help and hint alike, so the program's locale has to be set before either is printed. Nothing
 * ties the two texts together: an option, limit or default changed in one has to be changed in the
 * other by hand. No state is kept between calls.
 */
#include "help.h"

#include <clocale>
#include <cstring>

#include "console.h"
#include "version.h"

namespace {

// In English.
const char kEnglish[] =
    "nozw " NOZW_VERSION ": flushes fuel injectors on a PC parallel port or GPIO lines.\n"
    "\n"
    "Usage: nozw [OPTION]... MASK FREQUENCY [PULSE [TIME]]\n"
    "       nozw [OPTION]... --program FILE\n"
    "  MASK                injectors: bit k is the injector on line Dk\n"
    "                      (5 = D0 and D2), 1-255\n"
    "  FREQUENCY           pulses a second, Hz, 10-200 (outside them: a warning)\n"
    "  PULSE               how long an injector opens, ms, 1-30; 2 by default\n"
    "  TIME                how long the run lasts, s, 0-18000 (5 hours); 10 by\n"
    "                      default\n"
    "Whole decimal numbers, the mask without leading zeros. Refused: a frequency\n"
    "of 0, and a pulse over 80% of the period: pulse x frequency over 800, or a\n"
    "pulse over 80% of 1000/frequency whole ms (the period the train keeps).\n"
    "\n"
    "Options, anywhere before \"--\" (a negative number is an argument):\n"
    "  -c, --count=N       N pulses instead of a working time (and no TIME)\n"
    "      --pattern=P     together (all at once), sequence (in turn within each\n"
    "                      period), each (each alone)\n"
    "      --order=LINES   the mask's lines in firing order for sequence and\n"
    "                      each: 2,0,1\n"
    "  -p, --program=FILE  a programme of steps (FILE -: standard input)\n"
    "      --check         with --program: check it and print its plan, the port\n"
    "                      untouched\n"
    "  -r, --report=FILE   append a record of the run to FILE (a JSON line)\n"
    "      --match N       sets of N injectors of close flow from the latest\n"
    "                      measures in the journals named after it (--json,\n"
    "                      --tolerance=PCT)\n"
    "  -h, --help          this help\n"
    "      --version       the version\n"
    "\n"
    "Settings (environment variables, or NAME=VALUE lines in /etc/nozw.conf;\n"
    "another file: NOZW_CONFIG=FILE, none: NOZW_CONFIG=):\n"
    "  NOZW_PORT           empty: the parallel port at 0x378 through ppdev;\n"
    "                      parportN or /dev/parportN: that port; io:ADDRESS: direct\n"
    "                      I/O (root); sim:FILE: a simulated port writing FILE;\n"
    "                      gpio:CHIP:LINES: GPIO lines\n"
    "  NOZW_CLOCK          real (the default) or virtual (no waiting; sim: only)\n"
    "  NOZW_CONSOLE        empty: the program's texts to a file or pipe in CP866\n"
    "                      with CR LF; locale: every text in the locale's set;\n"
    "                      cp866: every text in CP866 with CR LF\n"
    "  NOZW_REPORT         as --report, for every run\n"
    "  NOZW_STOP           a stop input: pin10-pin13, pin15, gpio:CHIP:LINE,\n"
    "                      sim:FILE; :low - pressed when low; pressed: the run\n"
    "                      ends, status 3\n"
    "  NOZW_WATCHDOG       a watchdog square wave LINE[:HZ]: pin1, pin14, pin16,\n"
    "                      pin17, gpio:CHIP:LINE, sim:NAME; 50-2000 Hz, 500 by\n"
    "                      default\n"
    "  NOZW_RUN            relays for the run (the same lines, comma-separated)\n"
    "  NOZW_RUN_LEAD=MS    switch them on MS ms before the first pulse (0-10000)\n"
    "  NOZW_TOLERANCE      the band of a measure's verdict and of matched sets, %,\n"
    "                      0.1-50; 5 by default\n"
    "  NOZW_WORKSHOP       the workshop's name, for the record and the customer's\n"
    "                      sheet: one line, 100 bytes at most\n"
    "  NOZW_BENCH          the bench's name, the same way; the host's by default\n"
    "\n"
    "Exit status: 0 - the run completed; 255 - refused (arguments, settings, port,\n"
    "guardian) or the output cannot be written; 3 - the stop input pressed, or the\n"
    "end of input at a programme's wait; Ctrl-C, SIGTERM, SIGHUP, SIGQUIT during a\n"
    "run end nozw by that same signal.\n"
    "\n"
    "More: man nozw\n";

// In Russian.
const char kRussian[] =
    "nozw " NOZW_VERSION ": промывка форсунок на параллельном порту или линиях GPIO.\n"
    "\n"
    "Запуск: nozw [ПАРАМЕТР]... МАСКА ЧАСТОТА [ИМПУЛЬС [ВРЕМЯ]]\n"
    "        nozw [ПАРАМЕТР]... --program ФАЙЛ\n"
    "  МАСКА               форсунки: бит k - форсунка на линии Dk (5 = D0 и D2),\n"
    "                      1-255\n"
    "  ЧАСТОТА             импульсов в секунду, Hz, 10-200 (вне пределов -\n"
    "                      предупреждение)\n"
    "  ИМПУЛЬС             время открытия форсунки, мсек, 1-30; по умолчанию 2\n"
    "  ВРЕМЯ               продолжительность работы, сек, 0-18000 (5 часов); по\n"
    "                      умолчанию 10\n"
    "Числа целые, десятичные, маска без нулей впереди. Запрещаются частота 0 и\n"
    "импульс больше 80% периода: импульс x частота больше 800 или импульс больше\n"
    "80% от 1000/частота целых мсек (период, который держит работа).\n"
    "\n"
    "Параметры, где угодно до \"--\" (отрицательное число - аргумент):\n"
    "  -c, --count=N       N импульсов вместо времени работы (без ВРЕМЕНИ)\n"
    "      --pattern=П     together (все разом), sequence (по очереди в периоде),\n"
    "                      each (каждая отдельно)\n"
    "      --order=ЛИНИИ   порядок линий маски для sequence и each: 2,0,1\n"
    "  -p, --program=ФАЙЛ  программа из шагов (ФАЙЛ -: стандартный ввод)\n"
    "      --check         с --program: проверить её и показать план, порт не\n"
    "                      трогая\n"
    "  -r, --report=ФАЙЛ   дописать в ФАЙЛ запись о работе (строка JSON)\n"
    "      --match N       наборы по N форсунок с близким расходом по последним\n"
    "                      замерам в журналах, названных после него (--json,\n"
    "                      --tolerance=ПРОЦЕНТ)\n"
    "  -h, --help          эта справка\n"
    "      --version       версия\n"
    "\n"
    "Настройки (переменные окружения или строки ИМЯ=ЗНАЧЕНИЕ в /etc/nozw.conf;\n"
    "другой файл: NOZW_CONFIG=ФАЙЛ, никакого: NOZW_CONFIG=):\n"
    "  NOZW_PORT           пусто: параллельный порт 0x378 через ppdev; parportN\n"
    "                      или /dev/parportN: этот порт; io:АДРЕС: прямой\n"
    "                      ввод-вывод (root); sim:ФАЙЛ: имитация порта, записи в\n"
    "                      ФАЙЛ; gpio:ЧИП:ЛИНИИ: линии GPIO\n"
    "  NOZW_CLOCK          real (по умолчанию) или virtual (без ожиданий, только\n"
    "                      с sim:)\n"
    "  NOZW_CONSOLE        пусто: тексты программы в файл и канал в CP866 с CR LF;\n"
    "                      locale: всё в кодировке локали; cp866: всё в CP866 с\n"
    "                      CR LF\n"
    "  NOZW_REPORT         как --report для каждой работы\n"
    "  NOZW_STOP           кнопка остановки: pin10-pin13, pin15, gpio:ЧИП:ЛИНИЯ,\n"
    "                      sim:ФАЙЛ; :low - на низком уровне; нажата - конец\n"
    "                      работы, код 3\n"
    "  NOZW_WATCHDOG       сторожевой меандр ЛИНИЯ[:ГЦ]: pin1, pin14, pin16, pin17,\n"
    "                      gpio:ЧИП:ЛИНИЯ, sim:ИМЯ; 50-2000 Гц, по умолчанию 500\n"
    "  NOZW_RUN            реле на время работы (те же линии, через запятую)\n"
    "  NOZW_RUN_LEAD=МС    включить их за МС мсек до первого импульса (0-10000)\n"
    "  NOZW_TOLERANCE      допуск замеров и наборов, %, 0.1-50; по умолчанию 5\n"
    "  NOZW_WORKSHOP       название мастерской для записи о работе и листа\n"
    "                      заказчика: одна строка до 100 байт\n"
    "  NOZW_BENCH          название стенда, так же; по умолчанию имя машины\n"
    "\n"
    "Код выхода: 0 - работа закончена; 255 - отказ (аргументы, настройка, порт,\n"
    "сторож) или вывод не пишется; 3 - нажата кнопка остановки или кончился ввод\n"
    "на ожидании программы (wait); Ctrl-C, SIGTERM, SIGHUP, SIGQUIT во время\n"
    "работы завершают nozw этим же сигналом.\n"
    "\n"
    "Подробно: man nozw\n";

} // namespace

// Russian for ru and ru_*, English for any other (C, POSIX, en_US, or a locale the system does
// not have).
bool helpInRussian() {
    // A null second argument makes setlocale report the locale in force without changing it. A C
    // program starts in the "C" locale, so until setlocale has adopted the environment's settings
    // this reads "C" and the answer is English, whatever LANG says. The string belongs to the C
    // library and a later setlocale may overwrite it, which is why it is examined at once and not
    // kept.
    const char *psz = setlocale(LC_MESSAGES, nullptr);
    // The order of the tests matters: a name shorter than two characters, such as "C", already
    // fails strncmp, so psz[2] is never read past the end of the string. The third character must
    // end the language code: "ru", "ru_RU.UTF-8", "ru.KOI8-R" and "ru@x" pass, while "russian" has
    // 's' there and gets English. The comparison is case-sensitive, so "RU" gets English too.
    return psz != nullptr && strncmp(psz, "ru", 2) == 0 &&
           (psz[2] == '\0' || strchr("_.@", psz[2]) != nullptr);
}

// Compares the sole argument with the three accepted spellings and prints the matching text. True
// means the command line has been dealt with and no run should follow; false means nothing was
// printed, and the arguments are left as they were for the caller to parse. A bare "nozw" also
// gives false: the hint is not printed from here, so the caller has to call helpHint itself.
bool helpAnswered(int argc, char *argv[]) {
    // argc counts the program's name, so 2 means exactly one argument, and testing it first keeps
    // argv[1] from being read when there is none. "nozw --help 5" has an argc of 3 and falls
    // through to false, as does "nozw -h --version". strcmp wants the whole word, so an
    // abbreviation such as "--hel" is not taken here either.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        // The language is looked up at the moment of printing, not remembered from an earlier
        // call, so a change of locale before this line takes effect.
        conWriteOurs(helpInRussian() ? kRussian : kEnglish);
        return true;
    }
    // No short form is accepted, unlike the help's -h: "-v" or "-V" alone gives false and goes on
    // to the caller's own parsing.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        // The same line in every locale, so a script can read the version without regard to the
        // operator's language. The three literals become one string at compile time, and its
        // newline is part of it.
        conWriteOurs("nozw " NOZW_VERSION "\n");
        return true;
    }
    return false;
}

// Only reports: it neither ends the program nor returns a status, so the caller decides what
// follows. It does not check the argument count itself, and its wording is true only where no
// arguments were given.
void helpHint() {
    // Uses the same language test as the help, so the hint and the text that "nozw --help" then
    // shows agree while the locale stays the same. Unlike the texts given to conWriteOurs, this
    // one carries no newline of its own.
    conError(helpInRussian() ? "аргументов нет; как запускать nozw: nozw --help"
                             : "no arguments; how to run nozw: nozw --help");
}
