// Helpers shared by the tests: scratch files, character sets, the expected trace, running nozw.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh directory that is removed with everything in it at the end of the test.
struct ScratchDir {
    std::string sPath;
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string &sName) const {
        return sPath + "/" + sName;
    }
};

bool fileExists(const std::string &sPath);
// s with each cMark in it replaced by sValue: a test table's stand-in for a scratch path.
std::string filledIn(std::string s, char cMark, const std::string &sValue);
std::string readFile(const std::string &sPath);
std::vector<std::string> traceLines(const std::string &sPath); // the file's lines, without ends

// A journal's lines, each of which is also kept where NOZW_TEST_RECORDS names a file, for the
// suite's last test to hold every record the tests read to the record's schema.
std::vector<std::string> journalLines(const std::string &sPath);

// Waits until the trace holds at least n lines; false after iLimitMs.
bool awaitLines(const std::string &sPath, size_t n, int iLimitMs = 10000);

// One port write of a trace: the time in nanoseconds and the byte.
struct Edge {
    long long llNs;
    unsigned uByte;
};
std::vector<Edge> traceEdges(const std::string &sPath); // the data lines' writes only

// Any line of a trace: a data write (sName empty, iLevel the byte) or a bench output's change.
struct BenchChange {
    long long llNs = 0;
    std::string sName;
    int iLevel = 0;
};
std::vector<BenchChange> traceAll(const std::string &sPath);

// A trace as an injector feels it: its pulses (a nonzero byte until the next 00) and the pauses
// between them, against the pulse length and the pause asked for.
struct TrainShape {
    size_t nFull = 0;        // pulses no shorter than asked, less 50 us
    size_t nCut = 0;         // pulses shorter than that
    size_t nShortPauses = 0; // pauses shorter than asked, less 50 us
    unsigned uLast = 0x100;  // the last byte written; 0x100 for an empty trace
};
TrainShape trainShape(const std::vector<Edge> &vEdges, long long llLengthNs, long long llPauseNs);

// Converted by the system's iconv, independently of the program's own encoder.
std::string iconvTo(const std::string &sCharset, const std::string &sUtf8);

// A Russian locale, ru_RU.KOI8-R or ru_RU.UTF-8, built into sDir (for LOCPATH), so that no
// system locale is needed.
bool makeRussianLocale(const std::string &sDir, const std::string &sCharset);

// The exact bytes of a text written to a file or a pipe: CP866, each LF as CR LF.
std::string asFileBytes(const std::string &sUtf8);

// The trace a train must leave on the virtual clock, one "T BB" line per write.
std::string expectedTrace(unsigned uMask, unsigned uFreq, unsigned uLength, unsigned uWorking);

struct RunResult {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;      // the raw wait status
    long long llEndMs = 0; // when the process ended, on the steady clock
    // The one line that says real-time scheduling was denied, which every user but root gets:
    // taken out of sOut and sErr, so that a test holds the same whoever runs it.
    bool bNoRealtime = false;
    // Likewise the lines that say another real-time help could not be had (locked memory under
    // a low ulimit -l, the idle states, the CPUs, the timer slack), which depend on the machine
    // and its user: taken out too, and kept here.
    std::string sLacks;
};

// That line, as UTF-8; and a text without it and without the lines of sLacks's kind.
extern const char *const kNoRealtime;
std::string withoutNoRealtime(const std::string &s);
// The same, saying whether the FIFO line came (bNoRealtime set, never cleared) and appending the
// other lines to sLacks.
std::string withoutRealtimeLines(const std::string &s, bool &bNoRealtime, std::string &sLacks);

// A nozw process with its standard output and error on pipes (or on a pseudo-terminal).
struct Child {
    pid_t pid = -1;
    int fdOut = -1;
    int fdErr = -1;
};

// In a child process: becomes the built nozw with exactly these arguments and, besides PATH,
// these variables.
[[noreturn]] void execNozw(const std::vector<std::string> &vArgs,
                           const std::vector<std::string> &vEnv);

// Starts the built nozw with exactly these arguments and, besides PATH, these variables, in a
// process group of its own as a shell job has. fnInChild runs in the child just before the exec.
Child startNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv,
                const std::function<void()> &fnInChild = {});

// Reads its output to the end and waits for it; a process still running after iLimitMs is a
// test failure, and is killed with its group.
RunResult finish(Child &stChild, int iLimitMs = 30000);

// Milliseconds on the steady clock, for the time a run takes to end.
long long steadyMs();

// Stops the process (SIGSTOP) and waits until it is stopped; false after iLimitMs.
bool freeze(pid_t pid, int iLimitMs = 5000);

// Waits until the process stops of its own accord (WUNTRACED); false after iLimitMs.
bool awaitStopped(pid_t pid, int iLimitMs = 5000);

// The first child of pid found in /proc, or -1.
pid_t childOf(pid_t pid);
RunResult runNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv);

// Whether sActual is sExpected, allowing where sExpected ends in "»\n" (an unknown chip's
// label) the list of the machine's own chips that the refusal adds: " (there are: ...)", or in
// Russian " (есть: ...)".
bool sameUpToChipList(const std::string &sActual, const std::string &sExpected,
                      const std::string &sListWord = "there are");

// Runs a shell command for iLimitSeconds at most and returns its standard output; iStatus gets
// its wait status (exit status 124 where it ran out of time).
std::string shellOutput(const std::string &sCmd, int &iStatus, int iLimitSeconds = 60);

// Whether the nozw under test is the sanitizer's build, not the Release one NOZW_TEST_BINARY names.
bool sanitized();

const long long kMs = 1000000; // in nanoseconds, as a trace counts them

void sleepMs(int iMs);

// nozw on a simulated port and the real clock, with these variables besides the port's.
struct RealTrain {
    ScratchDir dir;
    std::string sTrace = dir.file("trace");
    std::vector<std::string> vArgs;
    Child c;
    size_t nLines = 0; // in the trace when frozen

    explicit RealTrain(std::vector<std::string> vArguments,
                       const std::function<void()> &fnInChild = {},
                       const std::vector<std::string> &vMoreEnv = {});
    // A nozw that a failed assertion left running is killed with its group, not left spinning.
    ~RealTrain();
    RealTrain(const RealTrain &) = delete;
    RealTrain &operator=(const RealTrain &) = delete;

    // Stops the process (SIGSTOP) with the port in the wanted state: a rising edge makes the
    // line count odd. A stop that comes too late for one pulse waits for the next.
    bool freezeAt(bool bHigh);

    TrainShape shape(long long llLengthNs, long long llPauseNs) const;
};

int exitCode(const RunResult &r);   // -1 unless the process exited
int termSignal(const RunResult &r); // 0 unless a signal ended the process

// What the program prints in every run before it looks at its arguments, as UTF-8.
extern const char *const kBanner;
// What --help prints, as UTF-8: under a Russian locale of messages, and under any other.
extern const char *const kHelpRussian;
extern const char *const kHelpEnglish;
// The texts of the refusals, the warnings and the end of a run, as UTF-8.
extern const char *const kWrongCount;
extern const char *const kFiveHours;
extern const char *const kNegativeTime;
extern const char *const kLength;
extern const char *const kMask;
extern const char *const kFreq;
extern const char *const kDuty;
extern const char *const kZero;
extern const char *const kDone;

std::string summaryText(const char *pszMask, unsigned uLength, unsigned uWorking, unsigned uFreq);
