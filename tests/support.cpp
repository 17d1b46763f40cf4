/*
 * Runs nozw as a child process and turns its output, wait status and trace file into values a test
 * can compare. startNozw forks and connects the pipes, execNozw builds the arguments and
 * environment in the child, and finish drains the pipes and reaps the process; until then the
 * descriptors and the pid belong to the caller. Trace files are read again from the start on each
 * call and parsed into edges, changes or pulse counts. RealTrain joins these steps for a process
 * that is stopped partway through its work. The expected side is built here too: UTF-8 texts,
 * CP866 bytes and a trace computed from the arguments.
 */
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef NOZW_QEMU_USER
#include "cp866.h"
#endif

const char *const kBanner = "Это тестовая версия софта для промывки форсунок.\n"
                            "v0.5\n"
                            " \n"
                            "Программа работает через LTP1:\n"
                            "NozW [маска байт] [частота Hz] [длительность имп ms] [продолж сек]\n"
                            "Если продолжительность работы не указана, то работаем 10 секунд.\n"
                            "\n";

const char *const kWrongCount = "Неверные параметры: Это тестовая версия блин.\n";
const char *const kFiveHours = "Внимание: Не допускается непрерывная работа более 5 часов.\n";
const char *const kNegativeTime =
    "Внимание: Продолжительность работы не может быть отрицательной.\n";
const char *const kLength = "Внимание: Не рекомендуется длительность открытия форсунки менее "
                            "1 мсек\nи больше 30 мсек. Cуществует вероятность повредить "
                            "форсунки.\n";
const char *const kMask = "Максимальное количество форсунок 8 шт.\nМаска форсунок положительное "
                          "число от 1 до 255\n";
const char *const kFreq = "Внимание: Не рекомендуется рабочая частота больше 200Hz.\nи менее "
                          "10Hz. Cуществует вероятность повредить форсунки.\nЧастота 200Hz "
                          "эквивалентна 12000 об/мин.\n";
// The space before the newline belongs to the expected text, as in kDone; tidying it would change
// what is compared.
const char *const kDuty = "Скважность импульса более 80%. Низзя. \n";
const char *const kZero = "Частота 0 Hz: работа невозможна.\n";
const char *const kDone = "Обработка закончена. \n";
// withoutRealtimeLines searches for this whole text, newline included, so a change of one
// character leaves the line in the output.
const char *const kNoRealtime = "nozw: no real-time scheduling: under load edges may be "
                                "milliseconds late (how to allow it: README, \"Real-time "
                                "scheduling\")\n";

ScratchDir::ScratchDir() {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char achTemplate[] = "/tmp/nozw-test-XXXXXX";
    if (mkdtemp(achTemplate) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    sPath = achTemplate;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing, which
    // would end the test program from inside a destructor.
    std::filesystem::remove_all(sPath, ec);
}

std::string filledIn(std::string s, char cMark, const std::string &sValue) {
    // The search goes on after the inserted value, so a value that itself holds cMark is not
    // expanded again: "@/a" with '@' and "/t@" gives "/t@/a" and stops.
    for (size_t n = 0; (n = s.find(cMark, n)) != std::string::npos; n += sValue.size())
        s.replace(n, 1, sValue);
    return s;
}

bool fileExists(const std::string &sPath) {
    return access(sPath.c_str(), F_OK) == 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. awaitLines
// relies on this to poll for a trace that does not exist yet.
std::string readFile(const std::string &sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> traceLines(const std::string &sPath) {
    std::vector<std::string> v;
    std::istringstream ss(readFile(sPath));
    // A last line without its newline still counts as a line, and an empty file gives none.
    for (std::string s; std::getline(ss, s);)
        v.push_back(s);
    return v;
}

std::vector<std::string> journalLines(const std::string &sPath) {
    std::vector<std::string> v = traceLines(sPath);
    const char *pszKeep = getenv("NOZW_TEST_RECORDS");
    if (pszKeep == nullptr || *pszKeep == '\0' || v.empty())
        return v;
    std::string sAll;
    for (const std::string &s : v)
        sAll += s + "\n";
    // Tests append at once: each its whole lines, under the file's lock.
    int fd = open(pszKeep, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // The lock lasts until the close below. If the open or the lock fails, nothing is kept and the
    // caller still gets its lines.
    if (fd >= 0 && flock(fd, LOCK_EX) == 0)
        (void)!write(fd, sAll.data(), sAll.size());
    if (fd >= 0)
        close(fd);
    return v;
}

bool awaitLines(const std::string &sPath, size_t n, int iLimitMs) {
    long long llEnd = steadyMs() + iLimitMs;
    // The lines are counted before the clock is looked at, so a trace that is already long enough
    // succeeds even with a limit of 0.
    while (traceLines(sPath).size() < n) {
        if (steadyMs() > llEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

namespace {

// A line of either kind: "T BB" (sName empty) or "T NAME L".
BenchChange parseTraceLine(const std::string &s) {
    BenchChange st;
    char achWord[80] = "";
    int iLevel = -1, nEnd = 0;
    // %n stores the characters consumed so far and is not counted in n. For "5000000 0a" the %d
    // finds nothing, so n is 2, nEnd is 10 from the first %n, and the level becomes 0x0a, or 10.
    // For "5000000 NAME 1" n is 3 and the second %n gives the full length. Comparing nEnd with the
    // size rejects trailing text.
    int n = sscanf(s.c_str(), "%lld %79s %n%d%n", &st.llNs, achWord, &nEnd, &iLevel, &nEnd);
    if (n == 2 && (size_t)nEnd == s.size() && strlen(achWord) == 2) {
        st.iLevel = (int)std::stoul(achWord, nullptr, 16);
    } else if (n == 3 && (size_t)nEnd == s.size() && (iLevel == 0 || iLevel == 1)) {
        st.sName = achWord;
        st.iLevel = iLevel;
    } else {
        throw std::runtime_error("not a trace line: " + s);
    }
    return st;
}

} // namespace

std::vector<Edge> traceEdges(const std::string &sPath) {
    std::vector<Edge> v;
    // Named lines are left out but still parsed, so a malformed line of either kind throws.
    for (const std::string &s : traceLines(sPath))
        if (BenchChange st = parseTraceLine(s); st.sName.empty())
            v.push_back(Edge{st.llNs, (unsigned)st.iLevel});
    return v;
}

std::vector<BenchChange> traceAll(const std::string &sPath) {
    std::vector<BenchChange> v;
    for (const std::string &s : traceLines(sPath))
        v.push_back(parseTraceLine(s));
    return v;
}

// Follows the byte through two states, high from the first nonzero byte until the next 00. With 5
// ms asked, a pulse of 4.96 ms is full and one of 4.94 ms is cut, the limit being 4.95 ms. A pulse
// still open at the end of the trace is counted as neither.
TrainShape trainShape(const std::vector<Edge> &vEdges, long long llLengthNs, long long llPauseNs) {
    // nozw's own tolerance: an edge up to 50 us late keeps the grid, so an interval may come out
    // that much short, never more.
    const long long kSlackNs = 50000;
    TrainShape st;
    long long llRise = -1, llFall = -1;
    for (const Edge &e : vEdges) {
        // A change from one nonzero byte to another stays within the same pulse, and a repeated 00
        // leaves llFall at the first one, so the pause is measured from the real end of the pulse.
        // Both still update uLast.
        if (e.uByte != 0 && llRise < 0) {
            // llFall is negative until a pulse has ended, so the time before the first pulse is
            // not taken for a pause.
            if (llFall >= 0 && e.llNs - llFall < llPauseNs - kSlackNs)
                ++st.nShortPauses;
            llRise = e.llNs;
        } else if (e.uByte == 0 && llRise >= 0) {
            ++(e.llNs - llRise < llLengthNs - kSlackNs ? st.nCut : st.nFull);
            llRise = -1;
            llFall = e.llNs;
        }
        st.uLast = e.uByte;
    }
    return st;
}

std::string iconvTo(const std::string &sCharset, const std::string &sUtf8) {
#ifdef NOZW_QEMU_USER
    // Under qemu-user the target's C library has no converter modules: CP866 comes from the
    // program's own table, which the native build holds to iconv.
    if (sCharset == "CP866") {
        std::string sOut;
        for (size_t k = 0; k < sUtf8.size();) {
            unsigned char c = (unsigned char)sUtf8[k];
            // The lead byte tells how many continuation bytes follow, each adding six bits: D0 9C
            // gives 0x10, then 0x10 << 6 | 0x1C = 0x41C. The input must be well-formed UTF-8 of at
            // most three bytes a character.
            int nMore = c < 0x80 ? 0 : c < 0xE0 ? 1 : 2;
            char32_t cCode = nMore == 0 ? c : nMore == 1 ? (c & 0x1F) : (c & 0x0F);
            for (int m = 1; m <= nMore; ++m)
                cCode = (cCode << 6) | ((unsigned char)sUtf8[k + m] & 0x3F);
            sOut += (char)cp866Byte(cCode);
            k += 1 + nMore;
        }
        return sOut;
    }
#endif
    iconv_t cd = iconv_open(sCharset.c_str(), "UTF-8");
    if (cd == (iconv_t)-1)
        throw std::runtime_error("iconv_open " + sCharset);
    // Four output bytes for each input byte, and a few spare. iconv lowers nOut as it writes, so
    // what is left of it is cut off at the end.
    std::string sOut(sUtf8.size() * 4 + 4, '\0');
    char *pIn = const_cast<char *>(sUtf8.data());
    size_t nIn = sUtf8.size();
    char *pOut = sOut.data();
    size_t nOut = sOut.size();
    size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    // Closed before the result is checked, so that the throw for a text the charset cannot hold
    // does not leak the descriptor.
    iconv_close(cd);
    if (r == (size_t)-1)
        throw std::runtime_error("iconv to " + sCharset);
    sOut.resize(sOut.size() - nOut);
    return sOut;
}

bool makeRussianLocale(const std::string &sDir, const std::string &sCharset) {
    std::string sName = sDir + "/ru_RU." + sCharset;
    std::string sCmd = "localedef -i ru_RU -f " + sCharset + " '" + sName + "' >/dev/null 2>&1";
    int iStatus = system(sCmd.c_str());
    (void)iStatus; // localedef exits 1 on mere warnings; the locale's presence is what counts
    return fileExists(sName + "/LC_CTYPE");
}

std::string asFileBytes(const std::string &sUtf8) {
    std::string sOut;
    // The CR is added after the conversion, one before each LF. A CR already in the text stays, so
    // "\r\n" would come out as "\r\r\n".
    for (char c : iconvTo("CP866", sUtf8)) {
        if (c == '\n')
            sOut += '\r';
        sOut += c;
    }
    return sOut;
}

std::string expectedTrace(unsigned uMask, unsigned uFreq, unsigned uLength, unsigned uWorking) {
    const unsigned long long ullMs = 1000000ULL;
    // The period is cut to whole milliseconds, but the pulse count is not adjusted: 30 Hz for 10
    // seconds gives 300 pulses 33 ms apart, and the trace ends at 9900 ms. uFreq must be from 1 to
    // 1000, since 0 divides by zero and more gives a period of 0.
    unsigned long long ullPeriod = (1000 / uFreq) * ullMs;
    unsigned long long ullCount = (unsigned long long)uWorking * uFreq;
    std::string s;
    char achLine[64];
    for (unsigned long long k = 0; k < ullCount; ++k) {
        // With mask 5, 50 Hz and 5 ms, the first pulse is "0 05" and "5000000 00", and the next
        // one rises at 20000000.
        snprintf(achLine, sizeof achLine, "%llu %02x\n%llu 00\n", k * ullPeriod, uMask,
                 k * ullPeriod + uLength * ullMs);
        s += achLine;
    }
    // One more 00 comes a full period after the last rise, when the last pause is over.
    snprintf(achLine, sizeof achLine, "%llu 00\n", ullCount * ullPeriod);
    return s + achLine;
}

void execNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv) {
    std::vector<std::string> vAllEnv = {"PATH=/usr/bin:/bin"};
    // The sanitizers' settings, where the test run has them, reach the program too.
    for (const char *pszName : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // A value given by the test wins over the inherited one. Adding both would put two entries
        // of one name into the environment.
        bool bGiven = std::any_of(vEnv.begin(), vEnv.end(), [&](const std::string &s) {
            return s.rfind(std::string(pszName) + "=", 0) == 0;
        });
        if (const char *pszValue = getenv(pszName); pszValue != nullptr && !bGiven)
            vAllEnv.push_back(std::string(pszName) + "=" + pszValue);
    }
    // No settings file but the test's own: the machine's /etc/nozw.conf is not the test's.
    if (std::none_of(vEnv.begin(), vEnv.end(),
                     [](const std::string &s) { return s.rfind("NOZW_CONFIG=", 0) == 0; }))
        vAllEnv.push_back("NOZW_CONFIG=");
    vAllEnv.insert(vAllEnv.end(), vEnv.begin(), vEnv.end());
    rlimit rl{0, 0}; // SIGQUIT would leave a core file
    setrlimit(RLIMIT_CORE, &rl);
    // The Release build's tests run this same code against another binary.
    const char *pszBinary = getenv("NOZW_TEST_BINARY");
    if (pszBinary == nullptr)
        pszBinary = NOZW_BINARY;
    std::vector<char *> vArgv = {const_cast<char *>(pszBinary)};
    // A build for another architecture runs its nozw through the emulator, as its tests run.
    if (const char *pszEmulator = getenv("NOZW_TEST_EMULATOR"); pszEmulator != nullptr) {
        // The emulator becomes argument 0 and the program to execute, and the nozw binary moves to
        // argument 1, ahead of the test's arguments.
        vArgv.insert(vArgv.begin(), const_cast<char *>(pszEmulator));
        pszBinary = pszEmulator;
    }
    for (const auto &s : vArgs)
        vArgv.push_back(const_cast<char *>(s.c_str()));
    vArgv.push_back(nullptr);
    // These pointers lead into the strings of vAllEnv, so nothing may be added to it from here on:
    // a reallocation could leave them dangling.
    std::vector<char *> vEnvp;
    for (const auto &s : vAllEnv)
        vEnvp.push_back(const_cast<char *>(s.c_str()));
    vEnvp.push_back(nullptr);
    execve(pszBinary, vArgv.data(), vEnvp.data());
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process by fork, which would otherwise run or be written twice. A test sees exit
    // code 127.
    _exit(127);
}

Child startNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv,
                const std::function<void()> &fnInChild) {
    int afdOut[2], afdErr[2];
    // Close-on-exec keeps these descriptors out of the exec'd program and of others started
    // meanwhile; a stray write end would keep finish from seeing the end of the output. The copies
    // dup2 makes on 1 and 2 do not carry the flag.
    if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdErr, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    Child st;
    st.pid = fork();
    if (st.pid < 0)
        throw std::runtime_error("fork");
    if (st.pid == 0) {
        setpgid(0, 0); // a group of its own, as a shell job has, for signals to the group
        // Nothing to read, whatever the test's own standard input is (a guest's console, say).
        int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, STDIN_FILENO);
        close(fdNull);
        dup2(afdOut[1], STDOUT_FILENO);
        dup2(afdErr[1], STDERR_FILENO);
        // Runs after the redirection and the new process group, so it can still change either of
        // them.
        if (fnInChild)
            fnInChild();
        execNozw(vArgs, vEnv);
    }
    // While the parent held a write end itself, its read would never return 0.
    close(afdOut[1]);
    close(afdErr[1]);
    st.fdOut = afdOut[0];
    st.fdErr = afdErr[0];
    return st;
}

// Both pipes are polled together, because a child blocked on one full pipe would never finish the
// other. When the limit passes, the failure is recorded, the child killed and 5 more seconds
// allowed to drain what it wrote; after those the loop gives up, as a descendant may still hold a
// pipe open.
RunResult finish(Child &stChild, int iLimitMs) {
    RunResult r;
    // poll ignores a negative descriptor, so a Child with only one of the two works, and setting
    // fd to -1 below takes a finished pipe out of the wait.
    pollfd apfd[2] = {{stChild.fdOut, POLLIN, 0}, {stChild.fdErr, POLLIN, 0}};
    std::string *apsTarget[2] = {&r.sOut, &r.sErr};
    int nOpen = (stChild.fdOut >= 0 ? 1 : 0) + (stChild.fdErr >= 0 ? 1 : 0);
    long long llEnd = steadyMs() + iLimitMs;
    bool bKilled = false;
    while (nOpen > 0) {
        long long llLeft = llEnd - steadyMs();
        if (llLeft <= 0 && bKilled)
            break;
        if (llLeft <= 0) {
            bKilled = true;
            ADD_FAILURE() << "nozw still running after " << iLimitMs << " ms: killed";
            kill(-stChild.pid, SIGKILL);
            // The group exists only once the child has called setpgid. This second signal reaches
            // the process even if the first found no such group.
            kill(stChild.pid, SIGKILL);
            llEnd = steadyMs() + 5000;
            continue;
        }
        if (poll(apfd, 2, (int)llLeft) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (apfd[k].fd < 0 || apfd[k].revents == 0)
                continue;
            char achBuf[4096];
            ssize_t n = read(apfd[k].fd, achBuf, sizeof achBuf);
            if (n > 0) {
                apsTarget[k]->append(achBuf, (size_t)n);
            } else if (n == 0 || errno != EINTR) { // EIO: a pseudo-terminal whose child has gone
                close(apfd[k].fd);
                apfd[k].fd = -1;
                --nOpen;
            }
        }
    }
    for (pollfd &pfd : apfd)
        if (pfd.fd >= 0)
            close(pfd.fd);
    // The output's end can come before the process's: a closed standard output, say.
    while (waitpid(stChild.pid, &r.iStatus, WNOHANG) == 0) {
        if (steadyMs() > llEnd + 5000) {
            ADD_FAILURE() << "nozw did not end: killed";
            kill(stChild.pid, SIGKILL);
            waitpid(stChild.pid, &r.iStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    r.llEndMs = steadyMs();
    // Done on the whole text, since a line may have been split between two reads.
    for (std::string *ps : {&r.sOut, &r.sErr})
        *ps = withoutRealtimeLines(*ps, r.bNoRealtime, r.sLacks);
    return r;
}

namespace {

// How each line that says a real-time help could not be had begins, in either language.
const char *const kLackStarts[] = {"nozw: the timer slack was not lowered (",
                                   "nozw: memory not locked (",
                                   "nozw: the processor was not kept out of deep sleep (",
                                   "nozw: the train was not given two processors of its own (",
                                   "nozw: запас таймера не уменьшен (",
                                   "nozw: память не закреплена (",
                                   "nozw: процессор не удержан от глубокого сна (",
                                   "nozw: работа не отведена на два процессора ("};

} // namespace

// kNoRealtime is taken out once, so a second copy stays visible in the result. The other lines go
// each time they occur and reach sLacks in the order of the table, not of the text.
std::string withoutRealtimeLines(const std::string &s, bool &bNoRealtime, std::string &sLacks) {
    std::string sOut = s;
    if (size_t n = sOut.find(kNoRealtime); n != std::string::npos) {
        sOut.erase(n, strlen(kNoRealtime));
        bNoRealtime = true;
    }
    for (const char *psz : kLackStarts)
        for (size_t n; (n = sOut.find(psz)) != std::string::npos;) {
            size_t nEnd = sOut.find('\n', n);
            // The newline goes with its line; a last line without one runs to the end of the text.
            nEnd = nEnd == std::string::npos ? sOut.size() : nEnd + 1;
            sLacks += sOut.substr(n, nEnd - n);
            sOut.erase(n, nEnd - n);
        }
    return sOut;
}

std::string withoutNoRealtime(const std::string &s) {
    bool bNoRealtime = false;
    std::string sLacks;
    return withoutRealtimeLines(s, bNoRealtime, sLacks);
}

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// pid must be a child of the caller. waitpid returns 0 while nothing has changed; any other result
// but a stop means the process ended or cannot be waited for. If it ended, it has been reaped here
// and its status is lost to a later finish.
bool awaitStopped(pid_t pid, int iLimitMs) {
    long long llEnd = steadyMs() + iLimitMs;
    int iStatus = 0;
    while (steadyMs() < llEnd) {
        pid_t r = waitpid(pid, &iStatus, WUNTRACED | WNOHANG);
        if (r == pid && WIFSTOPPED(iStatus))
            return true;
        if (r != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

bool freeze(pid_t pid, int iLimitMs) {
    kill(pid, SIGSTOP);
    // kill returns before the stop has taken effect, and until then the process may still write to
    // its trace.
    return awaitStopped(pid, iLimitMs);
}

pid_t childOf(pid_t pid) {
    DIR *pDir = opendir("/proc");
    pid_t pidFound = -1;
    while (dirent *pEntry = pDir != nullptr ? readdir(pDir) : nullptr) {
        std::string sStat = readFile(std::string("/proc/") + pEntry->d_name + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read after the last one. In "1234 (a) b) S 1000" the state S is skipped and
        // 1000 is the parent. An entry with no stat file reads as empty and is passed over.
        size_t n = sStat.rfind(')');
        int iParent = 0;
        if (n != std::string::npos && sscanf(sStat.c_str() + n + 1, " %*c %d", &iParent) == 1 &&
            iParent == pid) {
            pidFound = atoi(pEntry->d_name);
            break;
        }
    }
    if (pDir != nullptr)
        closedir(pDir);
    return pidFound;
}

RunResult runNozw(const std::vector<std::string> &vArgs, const std::vector<std::string> &vEnv) {
    Child st = startNozw(vArgs, vEnv);
    return finish(st);
}

int exitCode(const RunResult &r) {
    return WIFEXITED(r.iStatus) ? WEXITSTATUS(r.iStatus) : -1;
}

int termSignal(const RunResult &r) {
    return WIFSIGNALED(r.iStatus) ? WTERMSIG(r.iStatus) : 0;
}

std::string summaryText(const char *pszMask, unsigned uLength, unsigned uWorking, unsigned uFreq) {
    std::ostringstream ss;
    ss << "Маска: " << pszMask << ":  Импульс: " << uLength << " мсек   Обработка: " << uWorking
       << "  сек\n"
       << "Частота: " << uFreq << " Hz, = " << uFreq * 60 << " об/мин. \n";
    return ss.str();
}

bool sameUpToChipList(const std::string &sActual, const std::string &sExpected,
                      const std::string &sListWord) {
    if (sActual == sExpected || sExpected.empty() || sExpected.back() != '\n')
        return sActual == sExpected;
    // All trailing CR and LF go into the tail, so for "x»\n" the actual text must begin with "x»
    // (there are: " and end with ")\n". The size test below is strict: the list must not be empty,
    // and head and tail cannot overlap.
    size_t nEnd = sExpected.find_last_not_of("\r\n") + 1;
    std::string sHead = sExpected.substr(0, nEnd) + " (" + sListWord + ": ";
    std::string sTail = ")" + sExpected.substr(nEnd);
    return sActual.starts_with(sHead) && sActual.ends_with(sTail) &&
           sActual.size() > sHead.size() + sTail.size();
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return getenv("NOZW_TEST_BINARY") == nullptr;
#else
    return false;
#endif
}

std::string shellOutput(const std::string &sCmd, int &iStatus, int iLimitSeconds) {
    std::string sQuoted = "'";
    // Inside single quotes the shell treats only the quote itself as special, so each one closes
    // the string, adds an escaped quote and opens it again.
    for (char c : sCmd)
        sQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // At the limit the command gets SIGTERM, and SIGKILL 5 seconds later if it is still there.
    std::string sRun = "timeout -k 5 " + std::to_string(iLimitSeconds) + " sh -c " + sQuoted + "'";
    std::string sOut;
    FILE *p = popen(sRun.c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("popen");
    char ach[512];
    for (size_t n; (n = fread(ach, 1, sizeof ach, p)) > 0;)
        sOut.append(ach, n);
    iStatus = pclose(p);
    return sOut;
}

void sleepMs(int iMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}

RealTrain::RealTrain(std::vector<std::string> vArguments, const std::function<void()> &fnInChild,
                     const std::vector<std::string> &vMoreEnv)
    : vArgs(std::move(vArguments)) {
    // The sanitizer's own SIGSEGV report would delay the death that a test is there to show.
    std::vector<std::string> vEnv = {"LC_ALL=C", "NOZW_PORT=sim:" + sTrace,
                                     "ASAN_OPTIONS=handle_segv=0:verify_asan_link_order=0"};
    vEnv.insert(vEnv.end(), vMoreEnv.begin(), vMoreEnv.end());
    // The port setting needs sTrace, which is built from dir. dir is declared first and so
    // destroyed last, after the destructor's body has killed the process that writes there.
    c = startNozw(vArgs, vEnv, fnInChild);
}

RealTrain::~RealTrain() {
    // Only a child not yet waited for: a reaped pid may be another process's by now.
    int iStatus = 0;
    // waitpid returns 0 only for a child that has not ended, a stopped one included, and SIGKILL
    // ends that too. After finish it returns -1 and nothing is signalled.
    if (c.pid > 0 && waitpid(c.pid, &iStatus, WNOHANG) == 0) {
        kill(-c.pid, SIGKILL);
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &iStatus, 0);
    }
}

bool RealTrain::freezeAt(bool bHigh) {
    for (nLines = bHigh ? 1 : 2; nLines <= 9; nLines += 2) {
        if (!awaitLines(sTrace, nLines) || !freeze(c.pid))
            return false;
        // Counted again now that the process is stopped and the number can no longer change.
        if (traceLines(sTrace).size() == nLines)
            return true;
        kill(c.pid, SIGCONT);
    }
    return false;
}

TrainShape RealTrain::shape(long long llLengthNs, long long llPauseNs) const {
    return trainShape(traceEdges(sTrace), llLengthNs, llPauseNs);
}
