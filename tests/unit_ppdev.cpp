#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "port.h"
#include "ppdev.h"
#include "support.h"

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
              "нет файла устройства (модуль ppdev: sudo modprobe ppdev)");
    std::string sWhy = ppdevMissing(dir.sPath.c_str(), "/dev/parport7");
    EXPECT_TRUE(sWhy == "нет такого порта (есть: parport0 0x278, parport1 0x378)" ||
                sWhy == "нет такого порта (есть: parport1 0x378, parport0 0x278)")
        << sWhy;
    EXPECT_EQ(ppdevMissing("/nonexistent/parport", "/dev/parport0"),
              "в системе нет параллельных портов (драйверы: sudo modprobe -a parport_pc ppdev; нет "
              "и после этого: порт выключен в BIOS)");
}

TEST(PpdevFind, NoParallelPortSupportIsRefused) {
    std::string sDevice, sWhy;
    EXPECT_FALSE(ppdevFind("/nonexistent/parport", 0x378, sDevice, sWhy));
    EXPECT_NE(sWhy.find("нет параллельных портов"), std::string::npos) << sWhy;
}

namespace {

// A parallel port at ppdev's boundary: every call on it, in order, the data register's bytes
// among them. Its device is descriptor 500; PPEXCL and PPCLAIM answer as set.
struct FakePort {
    std::vector<std::string> vCalls;
    int iExclErr = 0;
    int iClaimErr = 0;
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
    ASSERT_TRUE(ppdevOpen("/dev/parport0", sWhy)) << sWhy;
    for (byte b : {0x05, 0x00, 0xff})
        EXPECT_TRUE(ppdevWrite(b));
    EXPECT_TRUE(ppdevClose());
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "claim", "data 00", "drive", "data 05", "data 00",
                                  "data ff", "release", "close"}));
}

TEST_F(Ppdev, ARefusedOpenWritesNothing) {
    port.iExclErr = ENOTTY;
    std::string sWhy;
    EXPECT_FALSE(ppdevOpen("/dev/parport0", sWhy));
    EXPECT_EQ(sWhy, "это не параллельный порт");
    EXPECT_EQ(port.vCalls, (Calls{"open", "excl", "close"}));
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
