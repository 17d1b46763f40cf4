// Refused settings and failing ports: one line on standard error, status 255, no closing text,
// and nothing on the port.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

using namespace std::string_literals;

namespace {

// Every run in this file is asked for with these figures, and the expectations repeat them by
// hand: a change here needs the same change in summaryOnly() and in each expectedTrace(5, 50, 10,
// 1). The first, 5, is 101 in binary, the mask as the summary and the GPIO refusal print it.
const std::vector<std::string> kArgs = {"5", "50", "10", "1"};

// What a refused or failed run leaves on standard output. The figures are those of kArgs in the
// summary's own order: the mask as binary digits, then 10 and 1, with the 50 last. It is compared
// whole, so a closing text after the summary fails the test.
std::string summaryOnly() {
    return asFileBytes(kBanner + summaryText("101", 10, 1, 50));
}

struct SettingCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold
    // letters, digits or underscores alone: GoogleTest rejects other names.
    const char *pszName;
    std::vector<std::string> vEnv; // "@" in a value stands for the scratch directory
    // The whole of standard error with its newline; "@" is filled in here as well, because the
    // messages quote the value they refuse.
    std::string sErr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SettingCase &c, std::ostream *os) {
    *os << c.pszName;
}

class RefusedSetting : public testing::TestWithParam<SettingCase> {};

} // namespace

// Fills the scratch path into the row, runs nozw and compares both streams and the status. The
// check on the trace has force in the rows whose port is sim:@/trace (ToleranceOutOfRange,
// QuotedInTheEnvironment, UnknownClock): there a port opened before the bad value was noticed
// would leave the file behind.
TEST_P(RefusedSetting, IsReportedBeforeAnythingIsWritten) {
#ifdef NOZW_QEMU_USER
    // Picks rows by the wording of their message: NotAParallelPort and GpioNotAChip, the two that
    // hand /dev/null to nozw as a device. A new row of that kind is skipped too as long as its
    // message holds these words.
    if (GetParam().sErr.find("this is no") != std::string::npos)
        GTEST_SKIP() << "qemu-user answers an ioctl it does not know with ENOSYS, not the "
                        "kernel's ENOTTY";
#endif
    ScratchDir dir;
    // LC_ALL outranks LANG and LC_MESSAGES, so the messages, the system's own among them, come in
    // the English that the tables spell out.
    std::vector<std::string> vEnv = {"LC_ALL=C"};
    for (const std::string &s : GetParam().vEnv)
        vEnv.push_back(filledIn(s, '@', dir.sPath));
    RunResult r = runNozw(kArgs, vEnv);
    // The scratch path is known only at run time, so the expected text gets it the same way as the
    // value did; otherwise TraceCannotBeCreated would look for a literal "@/missing/trace".
    std::string sErr = filledIn(GetParam().sErr, '@', dir.sPath);
    // A machine with GPIO chips of its own has the refusal of an unknown one name them.
    EXPECT_TRUE(sameUpToChipList(r.sErr, sErr)) << r.sErr << " is not " << sErr;
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_FALSE(fileExists(dir.file("trace"))) << "a refused setting made the trace";
}

// Some rows sit right at a limit. 0x10000 is one past 0xffff, the highest port address. The lines
// "17,-,-" serve the lowest of three bits, while the mask 5 (101) also needs the third, so the
// refusal is about the mask and not the syntax; the rows that look for a chip give 0,1,2, a line
// for each bit, to get past that check. GpioNoSuchChipDevice counts on the machine having no
// gpiochip97.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetting,
    testing::Values(
        SettingCase{"UnknownConsole",
                    {"NOZW_CONSOLE=koi8"},
                    "nozw: NOZW_CONSOLE=koi8: an unknown kind of output (allowed: empty, locale, "
                    "cp866)\n"},
        // A run has no use for it yet, but a value it could not take is refused like any other.
        SettingCase{"ToleranceOutOfRange",
                    {"NOZW_PORT=sim:@/trace", "NOZW_TOLERANCE=0,05"},
                    "nozw: NOZW_TOLERANCE=0,05: a tolerance in percent, from 0.1 to 50\n"},
        SettingCase{"UnknownPort",
                    {"NOZW_PORT=lpt1"},
                    "nozw: NOZW_PORT=lpt1: an unknown port (allowed: empty, parportN, "
                    "/dev/parportN, io:ADDRESS, sim:FILE, gpio:CHIP:LINES)\n"},
        // The shell has taken its quotes off: those left are the value's own.
        SettingCase{"QuotedInTheEnvironment",
                    {"NOZW_PORT=\"sim:@/trace\""},
                    "nozw: NOZW_PORT=\"sim:@/trace\": an unknown port (allowed: empty, "
                    "parportN, /dev/parportN, io:ADDRESS, sim:FILE, gpio:CHIP:LINES)\n"},
        SettingCase{"BadIoAddress",
                    {"NOZW_PORT=io:0x10000"},
                    "nozw: NOZW_PORT=io:0x10000: a wrong port address (a number from 0 to 0xffff, "
                    "io:0x378 for one)\n"},
        SettingCase{"SimWithoutFile",
                    {"NOZW_PORT=sim:"},
                    "nozw: NOZW_PORT=sim: no trace file given (sim:nozw.trace for one)\n"},
        SettingCase{"UnknownClock",
                    {"NOZW_PORT=sim:@/trace", "NOZW_CLOCK=fast"},
                    "nozw: NOZW_CLOCK=fast: an unknown clock (allowed: real, virtual)\n"},
        SettingCase{"VirtualClockOnARealPort",
                    {"NOZW_PORT=parport0", "NOZW_CLOCK=virtual"},
                    "nozw: NOZW_CLOCK=virtual: the virtual clock goes with "
                    "NOZW_PORT=sim:FILE alone\n"},
        SettingCase{"TraceCannotBeCreated",
                    {"NOZW_PORT=sim:@/missing/trace"},
                    "nozw: sim:@/missing/trace: No such file or directory\n"},

        SettingCase{"NotAParallelPort",
                    {"NOZW_PORT=/dev/null"},
                    "nozw: /dev/null: this is no parallel port\n"},
        SettingCase{"GpioWithoutLines",
                    {"NOZW_PORT=gpio:gpiochip0"},
                    "nozw: NOZW_PORT=gpio:gpiochip0: gpio:CHIP:LINES expected, up to eight lines "
                    "with commas between, \"-\" for a bit without an injector "
                    "(gpio:gpiochip0:17,27,22,-,5,6,13,19 for one)\n"},
        SettingCase{"GpioMaskBitWithoutLine",
                    {"NOZW_PORT=gpio:gpiochip0:17,-,-"},
                    "nozw: gpio:gpiochip0: the mask 101 has a bit without a line: that injector "
                    "would not open\n"},
        SettingCase{"GpioNoSuchChipDevice",
                    {"NOZW_PORT=gpio:gpiochip97:0,1,2"},
                    "nozw: gpio:gpiochip97: No such file or directory\n"},
        SettingCase{"GpioNoSuchChipLabel",
                    {"NOZW_PORT=gpio:no such chip:0,1,2"},
                    "nozw: gpio:no such chip: no GPIO chip \"no such chip\"\n"},
        SettingCase{"GpioNotAChip",
                    {"NOZW_PORT=gpio:/dev/null:0,1,2"},
                    "nozw: gpio:/dev/null: this is no GPIO chip\n"}),
    [](const testing::TestParamInfo<SettingCase> &info) { return info.param.pszName; });

// With no NOZW_PORT the port is the one at 0x378. Both ways of naming a port, by the default
// address and as parportN, must end in the same advice and differ only in the name before it.
TEST(DefaultPort, WithoutParallelPortSupportIsReported) {
    // The directory is there once the kernel's parport support is loaded; the advice to load the
    // drivers would then be the wrong answer to expect.
    if (fileExists("/proc/sys/dev/parport"))
        GTEST_SKIP() << "this machine has parallel ports";
    RunResult r = runNozw(kArgs, {"LC_ALL=C"});
    const std::string kNoPorts = "the system has no parallel ports (the drivers: sudo modprobe -a "
                                 "parport_pc ppdev; none even then: the port is off in the BIOS)\n";
    EXPECT_EQ(r.sErr, "nozw: parallel port 0x378: " + kNoPorts);
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
    r = runNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=parport7"});
    EXPECT_EQ(r.sErr, "nozw: /dev/parport7: " + kNoPorts);
    EXPECT_EQ(exitCode(r), 255);
}

// /dev/full takes the trace's lines as a full disk would: every write fails.
TEST(FailingPort, AWriteErrorOnTheRealClockStopsTheTrain) {
    // No NOZW_CLOCK is given, so the run goes by the real clock.
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=sim:/dev/full"});
    // Two lines, because two writes fail: the one that stops the train, and then the 0 that nozw
    // still tries to put on the port before it ends. The second must be reported too, since it
    // tells the user that the port was not brought back to 0.
    EXPECT_EQ(r.sErr, "nozw: sim:/dev/full: writing to the port: No space left on device\n"
                      "nozw: sim:/dev/full: 0 could not be written to the port: No space left on "
                      "device\n");
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
}

// The same full device under the virtual clock. The error comes out once and without the words
// about writing to the port, as it is met when the trace is flushed and not at a step of the
// train. The status must still be 255: a run whose trace was lost may not pass for a finished one.
TEST(FailingPort, AWriteErrorFoundAtTheLastFlushIsNoSuccess) {
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=sim:/dev/full", "NOZW_CLOCK=virtual"});
    EXPECT_EQ(r.sErr, "nozw: sim:/dev/full: No space left on device\n");
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
}

#if !defined(__x86_64__) && !defined(__i386__)
// Built only where the processor is not x86. On x86 the same setting names real port I/O at 0x378,
// so this refusal cannot be expected there.
TEST(DirectIo, IsRefusedWhereTheArchitectureHasNoPortIo) {
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_PORT=io:0x378"});
    EXPECT_EQ(r.sErr,
              "nozw: io:0x378: this architecture has no direct port I/O (x86 alone has it)\n");
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
}
#endif

// --- The settings file: NAME=VALUE lines, the environment over it. ---

namespace {

struct FileSettingCase {
    const char *pszName;
    // Goes through filled(), so "$" is replaced here too; neither sign can stand for itself in a
    // row.
    std::string sFile; // "@" stands for the scratch directory
    // An empty text also chooses what is checked: such a row must send its port to sim:@/trace,
    // because the trace is then read back from there and compared whole.
    std::string sErr;  // "" for a run that goes through; "$" stands for the file's path
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type.
void PrintTo(const FileSettingCase &c, std::ostream *os) {
    *os << c.pszName;
}

class SettingsFile : public testing::TestWithParam<FileSettingCase> {};

// "@" is filled in before "$", so an "@" that happens to be in the file's own path is left as it
// is.
std::string filled(const std::string &s, const std::string &sDir, const std::string &sFile) {
    return filledIn(filledIn(s, '@', sDir), '$', sFile);
}

// The settings file as nozw takes it, whatever the umask: only its owner may write to it.
void writeSettings(const std::string &sPath, const std::string &sBytes) {
    // The stream is a temporary, closed at the end of this statement: the bytes are in the file
    // before nozw is started.
    std::ofstream(sPath) << sBytes;
    // With a umask of 0002 a new file would get mode 0664, which nozw refuses as writable by
    // others, and the tests would fail for the wrong reason. ASSERT_EQ leaves this function alone,
    // not the test that called it.
    ASSERT_EQ(chmod(sPath.c_str(), 0644), 0);
}

// Comments longer than the 200 bytes that inih reads of a line at a time: one whose tail reads
// as a setting, and ordinary Russian text.
const std::string kLongTail = "#" + std::string(198, '-') + "NOZW_STOP=sim:/nonexistent";
// An array rather than a pointer, so that sizeof gives its length in bytes at compile time.
constexpr char kRussian[] =
    "# Проводка стенда: кнопка остановки на выводе 15, сторожевой меандр на "
    "выводе 17 для схемы разрешения ключей, реле насоса на выводе 1, "
    "ванна на выводе 14";
// Keeps the text longer than one 200-byte read if someone shortens it. The count is in bytes: a
// Cyrillic letter takes two in UTF-8.
static_assert(sizeof kRussian > 250);
// A trace path of 250 bytes that is the scratch directory's trace.
const std::string kLongTrace = "sim:@/" + std::string(244, '/') + "trace";

} // namespace

// Each row is written out as a settings file and given to nozw through NOZW_CONFIG. Standard error
// is compared in both outcomes, so a row that goes through must also do so without a warning.
TEST_P(SettingsFile, IsReadOrRefusedWithItsLine) {
    const FileSettingCase &c = GetParam();
    ScratchDir dir;
    std::string sConfig = dir.file("nozw.conf");
    writeSettings(sConfig, filled(c.sFile, dir.sPath, sConfig));
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + sConfig});
    EXPECT_EQ(r.sErr, filled(c.sErr, dir.sPath, sConfig));
    if (c.sErr.empty()) {
        EXPECT_EQ(exitCode(r), 0);
        EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 1));
    } else {
        EXPECT_EQ(exitCode(r), 255);
        EXPECT_EQ(r.sOut, summaryOnly());
        // Also catches a long path that was taken after all: repeated slashes count as one, so
        // kLongTrace leads to this same file.
        EXPECT_FALSE(fileExists(dir.file("trace"))) << "a refused setting made the trace";
    }
}

// The number after "$:" is the line in the file, with blank lines and comments counted:
// StopInputThePortLacks has an empty second line and is refused at 3. ASection is refused at 2, at
// the setting under the header. kLongTail starts with 1 + 198 = 199 bytes, what a 200-byte buffer
// holds beside its closing NUL, so a reader working by pieces would take the tail for a line of
// its own. ANulByte needs the s suffix: a plain literal would end at its NUL on the way into
// std::string.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFile,
    testing::Values(
        FileSettingCase{"ReadWithCommentsAndBlanks",
                        "# the bench's settings\n\nNOZW_PORT = sim:@/trace   # the trace\n"
                        "NOZW_CLOCK=virtual\n",
                        ""},
        FileSettingCase{"UnknownName", "NOZW_CLOCK=virtual\nNOZW_PORTS=sim:@/trace\n",
                        "nozw: $:2: an unknown setting NOZW_PORTS (allowed: NOZW_PORT, "
                        "NOZW_CLOCK, NOZW_CONSOLE, NOZW_REPORT, NOZW_STOP, NOZW_WATCHDOG, "
                        "NOZW_RUN, NOZW_RUN_LEAD, NOZW_TOLERANCE, NOZW_WORKSHOP, NOZW_BENCH)\n"},
        // The names for the record are checked on their line like every other value.
        FileSettingCase{"ABenchNameTooLong",
                        "NOZW_PORT=sim:@/trace\nNOZW_BENCH=" + std::string(101, 'b') + "\n",
                        "nozw: $:2: NOZW_BENCH: a name of one line, up to 100 bytes, is needed\n"},
        FileSettingCase{"BadTolerance", "NOZW_PORT=sim:@/trace\nNOZW_TOLERANCE=5 %\n",
                        "nozw: $:2: NOZW_TOLERANCE=5 %: a tolerance in percent, from 0.1 to 50\n"},
        FileSettingCase{"ATolerance",
                        "NOZW_PORT=sim:@/trace\nNOZW_CLOCK=virtual\n"
                        "NOZW_TOLERANCE=2,5\n",
                        ""},
        FileSettingCase{"BadBenchLine", "NOZW_PORT=sim:@/trace\nNOZW_STOP=pin2\n",
                        "nozw: $:2: NOZW_STOP=pin2: pin2: not an input (the port's inputs: pin10, "
                        "pin11, pin12, pin13, pin15)\n"},
        FileSettingCase{"BadValue", "NOZW_PORT=sim:@/trace\nNOZW_CLOCK=fast\n",
                        "nozw: $:2: NOZW_CLOCK=fast: an unknown clock (allowed: real, "
                        "virtual)\n"},
        FileSettingCase{"GivenTwice", "NOZW_PORT=sim:@/trace\nNOZW_PORT=sim:@/other\n",
                        "nozw: $:2: NOZW_PORT is given twice\n"},
        FileSettingCase{"NoEqualsSign", "NOZW_PORT sim\n", "nozw: $:1: NAME=VALUE expected\n"},
        FileSettingCase{"ASection", "[bench]\nNOZW_PORT=sim:@/trace\n",
                        "nozw: $:2: section [bench]: the settings file has no sections\n"},
        // What only the values together can refuse names the setting's line.
        FileSettingCase{"VirtualClockOnARealPort", "NOZW_PORT=parport7\nNOZW_CLOCK=virtual\n",
                        "nozw: $:2: NOZW_CLOCK=virtual: the virtual clock goes with "
                        "NOZW_PORT=sim:FILE alone\n"},
        FileSettingCase{"BenchLineThePortLacks", "NOZW_PORT=sim:@/trace\nNOZW_RUN=gpio:c:4\n",
                        "nozw: $:2: NOZW_RUN=gpio:c:4: gpio:c:4: GPIO lines go with a gpio: port "
                        "alone\n"},
        FileSettingCase{
            "StopInputThePortLacks", "NOZW_PORT=sim:@/trace\n\nNOZW_STOP=pin15\n",
            "nozw: $:3: NOZW_STOP=pin15: pin15: the simulated port's input is sim:FILE\n"},
        // Every line whole, whatever its length: a comment to its end.
        FileSettingCase{"ALongCommentEndingLikeASetting",
                        kLongTail + "\nNOZW_PORT=sim:@/trace\nNOZW_CLOCK=virtual\n", ""},
        FileSettingCase{"LongRussianComments",
                        std::string(kRussian) + "\nNOZW_PORT=sim:@/trace  " + kRussian +
                            "\nNOZW_CLOCK=virtual\n",
                        ""},
        FileSettingCase{"ASettingLongerThanALine",
                        kLongTail + "\n" + "NOZW_PORT=" + kLongTrace + "\nNOZW_CLOCK=virtual\n",
                        "nozw: $:2: a setting's line longer than 198 bytes\n"},
        FileSettingCase{"ANulByte", "NOZW_PORT=sim:@/trace\nNOZW_CLOCK=virtual\0 # \n"s,
                        "nozw: $:2: a NUL byte in the line\n"},
        FileSettingCase{"AnUnclosedQuote", "NOZW_PORT=\"sim:@/trace\nNOZW_CLOCK=virtual\n",
                        "nozw: $:1: NOZW_PORT=\"sim:@/trace: no closing quote\n"}),
    [](const testing::TestParamInfo<FileSettingCase> &info) { return info.param.pszName; });

// A plain TEST may share the suite name with the fixture, as the table's cases are listed under
// Table/SettingsFile. The environment wins setting by setting, not for the file as a whole: the
// port comes from the environment here, while the clock and the report still come from the file.
TEST(SettingsFile, TheEnvironmentWinsAndAMissingFileNamedIsRefused) {
    ScratchDir dir;
    std::string sConfig = dir.file("nozw.conf");
    writeSettings(sConfig, "NOZW_PORT=sim:" + dir.file("file-trace") + "\nNOZW_CLOCK=virtual\n" +
                               "NOZW_REPORT=" + dir.file("journal") + "\n");
    RunResult r = runNozw(
        kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + sConfig, "NOZW_PORT=sim:" + dir.file("env-trace")});
    EXPECT_EQ(exitCode(r), 0) << r.sErr;
    EXPECT_EQ(readFile(dir.file("env-trace")), expectedTrace(5, 50, 10, 1));
    // The port that lost must not even be opened, since opening it would create this file.
    EXPECT_FALSE(fileExists(dir.file("file-trace")));
    EXPECT_EQ(traceLines(dir.file("journal")).size(), 1u) << "NOZW_REPORT from the file";

    // A file asked for by name has to exist; nozw may not fall back to its defaults in silence.
    r = runNozw(kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + dir.file("none.conf")});
    EXPECT_EQ(exitCode(r), 255);
    EXPECT_EQ(r.sErr,
              "nozw: NOZW_CONFIG=" + dir.file("none.conf") + ": No such file or directory\n");
}

TEST(SettingsFile, TheBenchsLinesComeFromTheFileUnlessTheEnvironmentSetsThem) {
    ScratchDir dir;
    std::string sConfig = dir.file("nozw.conf");
    writeSettings(sConfig, "NOZW_PORT=sim:" + dir.file("trace") + "\nNOZW_CLOCK=virtual\n" +
                               "NOZW_WATCHDOG=sim:filewd\nNOZW_RUN=sim:pump\n");
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + sConfig, "NOZW_WATCHDOG=sim:envwd"});
    ASSERT_EQ(exitCode(r), 0) << r.sErr;
    // A set, because a line's name turns up at each of its changes in the trace; what matters is
    // which names occur.
    std::set<std::string> setNames;
    for (const BenchChange &st : traceAll(dir.file("trace")))
        if (!st.sName.empty())
            setNames.insert(st.sName);
    // Equality and not a search, so that a "filewd" next to "envwd" fails as well: the
    // environment's line replaces the file's and is not added to it.
    EXPECT_EQ(setNames, (std::set<std::string>{"envwd", "pump"}));
}

// Quotes as an EnvironmentFile or a shell's file has them: the value between them, a # within
// them no comment.
TEST(SettingsFile, TakesAQuotedValueWhole) {
    ScratchDir dir;
    std::string sConfig = dir.file("nozw.conf");
    // Three cases in one file: double quotes, single quotes with a comment after them, and a "#"
    // after a space inside quotes, which would start a comment if it stood outside them.
    writeSettings(sConfig, "NOZW_PORT=\"sim:" + dir.file("trace") +
                               "\"\nNOZW_CLOCK='virtual'  # not real\nNOZW_REPORT=\"" +
                               dir.file("report #1") + "\"\n");
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + sConfig});
    EXPECT_EQ(r.sErr, "");
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_EQ(readFile(dir.file("trace")), expectedTrace(5, 50, 10, 1));
    EXPECT_EQ(traceLines(dir.file("report #1")).size(), 1u) << "the report where the quotes say";
}

// Like sudoers or sshd_config: a settings file that someone else can have written is not read.
namespace {

// A way to make a good settings file unacceptable, with the refusal it must bring. The functions
// are plain pointers, so the lambdas in the table cannot capture anything.
struct UntrustedCase {
    const char *pszName;
    // Makes the file at the path untrusted; the reason to skip where it cannot.
    std::string (*pfnSpoil)(const std::string &sPath);
    std::string sErr; // "$" stands for the file's path
};

void PrintTo(const UntrustedCase &c, std::ostream *os) {
    *os << c.pszName;
}

class UntrustedSettingsFile : public testing::TestWithParam<UntrustedCase> {};

} // namespace

TEST_P(UntrustedSettingsFile, IsRefusedUnread) {
    const UntrustedCase &c = GetParam();
    ScratchDir dir;
    std::string sConfig = dir.file("nozw.conf");
    // Read, this file would give a run that goes through.
    writeSettings(sConfig, "NOZW_PORT=sim:" + dir.file("trace") + "\nNOZW_CLOCK=virtual\n");
    // Comes after writeSettings(), whose chmod to 0644 would undo the GroupWritable row. An empty
    // answer means that the file is spoilt as wanted; any other text is the reason for the skip.
    if (std::string sSkip = c.pfnSpoil(sConfig); !sSkip.empty())
        GTEST_SKIP() << sSkip;
    RunResult r = runNozw(kArgs, {"LC_ALL=C", "NOZW_CONFIG=" + sConfig});
    EXPECT_EQ(r.sErr, filledIn(c.sErr, '$', sConfig));
    EXPECT_EQ(r.sOut, summaryOnly());
    EXPECT_EQ(exitCode(r), 255);
    // The file names this trace as its port, so its absence shows that the settings were not acted
    // on.
    EXPECT_FALSE(fileExists(dir.file("trace"))) << "an untrusted file's port was written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedSettingsFile,
    testing::Values(
        UntrustedCase{"OwnedByAnotherUser",
                      [](const std::string &sPath) -> std::string {
                          // The skip is decided before chown is tried, so an ordinary user's run
                          // shows this reason and not a bare failure.
                          if (geteuid() != 0)
                              return "only root can give a file to another user";
                          // The uid must match the one in the expected message; a group of -1
                          // leaves the file's group as it was.
                          return chown(sPath.c_str(), 65534, (gid_t)-1) == 0 ? "" : "chown failed";
                      },
                      "nozw: $: the settings file belongs to another user (uid 65534): it is not "
                      "read; its owner must be root or whoever runs nozw (chown root "
                      "$)\n"},
        UntrustedCase{"GroupWritable",
                      [](const std::string &sPath) -> std::string {
                          // Adds the group's write bit to the 0644 from writeSettings() and
                          // changes nothing else, so the mode alone is the reason for the refusal.
                          return chmod(sPath.c_str(), 0664) == 0 ? "" : "chmod failed";
                      },
                      "nozw: $: others than its owner may write to the settings file (mode 0664): "
                      "it is not read (chmod go-w $)\n"},
        UntrustedCase{"NotARegularFile",
                      [](const std::string &sPath) -> std::string {
                          // The file has to go first, as mkdir fails on a path that exists. Mode
                          // 0755 gives others no right to write, so the refusal must come from the
                          // kind of file and not from its mode.
                          return unlink(sPath.c_str()) == 0 && mkdir(sPath.c_str(), 0755) == 0
                                     ? ""
                                     : "no directory in the file's place";
                      },
                      "nozw: $: the settings file is no regular file: it is not read\n"}),
    [](const testing::TestParamInfo<UntrustedCase> &info) { return info.param.pszName; });
