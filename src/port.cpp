#include "port.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "clock.h"
#include "gpio.h"
#include "ioport.h"
#include "messages.h"
#include "pins.h"
#include "ppdev.h"
#include "simport.h"

namespace {

// One backend: how it opens the port for the plan, writes a byte, closes, sets the port to 0
// anew for the guardian once nozw has died, and holds it there; and its bench lines: how it
// sets the outputs and reads the stop input, and whether a descriptor tells of its changes.
// sReason is the failure without the port's name.
struct Backend {
    PortKind kind;
    bool bStopFdOneEdge; // pfnStopFd tells of one edge only: read at intervals as well
    bool (*pfnOpen)(const Settings &st, word wAddress, unsigned long long ullLines,
                    PortPlan &stPlan, bool &bStopped, std::string &sReason);
    Result (*pfnWrite)(byte bValue, bool bOrigin);
    Result (*pfnClose)();
    bool (*pfnRescue)(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy);
    void (*pfnHold)(const PortPlan &stPlan); // nullptr: nothing to hold
    Result (*pfnBench)(unsigned uLevels, bool bOrigin);
    Result (*pfnStop)(bool bEvent, bool &bPressed);
    int (*pfnStopFd)(); // nullptr: the stop input is read at intervals
};

// The port open now: its settings, for the bench lines, and the time of its last write.
Settings stOpen;
ParallelBench stLptBench; // its bench lines as a parallel port holds them
long long llOpenLastNs = 0;
unsigned uBenchNow = 0; // the outputs' levels

// What the guardian needs to set a parallel port's bench outputs to rest.
void planControl(PortPlan &stPlan) {
    stPlan.bControlMask = stLptBench.bControlMask;
    stPlan.bControlRest = stLptBench.bControlRest;
}

// The rescue's bench: the outputs at rest, no stop input to read.
ParallelBench restOf(const PortPlan &stPlan) {
    ParallelBench st;
    st.bControlMask = stPlan.bControlMask;
    st.bControlRest = stPlan.bControlRest;
    return st;
}

bool openPpdevAtAddress(const Settings &st, word wAddress, unsigned long long, PortPlan &stPlan,
                        bool &bStopped, std::string &sReason) {
    if (!ppdevFind("/proc/sys/dev/parport", wAddress, stPlan.sDevice, sReason)) {
        stPlan.sName = portNameBefore(st, wAddress);
        return false;
    }
    stPlan.sName = stPlan.sDevice;
    planControl(stPlan);
    return ppdevOpen(stPlan.sDevice, stLptBench, bStopped, sReason);
}

bool openPpdevDevice(const Settings &st, word, unsigned long long, PortPlan &stPlan, bool &bStopped,
                     std::string &sReason) {
    stPlan.sDevice = st.sPath;
    planControl(stPlan);
    return ppdevOpen(stPlan.sDevice, stLptBench, bStopped, sReason);
}

Result writePpdev(byte bValue, bool) {
    return ppdevWrite(bValue);
}

// A parallel port's bench lines, through either way to its registers.
Result lptBench(Result (*pfnControl)(byte bMask, byte bValue), unsigned uLevels) {
    return pfnControl(stLptBench.bControlMask, pinsControl(stOpen, uLevels));
}

Result lptStop(Result (*pfnStatus)(byte &bStatus), bool &bPressed) {
    byte bStatus = 0;
    Result r = pfnStatus(bStatus);
    if (r)
        bPressed = pinsStopPressed(stLptBench, bStatus);
    return r;
}

Result benchPpdev(unsigned uLevels, bool) {
    return lptBench(ppdevControl, uLevels);
}

Result stopPpdev(bool bEvent, bool &bPressed) {
    if (bEvent) // the interrupts taken first: an edge after them is an event again
        if (Result r = ppdevStopEvent(); !r)
            return r;
    return lptStop(ppdevStatus, bPressed);
}

bool rescuePpdev(const PortPlan &stPlan, long long, std::string &sWhy) {
    // The dead process's claim ends when the kernel has closed its files.
    bool bOk = false, bStopped = false;
    for (int k = 0; k < 100 && !(bOk = ppdevOpen(stPlan.sDevice, restOf(stPlan), bStopped, sWhy));
         ++k)
        usleep(20000);
    if (!bOk)
        return false;
    Result r = ppdevWrite(0);
    if (!r)
        sWhy = strerror(r.iErr);
    (void)ppdevClose();
    return (bool)r;
}

bool openIo(const Settings &st, word, unsigned long long, PortPlan &stPlan, bool &bStopped,
            std::string &sReason) {
    stPlan.uIoAddress = st.uIoAddress;
    planControl(stPlan);
    return ioOpen(st.uIoAddress, stLptBench, bStopped, sReason);
}

Result writeIo(byte bValue, bool) {
    return ioWrite(bValue);
}

Result benchIo(unsigned uLevels, bool) {
    return lptBench(ioControl, uLevels);
}

Result stopIo(bool, bool &bPressed) {
    return lptStop(ioStatus, bPressed);
}

bool rescueIo(const PortPlan &stPlan, long long, std::string &sWhy) {
    bool bStopped = false;
    bool bOk = ioOpen(stPlan.uIoAddress, restOf(stPlan), bStopped, sWhy); // its check writes 0
    (void)ioClose();
    return bOk;
}

bool openSim(const Settings &st, word, unsigned long long ullLines, PortPlan &stPlan,
             bool &bStopped, std::string &sReason) {
    if (st.bStop && simStopPressed(st.stStop.sSim, st.bStopLow)) {
        bStopped = true; // before the trace: nothing of this run's is written
        return false;
    }
    size_t nTail = 2;
    for (const BenchLine &stLine : st.vOutputs) {
        stPlan.sOutputs += settingsTraceName(stLine) + " ";
        nTail = std::max(nTail, settingsTraceName(stLine).size() + 2);
    }
    bool bOk = simOpen(st.sPath, st.eClock == CLOCK_KIND_VIRTUAL,
                       simTraceBytes(ullLines, llOpenLastNs, nTail), sReason);
    stPlan.fdKeep = bOk ? simTraceFd() : -1;
    // Changes seen as they come, where the kernel tells of them; read at intervals otherwise.
    // The train reads it once more before the first pulse: nothing since the read above is lost.
    if (bOk && st.bStop)
        (void)simStopWatch(st.stStop.sSim);
    return bOk;
}

Result writeSim(byte bValue, bool bOrigin) {
    return simWrite(bOrigin ? 0 : clockNowNs(), bValue);
}

Result benchSim(unsigned uLevels, bool bOrigin) {
    for (size_t k = 0; k < stOpen.vOutputs.size(); ++k)
        if (((uLevels ^ uBenchNow) >> k & 1) != 0)
            if (Result r =
                    simWriteBench(bOrigin ? 0 : clockNowNs(), settingsTraceName(stOpen.vOutputs[k]),
                                  (uLevels >> k & 1) != 0);
                !r)
                return r;
    return {};
}

Result stopSim(bool bEvent, bool &bPressed) {
    if (bEvent)
        simStopTake();
    bPressed = simStopPressed(stOpen.stStop.sSim, stOpen.bStopLow);
    return {};
}

bool rescueSim(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy) {
    Result r = simAppend(stPlan.fdKeep, llTimeNs, 0);
    // Every output low after the data lines, whatever each was.
    for (size_t k = 0, n; r && (n = stPlan.sOutputs.find(' ', k)) != std::string::npos; k = n + 1)
        r = simAppend(stPlan.fdKeep, llTimeNs, 0, stPlan.sOutputs.substr(k, n - k).c_str());
    if (!r)
        sWhy = strerror(r.iErr);
    return (bool)r;
}

GpioHeld held(int fd, const GpioLineSet &stLines) {
    GpioHeld st;
    static_cast<GpioLineSet &>(st) = stLines;
    st.fd = fd;
    return st;
}

// The stop input first (pressed: nothing else is requested), then the injectors, then the bench
// outputs, each at 0 from its request on.
bool openGpio(const Settings &st, word, unsigned long long, PortPlan &stPlan, bool &bStopped,
              std::string &sReason) {
    if (st.bStop &&
        !gpioOpenStop(st.stStop.sChip, st.stStop.sLine, st.bStopLow, bStopped, sReason)) {
        sReason = st.stStop.sName + ": " + sReason;
        (void)gpioClose();
        return false;
    }
    if (bStopped) {
        (void)gpioClose();
        return false;
    }
    GpioHeld stHeld;
    bool bOk = gpioOpen(st.sChip, st.vLines, stPlan.sDevice, stHeld, sReason);
    stPlan.fdKeep = stHeld.fd;
    stPlan.stLines = stHeld;
    if (bOk && !st.vOutputs.empty()) {
        std::vector<std::string> vLines;
        for (const BenchLine &stLine : st.vOutputs)
            vLines.push_back(stLine.sLine);
        GpioHeld stBench;
        bOk = gpioOpenOutputs(st.vOutputs[0].sChip, vLines, stBench, sReason);
        if (!bOk)
            sReason = trf("gpio:%s (the bench outputs): %s", st.vOutputs[0].sChip.c_str(),
                          sReason.c_str());
        stPlan.fdBench = stBench.fd;
        stPlan.stBenchLines = stBench;
    }
    if (!bOk)
        (void)gpioClose();
    return bOk;
}

Result writeGpio(byte bValue, bool) {
    return gpioWrite(bValue);
}

Result benchGpio(unsigned uLevels, bool) {
    return gpioOutputs(uLevels);
}

Result stopGpio(bool bEvent, bool &bPressed) {
    return gpioStopPressed(bEvent, bPressed);
}

bool rescueGpio(const PortPlan &stPlan, long long, std::string &sWhy) {
    Result r = gpioZero(held(stPlan.fdKeep, stPlan.stLines));
    if (r && stPlan.fdBench >= 0)
        r = gpioZero(held(stPlan.fdBench, stPlan.stBenchLines));
    if (!r)
        sWhy = strerror(r.iErr);
    return (bool)r;
}

void holdGpio(const PortPlan &stPlan) {
    gpioHold(held(stPlan.fdKeep, stPlan.stLines), held(stPlan.fdBench, stPlan.stBenchLines));
}

// A row per port kind, each at its kind's place: a kind without its row, or a row out of place,
// does not build.
constexpr Backend kBackends[] = {
    {.kind = PORT_PPDEV_AT_ADDRESS,
     .bStopFdOneEdge = true,
     .pfnOpen = openPpdevAtAddress,
     .pfnWrite = writePpdev,
     .pfnClose = ppdevClose,
     .pfnRescue = rescuePpdev,
     .pfnHold = nullptr,
     .pfnBench = benchPpdev,
     .pfnStop = stopPpdev,
     .pfnStopFd = ppdevStopFd},
    {.kind = PORT_PPDEV_DEVICE,
     .bStopFdOneEdge = true,
     .pfnOpen = openPpdevDevice,
     .pfnWrite = writePpdev,
     .pfnClose = ppdevClose,
     .pfnRescue = rescuePpdev,
     .pfnHold = nullptr,
     .pfnBench = benchPpdev,
     .pfnStop = stopPpdev,
     .pfnStopFd = ppdevStopFd},
    {.kind = PORT_DIRECT_IO,
     .bStopFdOneEdge = false,
     .pfnOpen = openIo,
     .pfnWrite = writeIo,
     .pfnClose = ioClose,
     .pfnRescue = rescueIo,
     .pfnHold = nullptr,
     .pfnBench = benchIo,
     .pfnStop = stopIo,
     .pfnStopFd = nullptr},
    {.kind = PORT_SIMULATED,
     .bStopFdOneEdge = false,
     .pfnOpen = openSim,
     .pfnWrite = writeSim,
     .pfnClose = simClose,
     .pfnRescue = rescueSim,
     .pfnHold = nullptr,
     .pfnBench = benchSim,
     .pfnStop = stopSim,
     .pfnStopFd = simStopFd},
    {.kind = PORT_GPIO,
     .bStopFdOneEdge = false,
     .pfnOpen = openGpio,
     .pfnWrite = writeGpio,
     .pfnClose = gpioClose,
     .pfnRescue = rescueGpio,
     .pfnHold = holdGpio,
     .pfnBench = benchGpio,
     .pfnStop = stopGpio,
     .pfnStopFd = gpioStopFd},
};

constexpr bool eachRowAtItsKind() {
    for (size_t k = 0; k < std::size(kBackends); ++k)
        if (kBackends[k].kind != (PortKind)k)
            return false;
    return std::size(kBackends) == PORT_KIND_COUNT;
}
static_assert(eachRowAtItsKind(), "a port kind without its backend, or a row out of its place");

// The row of a kind, which the check above makes its place.
const Backend &backendOf(PortKind eKind) {
    return kBackends[eKind];
}

const Backend *pBackend = &backendOf(PORT_PPDEV_AT_ADDRESS);

} // namespace

bool portOpen(const Settings &stSettings, word wAddress, unsigned long long ullWrites,
              long long llLastNs, PortPlan &stPlan, bool &bStopped, std::string &sWhy) {
    stPlan = PortPlan{}; // nothing of an earlier train's port
    stPlan.ePort = stSettings.ePort;
    stPlan.sName = settingsPortName(stSettings);
    pBackend = &backendOf(stSettings.ePort);
    bStopped = false;
    stOpen = stSettings;
    stLptBench = pinsBench(stSettings);
    llOpenLastNs = llLastNs;
    uBenchNow = 0;
    std::string sReason;
    // The guardian's lines come after the train's last.
    bool bOk = pBackend->pfnOpen(stSettings, wAddress, ullWrites + 1 + stSettings.vOutputs.size(),
                                 stPlan, bStopped, sReason);
    if (!bOk && !bStopped)
        sWhy = stPlan.sName + ": " + sReason;
    return bOk;
}

Result portWrite(byte bValue, bool bOrigin) {
    return pBackend->pfnWrite(bValue, bOrigin);
}

Result portBench(unsigned uLevels, bool bOrigin) {
    if (uLevels == uBenchNow)
        return {};
    Result r = pBackend->pfnBench(uLevels, bOrigin);
    if (r)
        uBenchNow = uLevels;
    return r;
}

Result portStopPressed(bool &bPressed, bool bEvent) {
    return pBackend->pfnStop(bEvent, bPressed);
}

std::string portNameBefore(const Settings &st, word wAddress) {
    std::string sName = settingsPortName(st);
    return sName.empty() ? trf("parallel port 0x%x", (unsigned)wAddress) : sName;
}

std::string portStopNote(const Settings &st) {
    // The simulated port reads a missing or garbled file as pressed, the safe way: say which.
    if (st.ePort != PORT_SIMULATED || !st.bStop)
        return "";
    int fd = open(st.stStop.sSim.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? tr("there is no file, and without a file the button counts as "
                                    "pressed")
                               : trf("the file cannot be read (%s), and then the button counts as "
                                     "pressed",
                                     strerror(errno));
    char c = 0;
    bool bRead = read(fd, &c, 1) == 1;
    close(fd);
    return bRead && (c == '0' || c == '1')
               ? ""
               : tr("the file holds neither 0 nor 1, and then the button counts as pressed");
}

int portStopFd() {
    return pBackend->pfnStopFd != nullptr ? pBackend->pfnStopFd() : -1;
}

bool portStopPolled() {
    return portStopFd() < 0 || pBackend->bStopFdOneEdge;
}

Result portClose() {
    return pBackend->pfnClose();
}

bool portRescue(const PortPlan &stPlan, long long llTimeNs, std::string &sWhy) {
    return backendOf(stPlan.ePort).pfnRescue(stPlan, llTimeNs, sWhy);
}

void portHold(const PortPlan &stPlan) {
    if (backendOf(stPlan.ePort).pfnHold != nullptr)
        backendOf(stPlan.ePort).pfnHold(stPlan);
}
