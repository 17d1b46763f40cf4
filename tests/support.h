// Helpers shared by the tests: scratch files, character sets, the expected trace, running nozw.
#pragma once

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
std::string readFile(const std::string &sPath);
std::vector<std::string> traceLines(const std::string &sPath); // the file's lines, without ends

// Converted by the system's iconv, independently of the program's own encoder.
std::string iconvTo(const std::string &sCharset, const std::string &sUtf8);

// The exact bytes of a text written to a file or a pipe: CP866, each LF as CR LF.
std::string asFileBytes(const std::string &sUtf8);

// The trace a train must leave on the virtual clock, one "T BB" line per write.
std::string expectedTrace(unsigned uMask, unsigned uFreq, unsigned uLength, unsigned uWorking);

struct RunResult {
    std::string sOut;
    std::string sErr;
    int iStatus = -1; // the raw wait status
};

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

// Starts the built nozw with exactly these arguments and, besides PATH, these variables.
Child startNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv);
RunResult finish(Child &stChild);
RunResult runNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv);

int exitCode(const RunResult &r);   // -1 unless the process exited
int termSignal(const RunResult &r); // 0 unless a signal ended the process

// What the program prints in every run before it looks at its arguments, as UTF-8.
extern const char *const kBanner;
// The texts of the refusals, the warnings and the end of a run, as UTF-8.
extern const char *const kWrongCount;
extern const char *const kFiveHours;
extern const char *const kLength;
extern const char *const kMask;
extern const char *const kFreq;
extern const char *const kDuty;
extern const char *const kZero;
extern const char *const kDone;

std::string summaryText(const char *pszMask, unsigned uLength, unsigned uWorking, unsigned uFreq);
