#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "cleaning.h"
#include "guardian.h"
#include "pins.h"
#include "port.h"
#include "ppdev.h"
#include "support.h"
#include "train.h"

namespace {

// A stand-in for /proc/sys/dev/parport with two cards; base-addr holds base and high base.
struct ProcParport : testing::Test {
    ScratchDir dir;
    void SetUp() override {
        addPort("parport0", "632\t1656\n");
        addPort("parport1", "888\t1912\n");
        std::filesystem::create_directory(dir.file("default")); // has no base-addr
    }
    void addPort(const std::string &sName, const std::string &sBase) {
        std::filesystem::create_directory(dir.file(sName));
        std::ofstream(dir.file(sName + "/base-addr")) << sBase;
    }
};

} // namespace

TEST_F(ProcParport, FindsThePortByItsBaseAddress) {
    std::string sDevice, sWhy;
    ASSERT_TRUE(ppdevFind(dir.sPath.c_str(), 0x378, sDevice, sWhy)) << sWhy;
    EXPECT_EQ(sDevice, "/dev/parport1");
    ASSERT_TRUE(ppdevFind(dir.sPath.c_str(), 0x278, sDevice, sWhy)) << sWhy;
    EXPECT_EQ(sDevice, "/dev/parport0");
}

TEST_F(ProcParport, AnAbsentAddressIsRefusedWithThePortsThatExist) {
    std::string sDevice, sWhy;
    EXPECT_FALSE(ppdevFind(dir.sPath.c_str(), 0x3bc, sDevice, sWhy));
    EXPECT_NE(sWhy.find("parport0 0x278"), std::string::npos) << sWhy;
    EXPECT_NE(sWhy.find("parport1 0x378"), std::string::npos) << sWhy;
}

// A device file that is not there: which of the ports there are, or the driver to load.
TEST_F(ProcParport, AMissingDeviceSaysWhatThereIsOrWhatToLoad) {
    EXPECT_EQ(ppdevMissing(dir.sPath.c_str(), "/dev/parport1"),
              "no device file (the module ppdev: sudo modprobe ppdev)");
    std::string sWhy = ppdevMissing(dir.sPath.c_str(), "/dev/parport7");
    EXPECT_TRUE(sWhy == "no such port (there are: parport0 0x278, parport1 0x378)" ||
                sWhy == "no such port (there are: parport1 0x378, parport0 0x278)")
        << sWhy;
    EXPECT_EQ(ppdevMissing("/nonexistent/parport", "/dev/parport0"),
              "the system has no parallel ports (the drivers: sudo modprobe -a parport_pc ppdev; "
              "none even then: the port is off in the BIOS)");
}

TEST(PpdevFind, NoParallelPortSupportIsRefused) {
    std::string sDevice, sWhy;
    EXPECT_FALSE(ppdevFind("/nonexistent/parport", 0x378, sDevice, sWhy));
    EXPECT_NE(sWhy.find("no parallel ports"), std::string::npos) << sWhy;
}

namespace {

// A parallel port at ppdev's boundary: every call on it, in order, the data register's bytes
// among them. Its device is descriptor 500; PPEXCL and PPCLAIM answer as set.
struct FakePort {
    std::vector<std::string> vCalls;
    int iExclErr = 0;
    int iClaimErr = 0;
    unsigned char cStatus = 0x78; // every status pin high but Busy's (pin 11, inverted)
    bool bRecordStatus = true;    // a train reads it every few milliseconds
    bool bSharedWaits = false;    // the second claim, the shared one, sleeps until a signal
    int nClaims = 0;
};

FakePort *pPort = nullptr;

int fakeOpen(const char *, int) {
    pPort->vCalls.push_back("open");
    return 500;
}

int fakeIoctl(int fd, unsigned long ulRequest, void *pArg) {
    EXPECT_EQ(fd, 500);
    auto answer = [](int iErr) {
        errno = iErr;
        return iErr == 0 ? 0 : -1;
    };
    switch (ulRequest) {
    case PPEXCL:
        pPort->vCalls.push_back("excl");
        return answer(pPort->iExclErr);
    case PPCLAIM:
        pPort->vCalls.push_back("claim");
        if (pPort->bSharedWaits && ++pPort->nClaims == 2) {
            // As the kernel sleeps for a port another holds: until a signal, 20 s at most here.
            timespec ts{20, 0};
            bool bInterrupted = ppoll(nullptr, 0, &ts, nullptr) < 0 && errno == EINTR;
            pPort->vCalls.push_back(bInterrupted ? "interrupted" : "never interrupted");
            return answer(bInterrupted ? EINTR : ENXIO);
        }
        return answer(pPort->iClaimErr);
    case PPRELEASE:
        pPort->vCalls.push_back("release");
        return 0;
    case PPWDATA: {
        char ach[16];
        snprintf(ach, sizeof ach, "data %02x", *static_cast<unsigned char *>(pArg));
        pPort->vCalls.push_back(ach);
        return 0;
    }
    case PPDATADIR:
        pPort->vCalls.push_back(*static_cast<int *>(pArg) == 0 ? "drive" : "read");
        return 0;
    case PPFCONTROL: {
        auto *p = static_cast<ppdev_frob_struct *>(pArg);
        char ach[32];
        snprintf(ach, sizeof ach, "control %02x/%02x", p->val, p->mask);
        pPort->vCalls.push_back(ach);
        return 0;
    }
    case PPCLRIRQ:
        pPort->vCalls.push_back("take interrupts");
        *static_cast<int *>(pArg) = 0;
        return 0;
    case PPRSTATUS:
        if (pPort->bRecordStatus)
            pPort->vCalls.push_back("status");
        *static_cast<unsigned char *>(pArg) = pPort->cStatus;
        return 0;
    default:
        ADD_FAILURE() << "an unexpected call on the port";
        return answer(ENOTTY);
    }
}

int fakeClose(int) {
    pPort->vCalls.push_back("close");
    return 0;
}

class Ppdev : public testing::Test {
  protected:
    FakePort port;
    void SetUp() override {
        pPort = &port;
        ppdevUseKernel({fakeOpen, fakeIoctl, fakeClose});
    }
    void TearDown() override {
        ppdevUseKernel({[](const char *p, int i) { return ::open(p, i); },
                        [](int fd, unsigned long ul, void *p) { return ioctl(fd, ul, p); },
                        ::close});
        pPort = nullptr;
    }
    using Calls = std::vector<std::string>;
};

} // namespace

// The latch is set to 0 before the lines drive, every byte is written as it is given, and the
// claim is given back at the end.
TEST_F(Ppdev, ClaimsZeroesTheLatchThenDrivesAndWritesEachByte) {
    std::string sWhy;
    bool bStopped = true;
    ASSERT_TRUE(ppdevOpen("/dev/parport0", ParallelBench{}, bStopped, sWhy)) << sWhy;
    EXPECT_FALSE(bStopped);
    for (byte b : {0x05, 0x00, 0xff})
        EXPECT_TRUE(ppdevWrite(b));
    EXPECT_TRUE(ppdevClose());
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "data 00", "drive", "data 05", "data 00",
                                  "data ff", "release", "close"}));
}

TEST_F(Ppdev, ARefusedOpenWritesNothing) {
    port.iExclErr = ENOTTY;
    std::string sWhy;
    bool bStopped = false;
    EXPECT_FALSE(ppdevOpen("/dev/parport0", ParallelBench{}, bStopped, sWhy));
    EXPECT_EQ(sWhy, "this is no parallel port");
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "close"}));
}

// A port that another program holds shared: the claim waits for it about 3 s and gives up, whatever
// signal mask nozw was started with (SIGALRM blocked, say); the mask, SIGALRM's handler and the
// timer are nozw's own again afterwards.
TEST_F(Ppdev, AClaimThatWaitsGivesUpInAboutThreeSecondsWhateverTheSignalMask) {
    for (bool bBlocked : {false, true}) {
        port = FakePort{};
        port.iClaimErr = ENXIO;
        port.bSharedWaits = true;
        sigset_t stAlarm, stBefore, stAfter;
        sigemptyset(&stAlarm);
        sigaddset(&stAlarm, SIGALRM);
        ASSERT_EQ(pthread_sigmask(bBlocked ? SIG_BLOCK : SIG_UNBLOCK, &stAlarm, &stBefore), 0);
        std::string sWhy;
        bool bStopped = false;
        long long llStart = steadyMs();
        EXPECT_FALSE(ppdevOpen("/dev/parport0", ParallelBench{}, bStopped, sWhy));
        long long llTookMs = steadyMs() - llStart;
        pthread_sigmask(SIG_SETMASK, &stBefore, &stAfter);
        const char *pszMask = bBlocked ? "SIGALRM blocked" : "SIGALRM let in";
        EXPECT_EQ(sWhy, "the port is held by another program") << pszMask;
        EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "close", "open", "claim",
                                      "interrupted", "close"}))
            << pszMask;
        EXPECT_GE(llTookMs, 2900) << pszMask << ": gave up before its time";
        EXPECT_EQ(sigismember(&stAfter, SIGALRM) == 1, bBlocked) << pszMask << ": mask changed";
        struct sigaction sa {};
        sigaction(SIGALRM, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_DFL) << pszMask << ": handler left behind";
        itimerval it{};
        getitimer(ITIMER_REAL, &it);
        EXPECT_EQ(it.it_value.tv_sec + it.it_value.tv_usec, 0) << pszMask << ": timer left on";
    }
}

// The guardian's rescue opens the port anew, sets 0 and lets it go.
TEST_F(Ppdev, TheRescueOpensTheDeadTrainsPortAndWritesZero) {
    PortPlan st;
    st.ePort = PORT_PPDEV_DEVICE;
    st.sDevice = "/dev/parport0";
    std::string sWhy;
    ASSERT_TRUE(portRescue(st, 0, sWhy)) << sWhy;
    EXPECT_EQ(port.vCalls,
              (Calls{"open", "excl", "claim", "data 00", "drive", "data 00", "release", "close"}));
}

// --- The bench's lines on the control and status registers. ---

namespace {

Settings benchSettings(const char *pszStop, const char *pszWatchdog, const char *pszRun) {
    Settings st;
    std::string sWhy;
    EXPECT_TRUE(settingsParse("/dev/parport0", nullptr, st, sWhy)) << sWhy;
    EXPECT_TRUE(settingsParseBench(st, pszStop, pszWatchdog, pszRun, nullptr, sWhy)) << sWhy;
    return st;
}

} // namespace

// Each output's level on its pin through the port's inversion: nStrobe (1), nAutoFd (14) and
// nSelectIn (17) inverted, nInit (16) not; each status pin likewise, Busy (11) inverted.
TEST(Pins, EachLineIsItsRegistersBitThroughThePortsInversion) {
    struct Case {
        const char *pszPin;
        byte bBit;
        bool bInverted;
    };
    for (Case c : {Case{"pin1", 0x01, true}, Case{"pin14", 0x02, true}, Case{"pin16", 0x04, false},
                   Case{"pin17", 0x08, true}}) {
        Settings st = benchSettings(nullptr, nullptr, c.pszPin);
        ParallelBench stBench = pinsBench(st);
        EXPECT_EQ(stBench.bControlMask, c.bBit) << c.pszPin;
        EXPECT_EQ(stBench.bControlRest, c.bInverted ? c.bBit : 0) << c.pszPin << " at rest";
        EXPECT_EQ(pinsControl(st, 1), c.bInverted ? 0 : c.bBit) << c.pszPin << " high";
        EXPECT_EQ(pinsControl(st, 0), stBench.bControlRest) << c.pszPin << " low";
    }
    for (Case c :
         {Case{"pin10", 0x40, false}, Case{"pin11", 0x80, true}, Case{"pin12", 0x20, false},
          Case{"pin13", 0x10, false}, Case{"pin15", 0x08, false}}) {
        for (bool bLow : {false, true}) {
            Settings st = benchSettings((std::string(c.pszPin) + (bLow ? ":low" : "")).c_str(),
                                        nullptr, nullptr);
            ParallelBench stBench = pinsBench(st);
            byte bHigh = c.bInverted ? 0 : c.bBit; // the register with the pin high
            EXPECT_EQ(pinsStopPressed(stBench, (byte)(bHigh | (~c.bBit & 0xff))), !bLow)
                << c.pszPin << (bLow ? ":low" : "") << " high, every other bit set";
            EXPECT_EQ(pinsStopPressed(stBench, (byte)(bHigh ^ c.bBit)), bLow)
                << c.pszPin << (bLow ? ":low" : "") << " low";
        }
    }
}

// The stop input is read before anything is written; pressed, the port is let go untouched.
TEST_F(Ppdev, ReadsTheStopInputBeforeAnyWriteAndSetsTheOutputsToRestWithTheLatch) {
    Settings st = benchSettings("pin15", "pin17", "pin1,pin16");
    std::string sWhy;
    bool bStopped = false;
    port.cStatus = 0x00; // pin 15 low: not pressed
    ASSERT_TRUE(ppdevOpen("/dev/parport0", pinsBench(st), bStopped, sWhy)) << sWhy;
    EXPECT_FALSE(bStopped);
    EXPECT_TRUE(ppdevClose());
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "status", "data 00", "control 09/0d",
                                  "drive", "release", "close"}));

    port.vCalls.clear();
    port.cStatus = 0x08; // pin 15 high: pressed
    EXPECT_FALSE(ppdevOpen("/dev/parport0", pinsBench(st), bStopped, sWhy));
    EXPECT_TRUE(bStopped);
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "status", "release", "close"}));
}

TEST_F(Ppdev, TheRescueSetsTheBenchOutputsToRestAfterTheDataLines) {
    PortPlan st;
    st.ePort = PORT_PPDEV_DEVICE;
    st.sDevice = "/dev/parport0";
    st.bControlMask = 0x0d;
    st.bControlRest = 0x09;
    std::string sWhy;
    ASSERT_TRUE(portRescue(st, 0, sWhy)) << sWhy;
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "data 00", "control 09/0d", "drive",
                                  "data 00", "release", "close"}));
}

// A whole train: the run output and the watchdog through the control register, the data lines
// through the data register, in one order; at the end the data lines first, then every output.
TEST_F(Ppdev, ATrainDrivesTheBenchOutputsAroundItsPulsesAndRestsThemLast) {
    std::string sWhy, sDoubt;
    if (!guardianOutlivesNozw(sWhy, sDoubt))
        GTEST_SKIP() << sWhy;
    Settings st = benchSettings("pin15", "pin17:1000", "pin16");
    port.cStatus = 0x00;
    port.bRecordStatus = false;
    ASSERT_TRUE(trainOpenWith(st, 0x378, 1, "1", 10, 2, 1));
    EXPECT_EQ(cleaning(1, 10, 20, 1), 0); // ten pulses of 20 ms at 10 Hz
    EXPECT_TRUE(trainClose());

    // From the first write: pin 16 high (bit 2 set) and pin 17 high (bit 3 clear) together.
    auto itFirst = std::find(port.vCalls.begin(), port.vCalls.end(), "drive");
    ASSERT_NE(itFirst, port.vCalls.end());
    ++itFirst;
    ASSERT_NE(itFirst, port.vCalls.end());
    EXPECT_EQ(*itFirst, "control 04/0c");
    size_t nToggles = 0, nPulses = 0;
    for (auto it = itFirst + 1; it != port.vCalls.end(); ++it) {
        nToggles += *it == "control 04/0c" || *it == "control 0c/0c";
        nPulses += *it == "data 01";
    }
    EXPECT_EQ(nPulses, 10u);
    // 1000 Hz for about a second: two thousand toggles, give or take the machine's hold-ups.
    EXPECT_GT(nToggles, 1000u);
    // The train's last edge, maybe a toggle due then, and every output low before the release.
    size_t n = port.vCalls.size();
    ASSERT_GE(n, 4u);
    EXPECT_EQ(port.vCalls[n - 1], "close");
    EXPECT_EQ(port.vCalls[n - 2], "release");
    EXPECT_EQ(port.vCalls[n - 3], "control 08/0c") << "pin 16 low, pin 17 low";
    auto itData = std::find_if(port.vCalls.rbegin(), port.vCalls.rend(),
                               [](const std::string &s) { return s.rfind("data", 0) == 0; });
    ASSERT_NE(itData, port.vCalls.rend());
    EXPECT_EQ(*itData, "data 00");
    EXPECT_LE(itData - port.vCalls.rbegin(), 4) << "outputs changed long after the last edge";
}

// A stop input on pin 10 is told by the port's interrupt where the kernel gave the port an IRQ:
// the count is taken at the open, and again at each event before the input is read. Anywhere
// else, or without an IRQ, it is read at intervals alone.
TEST_F(Ppdev, AStopInputOnPinTenIsToldByThePortsInterruptWhereItHasAnIrq) {
    struct Case {
        const char *pszName;
        const char *pszStop;
        const char *pszIrq; // the port's irq file; nullptr: none
        bool bInterrupts;
    };
    for (const Case &c : {Case{"pin 10 with IRQ 7", "pin10", "7\n", true},
                          Case{"pin 10, pressed low, with IRQ 7", "pin10:low", "7\n", true},
                          Case{"pin 10 without an IRQ", "pin10", "-1\n", false},
                          Case{"pin 10 where the kernel says nothing", "pin10", nullptr, false},
                          Case{"pin 15 with IRQ 7", "pin15", "7\n", false}}) {
        ScratchDir dir;
        std::filesystem::create_directory(dir.file("parport0"));
        if (c.pszIrq != nullptr)
            std::ofstream(dir.file("parport0/irq")) << c.pszIrq;
        ppdevUseKernel({fakeOpen, fakeIoctl, fakeClose, dir.sPath.c_str()});
        port.vCalls.clear();
        port.cStatus = std::string(c.pszStop) == "pin10:low" ? 0x40 : 0x00; // not pressed
        Settings st = benchSettings(c.pszStop, nullptr, nullptr);
        std::string sWhy;
        bool bStopped = false;
        ASSERT_TRUE(ppdevOpen("/dev/parport0", pinsBench(st), bStopped, sWhy))
            << c.pszName << ": " << sWhy;
        EXPECT_EQ(ppdevStopFd(), c.bInterrupts ? 500 : -1) << c.pszName;
        Calls vOpen = {"open", "excl", "claim", "status", "data 00", "drive"};
        if (c.bInterrupts)
            vOpen.push_back("take interrupts");
        EXPECT_EQ(port.vCalls, vOpen) << c.pszName;
        EXPECT_TRUE(ppdevClose());
        EXPECT_EQ(ppdevStopFd(), -1) << c.pszName << ": after the close";
    }
}
