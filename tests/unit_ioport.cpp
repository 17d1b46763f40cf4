/*
 * Checks that ioportsOwner names the device holding a range of I/O ports. Each table row has the
 * sample listing written to a scratch file and the lookup run on that file, so the machine's real
 * ports play no part. The rows cover nested buses, partial overlaps and ranges that only a bus
 * holds; a last test covers a file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ioport.h"
#include "support.h"

namespace {

// A /proc/ioports as a PC with a parallel port shows it to root: devices nested in their buses.
const char kIoports[] = "0000-0cf7 : PCI Bus 0000:00\n"
                        "  0000-001f : dma1\n"
                        "  0060-0060 : keyboard\n"
                        "  0070-0071 : rtc_cmos\n"
                        "  0278-027a : parport1\n"
                        "  0378-037a : parport0\n"
                        "  037b-037f : parport0\n"
                        "  03f8-03ff : serial\n"
                        "0cf8-0cff : PCI conf1\n"
                        "0d00-ffff : PCI Bus 0000:00\n"
                        "  e000-efff : PCI Bus 0000:01\n"
                        "    e000-e01f : 0000:01:00.0\n";

struct OwnerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *pszName;
    unsigned uAddress;
    // Empty where no device but a bus covers the ports.
    const char *pszOwner;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of OwnerCase.
void PrintTo(const OwnerCase &c, std::ostream *os) {
    *os << c.pszName;
}

class Ioports : public testing::TestWithParam<OwnerCase> {};

} // namespace

TEST_P(Ioports, NameTheDeviceThatHoldsTheThreeRegisters) {
    ScratchDir dir;
    // The temporary stream closes at the end of this statement, so the listing is on disk before
    // the lookup reads it.
    std::ofstream(dir.file("ioports")) << kIoports;
    const OwnerCase &c = GetParam();
    // The last port is inclusive: 0x378 asks for 0x378 to 0x37a, and 0x3f6 reaches 0x3f8, the
    // first serial port.
    EXPECT_EQ(ioportsOwner(dir.file("ioports").c_str(), c.uAddress, c.uAddress + 2), c.pszOwner);
}

INSTANTIATE_TEST_SUITE_P(Table, Ioports,
                         testing::Values(OwnerCase{"TheFirstParallelPort", 0x378, "parport0"},
                                         OwnerCase{"TheSecondParallelPort", 0x278, "parport1"},
                                         OwnerCase{"TheResetRegister", 0xcf9, "PCI conf1"},
                                         OwnerCase{"OverlappingTheSerialPortsEnd", 0x3f6, "serial"},
                                         OwnerCase{"ADeviceDeepInABridge", 0xe010, "0000:01:00.0"},
                                         OwnerCase{"OnlyABusHoldsIt", 0x3bc, ""},
                                         OwnerCase{"TheRealTimeClock", 0x70, "rtc_cmos"}),
                         [](const testing::TestParamInfo<OwnerCase> &info) {
                             return info.param.pszName;
                         });

TEST(Ioports, AnUnreadableFileNamesNoOwner) {
    EXPECT_EQ(ioportsOwner("/nonexistent/ioports", 0x378, 0x37a), "");
}
