#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "settings.h"

struct AcceptedCase {
    const char *pszPort;
    const char *pszClock;
    PortKind ePort;
    const char *pszPath;
    unsigned uAddress;
    ClockKind eClock;
};

void PrintTo(const AcceptedCase &c, std::ostream *os) {
    *os << (c.pszPort ? c.pszPort : "(unset)") << " " << (c.pszClock ? c.pszClock : "(unset)");
}

class SettingsAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(SettingsAccepted, SaysWhatTheValuesMean) {
    const AcceptedCase &c = GetParam();
    Settings st;
    std::string sWhy;
    ASSERT_TRUE(settingsParse(c.pszPort, c.pszClock, st, sWhy)) << sWhy;
    EXPECT_EQ(st.ePort, c.ePort);
    EXPECT_EQ(st.sPath, c.pszPath);
    EXPECT_EQ(st.uIoAddress, c.uAddress);
    EXPECT_EQ(st.eClock, c.eClock);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsAccepted,
    testing::Values(
        AcceptedCase{nullptr, nullptr, PORT_PPDEV_AT_ADDRESS, "", 0, CLOCK_KIND_REAL},
        AcceptedCase{"", "", PORT_PPDEV_AT_ADDRESS, "", 0, CLOCK_KIND_REAL},
        AcceptedCase{"parport1", "real", PORT_PPDEV_DEVICE, "/dev/parport1", 0, CLOCK_KIND_REAL},
        AcceptedCase{"/dev/parport12", nullptr, PORT_PPDEV_DEVICE, "/dev/parport12", 0,
                     CLOCK_KIND_REAL},
        AcceptedCase{"io:0x378", nullptr, PORT_DIRECT_IO, "", 0x378, CLOCK_KIND_REAL},
        AcceptedCase{"io:888", nullptr, PORT_DIRECT_IO, "", 888, CLOCK_KIND_REAL},
        AcceptedCase{"io:0XFFFF", nullptr, PORT_DIRECT_IO, "", 0xFFFF, CLOCK_KIND_REAL},
        AcceptedCase{"sim:t.trace", "virtual", PORT_SIMULATED, "t.trace", 0, CLOCK_KIND_VIRTUAL},
        AcceptedCase{"sim:trace dir/a b", nullptr, PORT_SIMULATED, "trace dir/a b", 0,
                     CLOCK_KIND_REAL}));

struct RefusedCase {
    const char *pszPort;
    const char *pszClock;
    const char *pszWhyStart; // the refusal names the setting first
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << (c.pszPort ? c.pszPort : "(unset)") << " " << (c.pszClock ? c.pszClock : "(unset)");
}

class SettingsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SettingsRefused, NamesTheSettingAndTheReason) {
    const RefusedCase &c = GetParam();
    Settings st;
    std::string sWhy;
    EXPECT_FALSE(settingsParse(c.pszPort, c.pszClock, st, sWhy));
    EXPECT_EQ(sWhy.rfind(c.pszWhyStart, 0), 0u) << sWhy;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRefused,
    testing::Values(RefusedCase{"lpt1", nullptr, "NOZW_PORT=lpt1: неизвестный порт"},
                    RefusedCase{"parport", nullptr, "NOZW_PORT=parport: неизвестный порт"},
                    RefusedCase{"parport1x", nullptr, "NOZW_PORT=parport1x: неизвестный порт"},
                    RefusedCase{"io:", nullptr, "NOZW_PORT=io:: неверный адрес"},
                    RefusedCase{"io:0x", nullptr, "NOZW_PORT=io:0x: неверный адрес"},
                    RefusedCase{"io:0x10000", nullptr, "NOZW_PORT=io:0x10000: неверный адрес"},
                    RefusedCase{"io:378h", nullptr, "NOZW_PORT=io:378h: неверный адрес"},
                    RefusedCase{"io:-1", nullptr, "NOZW_PORT=io:-1: неверный адрес"},
                    RefusedCase{"sim:", nullptr, "NOZW_PORT=sim: не указан файл"},
                    RefusedCase{"gpio:", nullptr, "NOZW_PORT=gpio:: ожидается gpio:ЧИП:ЛИНИИ"},
                    RefusedCase{"gpio:gpiochip0", nullptr, "NOZW_PORT=gpio:gpiochip0: ожидается"},
                    RefusedCase{"gpio::17", nullptr, "NOZW_PORT=gpio::17: ожидается"},
                    RefusedCase{"gpio:gpiochip0:", nullptr, "NOZW_PORT=gpio:gpiochip0:: ожидается"},
                    RefusedCase{"gpio:c:1,,2", nullptr, "NOZW_PORT=gpio:c:1,,2: ожидается"},
                    RefusedCase{"gpio:c:1,", nullptr, "NOZW_PORT=gpio:c:1,: ожидается"},
                    RefusedCase{"gpio:c:-,-", nullptr, "NOZW_PORT=gpio:c:-,-: ожидается"},
                    RefusedCase{"gpio:c:0,1,2,3,4,5,6,7,8", nullptr,
                                "NOZW_PORT=gpio:c:0,1,2,3,4,5,6,7,8: ожидается"},
                    RefusedCase{"sim:t", "fast", "NOZW_CLOCK=fast: неизвестные часы"},
                    RefusedCase{"sim:t", "REAL", "NOZW_CLOCK=REAL: неизвестные часы"},
                    RefusedCase{nullptr, "virtual", "NOZW_CLOCK=virtual: виртуальные часы"},
                    RefusedCase{"io:0x378", "virtual", "NOZW_CLOCK=virtual: виртуальные часы"}));

struct GpioCase {
    const char *pszPort;
    const char *pszChip;
    std::vector<std::string> vLines;
    unsigned uDriven; // the mask bits that have a line
};

void PrintTo(const GpioCase &c, std::ostream *os) {
    *os << c.pszPort;
}

class SettingsGpio : public testing::TestWithParam<GpioCase> {};

TEST_P(SettingsGpio, SplitsTheChipFromItsLinesAndKnowsWhichBitsAreDriven) {
    const GpioCase &c = GetParam();
    Settings st;
    std::string sWhy;
    ASSERT_TRUE(settingsParse(c.pszPort, nullptr, st, sWhy)) << sWhy;
    EXPECT_EQ(st.ePort, PORT_GPIO);
    EXPECT_EQ(st.sChip, c.pszChip);
    EXPECT_EQ(st.vLines, c.vLines);
    EXPECT_EQ(settingsDrivenBits(st), c.uDriven);
    EXPECT_EQ(settingsPortName(st), std::string("gpio:") + c.pszChip);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsGpio,
    testing::Values(GpioCase{"gpio:gpiochip0:17,27,22,-,5,6,13,19",
                             "gpiochip0",
                             {"17", "27", "22", "-", "5", "6", "13", "19"},
                             0xF7},
                    GpioCase{"gpio:/dev/gpiochip1:GPIO17", "/dev/gpiochip1", {"GPIO17"}, 0x01},
                    // a label may hold a colon; the lines follow the last one
                    GpioCase{"gpio:ftdi:usb 1-2:-,-,4", "ftdi:usb 1-2", {"-", "-", "4"}, 0x04}));

TEST(SettingsDrivenBits, AreAllEightOnEveryOtherPort) {
    for (const char *psz : {"parport0", "io:0x378", "sim:t"}) {
        Settings st;
        std::string sWhy;
        ASSERT_TRUE(settingsParse(psz, nullptr, st, sWhy)) << sWhy;
        EXPECT_EQ(settingsDrivenBits(st), 0xFFu) << psz;
    }
}
