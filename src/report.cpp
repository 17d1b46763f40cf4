#include "report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fdio.h"
#include "messages.h"
#include "pathopen.h"
#include "schedule.h"
#include "version.h"

namespace {

int fdReport = -1;
std::string sReportPath;
nlohmann::ordered_json jRun; // its fields in the order written
long iStepOpen = -1;         // the step under way, in jRun["steps"]
size_t iStepNext = 0;        // the next to begin
// The record's shape: 2 keys every per-line figure by its line ("D0"), records the set-up in
// force (clock, bench, settings, real time) and every step, run or not, with what its edges did.
const int kRecordVersion = 2;

// Now, as ISO 8601 with the UTC offset: 2026-12-24T18:01:56+03:00.
std::string now() {
    time_t t = time(nullptr);
    tm stTm{};
    localtime_r(&t, &stTm);
    char ach[64];
    strftime(ach, sizeof ach, "%Y-%m-%dT%H:%M:%S%z", &stTm);
    std::string s = ach;
    if (s.size() >= 5)
        s.insert(s.size() - 2, ":");
    return s;
}

std::string userName() {
    passwd stPw{}, *pPw = nullptr;
    char ach[4096];
    if (getpwuid_r(getuid(), &stPw, ach, sizeof ach, &pPw) == 0 && pPw != nullptr)
        return pPw->pw_name;
    return std::to_string(getuid());
}

const char *kindName(StepKind e) {
    return e == STEP_PAUSE     ? "pause"
           : e == STEP_WAIT    ? "wait"
           : e == STEP_MEASURE ? "measure"
           : e == STEP_FIT     ? "sweep"
                               : "pulses";
}

std::string lineName(int iLine) {
    return "D" + std::to_string(iLine);
}

// A path as the record keeps it: absolute and canonical where it can be resolved.
std::string canonical(const std::string &sPath) {
    char *psz = sPath == "-" ? nullptr : realpath(sPath.c_str(), nullptr);
    std::string s = psz != nullptr ? psz : sPath;
    free(psz);
    return s;
}

// A step's record before it runs: what it asks for, and "not run" until it has.
nlohmann::ordered_json stepRecord(const Step &st) {
    nlohmann::ordered_json j = {{"line", st.iLine}, {"kind", kindName(st.eKind)}};
    if (st.eKind == STEP_PULSES) {
        j["mask"] = st.bMask;
        j["freq_hz"] = st.wFreq;
        if (st.uPulseUs == 0)
            j["pulse_ms"] = st.wLength;
        else
            j["pulse_ms"] = st.uPulseUs / 1000.0;
        j["pattern"] = stepPatternName(st.ePattern);
        j["order"] = std::vector<int>(st.aiOrder, st.aiOrder + st.nOrder);
        j["pulses_asked"] = scheduleFigures(st).ullPulses;
    } else if (st.eKind == STEP_PAUSE) {
        j["pause_s"] = st.uPauseS;
    } else if (st.eKind == STEP_WAIT) {
        j["text"] = st.sText;
    } else if (!st.sFile.empty()) {
        j["file"] = st.sFile;
    }
    j["outcome"] = "not run";
    return j;
}

nlohmann::ordered_json &openStep() {
    return jRun["steps"][(size_t)iStepOpen];
}

double ms(long long llNs) {
    return (double)llNs / 1e6;
}

// The step under way, ended, in the record: what it gave and how its edges came.
void closeStep(const Given &stGiven, const StepStats &stStats, double dSeconds,
               const std::string &sOutcome) {
    nlohmann::ordered_json &j = openStep();
    iStepOpen = -1;
    j["seconds"] = dSeconds;
    j["outcome"] = sOutcome;
    if (j["kind"] != "pulses")
        return;
    nlohmann::ordered_json jGiven = nlohmann::ordered_json::object();
    for (const nlohmann::ordered_json &jLine : j["order"])
        jGiven[lineName(jLine.get<int>())] = stGiven.aull[jLine.get<int>()];
    j["pulses_given"] = jGiven;
    j["late_us_max"] = (double)stStats.llLateMaxNs / 1000;
    j["late_us_max_planned"] = (double)stStats.llLatePlannedMaxNs / 1000;
    j["stalls"] = {{"count", stStats.ullStalls},
                   {"longest_ms", ms(stStats.llStallLongestNs)},
                   {"total_ms", ms(stStats.llStallTotalNs)}};
    j["long_pulses"] = {{"count", stStats.ullLongPulses},
                        {"longest_ms", ms(stStats.llLongestPulseNs)}};
    j["cut_pulses"] = stStats.ullCutPulses;
}

// How long the end waits for the journal's lock, and for a pipe as the journal to take the line.
// Another nozw holds the lock for one write; anyone who may read the file may take it too, and
// must not keep the record out: past this the line is appended without it.
const int kLockWaitMs = 2000;

long long monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The journal's lock, waited for kLockWaitMs at most. False where it was not had: held all that
// time, or not to be had on that file at all.
bool lockJournal(int fd) {
    for (long long llEnd = monotonicMs() + kLockWaitMs;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || monotonicMs() >= llEnd)
            return false;
        timespec ts{0, 5000000};
        nanosleep(&ts, nullptr);
    }
}

// Appends sLine whole or not at all: under the journal's lock, so that two runs that end at once
// never mix their lines, and where only part of it could be written (a full disk), the file cut
// back to its length before. The failure where the line is not there; bCutFailed where a part of
// it could not be taken back.
Result appendWhole(int fd, const std::string &sLine, bool &bCutFailed) {
    bool bLocked = lockJournal(fd);
    struct stat st {};
    bool bFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t nWritten = 0;
    Result r = writeAll(fd, sLine.data(), sLine.size(), kLockWaitMs, &nWritten);
    bCutFailed = false;
    if (!r && bFile && nWritten > 0) {
        // Without the lock, only where nothing has come after the part.
        struct stat stNow {};
        bool bOurs =
            bLocked || (fstat(fd, &stNow) == 0 && stNow.st_size == st.st_size + (off_t)nWritten);
        bCutFailed = !bOurs || ftruncate(fd, st.st_size) != 0;
    }
    return r; // the lock goes with the descriptor's close
}

} // namespace

bool reportOpen(const std::string &sPath, std::string &sWhy) {
    // Without blocking: a FIFO with no reader would hold the open before the port, deaf to the
    // stop signals.
    struct stat stDir {};
    PathRefusal stRefusal;
    int fd = pathOpen(sPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      0644, stDir, stRefusal);
    if (fd < 0) {
        if (!stRefusal.sLink.empty() && stRefusal.bOpenFolder)
            sWhy = trf("%s: the folder %s is a symbolic link where another user may swap it: the "
                       "report is not written through it",
                       sPath.c_str(), stRefusal.sLink.c_str());
        else if (!stRefusal.sLink.empty())
            sWhy = trf("%s: the folder %s is another user's symbolic link (uid %u): the report is "
                       "not written through it",
                       sPath.c_str(), stRefusal.sLink.c_str(), (unsigned)stRefusal.uidLink);
        else if (stRefusal.bFileLink)
            sWhy = trf("%s: the report is not written through a symbolic link: name the file "
                       "itself",
                       sPath.c_str());
        else
            sWhy = stRefusal.iErr == ENXIO
                       ? trf("%s: the report's pipe has no reader", sPath.c_str())
                       : sPath + ": " + strerror(stRefusal.iErr);
        return false;
    }
    // In a folder that everyone may write to, a file of another user's is theirs to swap in.
    struct stat st {};
    if (fstat(fd, &st) == 0 && pathOthersFile(stDir, st)) {
        sWhy = trf("%s: the report belongs to another user (uid %u) in a shared folder: it is not "
                   "written",
                   sPath.c_str(), (unsigned)st.st_uid);
        close(fd);
        return false;
    }
    fdReport = fd;
    sReportPath = sPath;
    return true;
}

void reportBegin(const RunSetup &stSetup, const std::vector<Step> &vSteps) {
    char achHost[256] = "";
    gethostname(achHost, sizeof achHost - 1);
    const Settings &stSet = *stSetup.pSettings;
    jRun = nlohmann::ordered_json::object();
    jRun["version"] = kRecordVersion;
    jRun["nozw"] = NOZW_VERSION;
    jRun["start"] = now();
    jRun["host"] = achHost;
    jRun["user"] = userName();
    if (!stSet.sWorkshop.empty())
        jRun["workshop"] = stSet.sWorkshop;
    nlohmann::ordered_json jBench = {{"name", stSet.sBench.empty() ? achHost : stSet.sBench}};
    jBench["stop"] = stSet.bStop ? nlohmann::ordered_json(stSet.stStop.sName) : nullptr;
    jBench["watchdog"] = nullptr;
    if (stSet.bWatchdog)
        jBench["watchdog"] = {{"line", stSet.vOutputs[0].sName}, {"hz", stSet.uWatchdogHz}};
    nlohmann::ordered_json jRunLines = nlohmann::ordered_json::array();
    for (size_t k = stSet.bWatchdog ? 1 : 0; k < stSet.vOutputs.size(); ++k)
        jRunLines.push_back(stSet.vOutputs[k].sName);
    jBench["run"] = jRunLines;
    jBench["run_lead_ms"] = jRunLines.empty() ? 0 : stSet.uRunLeadMs;
    jRun["bench"] = jBench;
    jRun["port"] = settingsPortName(stSet);
    jRun["clock"] = stSet.eClock == CLOCK_KIND_VIRTUAL ? "virtual" : "real";
    std::string sSettings, sSettingsSha;
    if (settingsFile(sSettings, sSettingsSha))
        jRun["settings"] = {{"path", canonical(sSettings)}, {"sha256", sSettingsSha}};
    else
        jRun["settings"] = nullptr;
    // What the process was granted, as the kernel says it.
    sched_param sp{};
    bool bFifo = sched_getscheduler(0) == SCHED_FIFO && sched_getparam(0, &sp) == 0;
    jRun["realtime"] = {{"fifo", bFifo}, {"priority", bFifo ? sp.sched_priority : 0}};
    if (!stSetup.sProgram.empty())
        jRun["program"] = {{"path", canonical(stSetup.sProgram)}, {"sha256", stSetup.sSha256}};
    else
        jRun["args"] = stSetup.vArgs;
    nlohmann::ordered_json jNames = nlohmann::ordered_json::object();
    for (int k = 0; k < 8; ++k)
        if (!stSetup.stNames.as[k].empty())
            jNames[lineName(k)] = stSetup.stNames.as[k];
    if (!jNames.empty())
        jRun["names"] = jNames;
    if (!stSetup.stNames.sCustomer.empty())
        jRun["customer"] = stSetup.stNames.sCustomer;
    if (!stSetup.stNames.sVehicle.empty())
        jRun["vehicle"] = stSetup.stNames.sVehicle;
    // Every step from the start: one the run never reached stays "not run".
    jRun["steps"] = nlohmann::ordered_json::array();
    for (const Step &st : vSteps)
        jRun["steps"].push_back(stepRecord(st));
    iStepOpen = -1;
    iStepNext = 0;
}

void reportStepBegin() {
    if (iStepNext < jRun["steps"].size())
        iStepOpen = (long)iStepNext++;
}

void reportMeasure(const MeasureSet &stSet) {
    if (iStepOpen < 0)
        return;
    nlohmann::ordered_json &j = openStep();
    j["tolerance_pct"] = stSet.dTolerancePct;
    j["mean_cc_min"] = stSet.dMeanCcMin;
    j["worst"] = lineName(stSet.iWorstLine);
    nlohmann::ordered_json jInjectors = nlohmann::ordered_json::object();
    for (const MeasureOut &st : stSet.vInjectors)
        jInjectors[lineName(st.iLine)] = {{"name", st.sName},
                                          {"volume_ml", st.dVolumeMl},
                                          {"mm3_per_pulse", st.dMm3PerPulse},
                                          {"cc_min", st.dCcMin},
                                          {"deviation_pct", st.dDeviationPct},
                                          {"verdict", measureVerdictName(st.eVerdict)}};
    j["injectors"] = jInjectors;
}

void reportFit(const std::vector<double> &vWidthsMs, const std::vector<SweepLine> &vLines) {
    if (iStepOpen < 0)
        return;
    nlohmann::ordered_json &j = openStep();
    j["widths_ms"] = vWidthsMs;
    nlohmann::ordered_json jPoints = nlohmann::ordered_json::object(),
                           jFit = nlohmann::ordered_json::object();
    for (const SweepLine &st : vLines) {
        jPoints[lineName(st.iLine)] = st.vMm3;
        jFit[lineName(st.iLine)] = {{"name", st.sName},
                                    {"slope_cc_min", st.stFit.dSlopeCcMin},
                                    {"dead_time_ms", st.stFit.dDeadTimeMs},
                                    {"r2", st.stFit.dR2},
                                    {"max_residual_mm3", st.stFit.dMaxResidualMm3}};
    }
    j["mm3_per_pulse"] = jPoints;
    j["fit"] = jFit;
}

void reportStepEnd(const Given &stGiven, const StepStats &stStats, double dSeconds,
                   const std::string &sOutcome) {
    if (iStepOpen >= 0)
        closeStep(stGiven, stStats, dSeconds, sOutcome);
}

bool reportEnd(const std::string &sOutcome, int iStatus, std::string &sWhy) {
    if (fdReport < 0)
        return true;
    jRun["end"] = now();
    jRun["outcome"] = sOutcome;
    jRun["status"] = iStatus;
    // Replaced, not refused: a programme's text may hold what is no UTF-8 only where it was read
    // as such, but a port's name or a path may hold anything.
    std::string sLine =
        jRun.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    bool bCutFailed = false;
    Result r = closeAfter(fdReport, appendWhole(fdReport, sLine, bCutFailed));
    fdReport = -1;
    if (!r)
        sWhy = bCutFailed ? trf("%s: the report is not written: %s; its beginning is left in the "
                                "file",
                                sReportPath.c_str(), strerror(r.iErr))
                          : trf("%s: the report is not written: %s", sReportPath.c_str(),
                                strerror(r.iErr));
    return (bool)r;
}
