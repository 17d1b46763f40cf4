/*
 * Holds the settings parsers to tables of literal values, comparing the parsed fields where a
 * value is taken and the start or whole of the refusal text where it is not. settingsParse turns a
 * port and a clock into a Settings; settingsParseBench then adds the bench lines to that same
 * object, because which lines it takes depends on the port already in it. The last tests go
 * through settingsRead, settingsTolerance and settingsValue instead, with a real file in a scratch
 * directory. Those tests share the process's environment and the path given to settingsUseFile, so
 * they set or clear what they depend on before reading.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "settings.h"
#include "support.h"

// A null port or clock stands for an unset variable, "" for one set to nothing. pszPath is
// compared with a std::string, so it has to be "" and not null for ports without a path.
struct AcceptedCase {
    const char *pszPort;
    const char *pszClock;
    PortKind ePort;
    const char *pszPath;
    unsigned uAddress;
    ClockKind eClock;
};

// GoogleTest finds this overload by the argument's type and prints the case with it; otherwise a
// failure would show the struct's raw bytes. Null pointers are replaced first, as streaming a null
// const char* is undefined.
void PrintTo(const AcceptedCase &c, std::ostream *os) {
    *os << (c.pszPort ? c.pszPort : "(unset)") << " " << (c.pszClock ? c.pszClock : "(unset)");
}

class SettingsAccepted : public testing::TestWithParam<AcceptedCase> {};

// The parse is an ASSERT because the fields mean nothing after a refusal; the reason is printed
// when it fails.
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

// The first two rows hold unset and empty to the same result. A bare parportN gains the /dev/
// prefix. An io: address is hexadecimal after 0x or 0X and decimal otherwise: 888 is 3*256 + 7*16
// + 8, the same port as 0x378. 0xFFFF is the highest address taken, with 0x10000 among the
// refusals below. What follows sim: is kept as it stands, spaces and slashes included.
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

// rfind with position 0 can match only at the very start, so a result of 0 means that sWhy begins
// with the expected text, and the search never runs further into the string. A row may therefore
// stop short of the full message.
TEST_P(SettingsRefused, NamesTheSettingAndTheReason) {
    const RefusedCase &c = GetParam();
    Settings st;
    std::string sWhy;
    EXPECT_FALSE(settingsParse(c.pszPort, c.pszClock, st, sWhy));
    EXPECT_EQ(sWhy.rfind(c.pszWhyStart, 0), 0u) << sWhy;
}

// Refusals repeat the value as given and then add a colon, which is why "io:" shows two in a row.
// Numbers must be used up to their last character, so 378h fails. A gpio list may have no empty
// entry, no more than eight entries, and at least one that is not "-". Clock names are
// case-sensitive, and the virtual clock is refused on the default port and on io:, though the
// table above accepts it with sim:.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRefused,
    testing::Values(
        RefusedCase{"lpt1", nullptr, "NOZW_PORT=lpt1: an unknown port"},
        RefusedCase{"parport", nullptr, "NOZW_PORT=parport: an unknown port"},
        RefusedCase{"parport1x", nullptr, "NOZW_PORT=parport1x: an unknown port"},
        // the refusal offers every kind's forms, as the kinds' rows give them
        RefusedCase{"lpt2", nullptr,
                    "NOZW_PORT=lpt2: an unknown port (allowed: empty, parportN, /dev/parportN, "
                    "io:ADDRESS, sim:FILE, gpio:CHIP:LINES)"},
        RefusedCase{"io:", nullptr, "NOZW_PORT=io:: a wrong port address"},
        RefusedCase{"io:0x", nullptr, "NOZW_PORT=io:0x: a wrong port address"},
        RefusedCase{"io:0x10000", nullptr, "NOZW_PORT=io:0x10000: a wrong port address"},
        RefusedCase{"io:378h", nullptr, "NOZW_PORT=io:378h: a wrong port address"},
        RefusedCase{"io:-1", nullptr, "NOZW_PORT=io:-1: a wrong port address"},
        RefusedCase{"sim:", nullptr, "NOZW_PORT=sim: no trace file given"},
        RefusedCase{"gpio:", nullptr, "NOZW_PORT=gpio:: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:gpiochip0", nullptr,
                    "NOZW_PORT=gpio:gpiochip0: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio::17", nullptr, "NOZW_PORT=gpio::17: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:gpiochip0:", nullptr,
                    "NOZW_PORT=gpio:gpiochip0:: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:c:1,,2", nullptr, "NOZW_PORT=gpio:c:1,,2: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:c:1,", nullptr, "NOZW_PORT=gpio:c:1,: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:c:-,-", nullptr, "NOZW_PORT=gpio:c:-,-: gpio:CHIP:LINES expected"},
        RefusedCase{"gpio:c:0,1,2,3,4,5,6,7,8", nullptr,
                    "NOZW_PORT=gpio:c:0,1,2,3,4,5,6,7,8: gpio:CHIP:LINES expected"},
        RefusedCase{"sim:t", "fast", "NOZW_CLOCK=fast: an unknown clock"},
        RefusedCase{"sim:t", "REAL", "NOZW_CLOCK=REAL: an unknown clock"},
        RefusedCase{nullptr, "virtual", "NOZW_CLOCK=virtual: the virtual clock"},
        RefusedCase{"io:0x378", "virtual", "NOZW_CLOCK=virtual: the virtual clock"}));

// vLines holds strings because a line may be given by name, such as GPIO17, as well as by number;
// "-" keeps the place of a bit without a line.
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
    // The port's name carries the chip but leaves the list of lines out.
    EXPECT_EQ(settingsPortName(st), std::string("gpio:") + c.pszChip);
}

// The entry at index k belongs to mask bit k. In the first row "-" is at index 3, so bit 3 is
// missing: 0xFF - 0x08 = 0xF7. In the last row only index 2 has a line, which gives 1 << 2 = 0x04.
// A list shorter than eight leaves the higher bits undriven.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsGpio,
    testing::Values(GpioCase{"gpio:gpiochip0:17,27,22,-,5,6,13,19",
                             "gpiochip0",
                             {"17", "27", "22", "-", "5", "6", "13", "19"},
                             0xF7},
                    GpioCase{"gpio:/dev/gpiochip1:GPIO17", "/dev/gpiochip1", {"GPIO17"}, 0x01},
                    // a label may hold a colon; the lines follow the last one
                    GpioCase{"gpio:ftdi:usb 1-2:-,-,4", "ftdi:usb 1-2", {"-", "-", "4"}, 0x04}));

// Only a gpio: value lists lines bit by bit; these ports have no such list, so no bit may be
// reported as missing.
TEST(SettingsDrivenBits, AreAllEightOnEveryOtherPort) {
    for (const char *psz : {"parport0", "io:0x378", "sim:t"}) {
        Settings st;
        std::string sWhy;
        ASSERT_TRUE(settingsParse(psz, nullptr, st, sWhy)) << sWhy;
        EXPECT_EQ(settingsDrivenBits(st), 0xFFu) << psz;
    }
}

// The bench's lines: each value's meaning on the port it is given for.
struct BenchCase {
    const char *pszPort;
    // In the order settingsParseBench takes them; nullptr is an unset variable. pszRun may list
    // several outputs separated by commas, and pszLead is in milliseconds.
    const char *pszStop, *pszWatchdog, *pszRun, *pszLead;
    const char *pszWhyStart; // nullptr: accepted
};

void PrintTo(const BenchCase &c, std::ostream *os) {
    auto show = [](const char *psz) { return psz ? psz : "(unset)"; };
    *os << c.pszPort << " stop=" << show(c.pszStop) << " watchdog=" << show(c.pszWatchdog)
        << " run=" << show(c.pszRun) << " lead=" << show(c.pszLead);
}

class SettingsBench : public testing::TestWithParam<BenchCase> {};

// The port has to parse first, since the bench lines are judged against it and, on GPIO, against
// the injectors' lines it names.
TEST_P(SettingsBench, AcceptsTheLinesThePortHasOnceEachAndRefusesTheRestNamingTheSetting) {
    const BenchCase &c = GetParam();
    Settings st;
    std::string sWhy;
    ASSERT_TRUE(settingsParse(c.pszPort, nullptr, st, sWhy)) << sWhy;
    bool bOk = settingsParseBench(st, c.pszStop, c.pszWatchdog, c.pszRun, c.pszLead, sWhy);
    if (c.pszWhyStart == nullptr) {
        EXPECT_TRUE(bOk) << sWhy;
    } else {
        EXPECT_FALSE(bOk);
        EXPECT_EQ(sWhy.rfind(c.pszWhyStart, 0), 0u) << sWhy;
        // A refusal must leave no part of the bench behind, even where an earlier value was good
        // by itself: with pin17 as both watchdog and run output, the run value is refused and the
        // watchdog must not stay in vOutputs.
        EXPECT_FALSE(st.bStop || st.bWatchdog || !st.vOutputs.empty()) << "half taken";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsBench,
    testing::Values(
        BenchCase{"parport0", "pin15", "pin17", "pin1,pin14", "500", nullptr},
        BenchCase{"io:0x378", "pin10:low", "pin16:2000", nullptr, nullptr, nullptr},
        BenchCase{"sim:t", "sim:stop file", "sim:wd:50", "pin1,sim:pump", "0", nullptr},
        BenchCase{"gpio:c:1,2", "gpio:c:7:low", "gpio:d:3", "gpio:d:4", "10000", nullptr},
        BenchCase{"", "", "", "", "", nullptr}, // empty is unset
        // a line of the wrong register, or none at all
        BenchCase{"parport0", "pin1", nullptr, nullptr, nullptr,
                  "NOZW_STOP=pin1: pin1: not an input"},
        BenchCase{"parport0", nullptr, "pin15", nullptr, nullptr,
                  "NOZW_WATCHDOG=pin15: pin15: not an output"},
        BenchCase{"parport0", nullptr, nullptr, "pin2", nullptr,
                  "NOZW_RUN=pin2: pin2: not an output"},
        BenchCase{"parport0", "pin0015", nullptr, nullptr, nullptr, "NOZW_STOP=pin0015: pin0015"},
        BenchCase{"parport0", "lpt:15", nullptr, nullptr, nullptr,
                  "NOZW_STOP=lpt:15: lpt:15: an unknown input"},
        BenchCase{"parport0", nullptr, "pin17:40", nullptr, nullptr,
                  "NOZW_WATCHDOG=pin17:40: pin17:40: a frequency from 50 to 2000"},
        BenchCase{"parport0", nullptr, "pin17:2001", nullptr, nullptr, "NOZW_WATCHDOG=pin17:2001"},
        BenchCase{"parport0", nullptr, nullptr, "pin1,", nullptr, "NOZW_RUN=pin1,: : an unknown"},
        BenchCase{"parport0", nullptr, nullptr, nullptr, "10001", "NOZW_RUN_LEAD=10001: 10001:"},
        BenchCase{"parport0", nullptr, nullptr, nullptr, "-1", "NOZW_RUN_LEAD=-1"},
        BenchCase{"gpio:c:1", "gpio:c", nullptr, nullptr, nullptr, "NOZW_STOP=gpio:c: gpio:c: "},
        BenchCase{"sim:t", nullptr, nullptr, "sim:a b", nullptr,
                  "NOZW_RUN=sim:a b: sim:a b: an output's name"},
        // a line the port does not have
        BenchCase{"sim:t", "pin15", nullptr, nullptr, nullptr,
                  "NOZW_STOP=pin15: pin15: the simulated port's"},
        BenchCase{"gpio:c:1", nullptr, "pin17", nullptr, nullptr,
                  "NOZW_WATCHDOG=pin17: pin17: a GPIO port"},
        BenchCase{"parport0", nullptr, nullptr, "gpio:c:4", nullptr, "NOZW_RUN=gpio:c:4: gpio:c:4"},
        BenchCase{"io:0x378", "sim:f", nullptr, nullptr, nullptr,
                  "NOZW_STOP=sim:f: sim:f: sim: lines"},
        // one line in two roles, or twice, or an injector's
        BenchCase{"parport0", nullptr, "pin17", "pin17", nullptr,
                  "NOZW_RUN=pin17: pin17: the line is taken already (NOZW_WATCHDOG=pin17)"},
        BenchCase{"parport0", nullptr, nullptr, "pin1,pin14,pin1", nullptr,
                  "NOZW_RUN=pin1,pin14,pin1: pin1: the line is taken already"},
        BenchCase{"sim:t", nullptr, "pin17", "sim:pin17", nullptr, "NOZW_RUN=sim:pin17: sim:pin17"},
        BenchCase{"gpio:c:1,2", "gpio:c:5", nullptr, "gpio:c:5", nullptr,
                  "NOZW_RUN=gpio:c:5: gpio:c:5: the line is taken already (NOZW_STOP=gpio:c:5)"},
        BenchCase{"gpio:c:1,2", nullptr, "gpio:c:2", nullptr, nullptr,
                  "NOZW_WATCHDOG=gpio:c:2: gpio:c:2: this is an injector's line"},
        BenchCase{"gpio:c:1,2", "gpio:c:1:low", nullptr, nullptr, nullptr,
                  "NOZW_STOP=gpio:c:1:low"},
        BenchCase{"gpio:c:1", nullptr, "gpio:d:3", "gpio:e:3", nullptr,
                  "NOZW_RUN=gpio:e:3: gpio:e:3: the bench outputs on GPIO are on one chip"},
        BenchCase{"sim:t", nullptr, "sim:w", "sim:1,sim:2,sim:3,sim:4,sim:5,sim:6,sim:7,sim:8",
                  nullptr,
                  "NOZW_RUN=sim:1,sim:2,sim:3,sim:4,sim:5,sim:6,sim:7,sim:8: no more than 8"}));

// Checks the parsed fields themselves, which the table above leaves alone when a value is
// accepted.
TEST(SettingsBench, SaysWhatEachLineIs) {
    Settings st;
    std::string sWhy;
    ASSERT_TRUE(settingsParse("sim:t", nullptr, st, sWhy));
    ASSERT_TRUE(settingsParseBench(st, "sim:stop:low", "sim:wd:1000", "pin16,sim:pump", "20", sWhy))
        << sWhy;
    EXPECT_TRUE(st.bStop);
    EXPECT_TRUE(st.bStopLow);
    EXPECT_EQ(st.stStop.eKind, LINE_SIM);
    EXPECT_EQ(st.stStop.sSim, "stop");
    // The name leaves out the :low suffix; the polarity is kept in bStopLow alone.
    EXPECT_EQ(st.stStop.sName, "sim:stop");
    ASSERT_TRUE(st.bWatchdog);
    EXPECT_EQ(st.uWatchdogHz, 1000u);
    ASSERT_EQ(st.vOutputs.size(), 3u);
    std::vector<std::string> vNames;
    // The watchdog comes first in vOutputs and the run outputs follow in the order given. Trace
    // names lose the sim: prefix, while a pin keeps its own name.
    for (const BenchLine &stLine : st.vOutputs)
        vNames.push_back(settingsTraceName(stLine));
    EXPECT_EQ(vNames, (std::vector<std::string>{"wd", "pin16", "pump"}));
    EXPECT_EQ(st.vOutputs[1].iPin, 16);
    EXPECT_EQ(st.uRunLeadMs, 20u);

    Settings stGpio;
    ASSERT_TRUE(settingsParse("gpio:c:1", nullptr, stGpio, sWhy));
    ASSERT_TRUE(
        settingsParseBench(stGpio, nullptr, "gpio:/dev/gpiochip1:5:60", nullptr, nullptr, sWhy))
        << sWhy;
    EXPECT_EQ(stGpio.vOutputs[0].sChip, "/dev/gpiochip1");
    EXPECT_EQ(stGpio.vOutputs[0].sLine, "5");
    EXPECT_EQ(stGpio.uWatchdogHz, 60u);
    EXPECT_FALSE(stGpio.bStop);
}

// The settings file that nozw reads unasked is held to the same rule as one that NOZW_CONFIG
// names: only its owner may write to it.
TEST(SettingsDefaultFile, IsReadOnlyWhereOnlyItsOwnerCanWriteIt) {
    ScratchDir dir;
    std::string sPath = dir.file("nozw.conf");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before anything reads it.
    std::ofstream(sPath) << "NOZW_PORT=sim:" + dir.file("trace") + "\n";
    // The mode is set outright because the umask affects the one a new file gets. 0646 lets others
    // write while the group can only read.
    ASSERT_EQ(chmod(sPath.c_str(), 0646), 0);
    // With NOZW_CONFIG unset the path given to settingsUseFile is the one read, and with NOZW_PORT
    // unset no value from the environment can stand in for the file's.
    unsetenv("NOZW_CONFIG");
    unsetenv("NOZW_PORT");
    settingsUseFile(sPath.c_str());
    Settings st;
    std::string sWhy;
    EXPECT_FALSE(settingsRead(st, sWhy));
    EXPECT_EQ(sWhy, sPath +
                        ": others than its owner may write to the settings file (mode 0646): it "
                        "is not read (chmod go-w " +
                        sPath + ")");
    EXPECT_EQ(settingsValue("NOZW_PORT"), nullptr) << "a value of the refused file";

    ASSERT_EQ(chmod(sPath.c_str(), 0644), 0);
    // Naming the same path again makes the next call read the file anew, now under its new mode.
    settingsUseFile(sPath.c_str());
    EXPECT_TRUE(settingsRead(st, sWhy)) << sWhy;
    EXPECT_EQ(st.sPath, dir.file("trace"));
    settingsUseFile(dir.file("none").c_str()); // none at all is no fault
    EXPECT_TRUE(settingsRead(st, sWhy)) << sWhy;
}
// NOZW_TOLERANCE: 5 % unset; the file's value, the environment's over it; a value out of range
// refused by both readers, the file's with its line as the file is read.
TEST(SettingsTolerance, IsTheFilesOrTheEnvironmentsAndChecked) {
    ScratchDir dir;
    std::string sPath = dir.file("nozw.conf");
    setenv("NOZW_CONFIG", sPath.c_str(), 1);
    unsetenv("NOZW_TOLERANCE");
    unsetenv("NOZW_PORT");
    const struct {
        const char *pszFile;
        const char *pszEnv;
        bool bOk;
        double dPct;
        std::string sWhy;
    } aCases[] = {
        {"", nullptr, true, 5, ""},
        {"NOZW_TOLERANCE=2,5\n", nullptr, true, 2.5, ""},
        {"NOZW_TOLERANCE=2,5\n", "0.1", true, 0.1, ""},
        {"", "50", true, 50, ""},
        {"", "50.5", false, 0, "NOZW_TOLERANCE=50.5: a tolerance in percent, from 0.1 to 50"},
        {"\nNOZW_TOLERANCE=0\n", nullptr, false, 0,
         sPath + ":2: NOZW_TOLERANCE=0: a tolerance in percent, from 0.1 to 50"},
    };
    for (const auto &c : aCases) {
        std::ofstream(sPath) << c.pszFile;
        // Under a umask such as 002 the new file would be writable by its group and refused for
        // that, hiding the result under test.
        ASSERT_EQ(chmod(sPath.c_str(), 0644), 0);
        if (c.pszEnv != nullptr)
            setenv("NOZW_TOLERANCE", c.pszEnv, 1);
        else
            unsetenv("NOZW_TOLERANCE");
        settingsUseFile("/nonexistent"); // read anew; NOZW_CONFIG names the file
        // -1 is outside the allowed range, so finding it afterwards shows that a refusal left the
        // caller's variable untouched.
        double dPct = -1;
        std::string sWhy;
        EXPECT_EQ(settingsTolerance(dPct, sWhy), c.bOk) << c.pszFile;
        EXPECT_EQ(sWhy, c.sWhy);
        // Comparing doubles for equality is sound here: 2.5, 5 and 50 are exact in binary, and the
        // text 0.1 read to the nearest double is the literal 0.1.
        EXPECT_EQ(dPct, c.bOk ? c.dPct : -1) << c.pszFile;
        Settings st;
        // The full read must reach the same verdict with the same text as settingsTolerance.
        EXPECT_EQ(settingsRead(st, sWhy), c.bOk) << c.pszFile;
        EXPECT_EQ(sWhy, c.sWhy);
        if (c.bOk) {
            EXPECT_EQ(st.dTolerancePct, c.dPct) << c.pszFile;
        }
    }
    // The environment and the chosen file outlast this test, so they are reset for whatever runs
    // next in the process.
    unsetenv("NOZW_TOLERANCE");
    unsetenv("NOZW_CONFIG");
    settingsUseFile("/nonexistent");
}

// The names that the refusal of an unknown setting offers are the settings read: each, given
// alone in the file with an empty value, is taken.
TEST(SettingsFile, OffersForAnUnknownNameOnlyNamesItReads) {
    ScratchDir dir;
    std::string sPath = dir.file("nozw.conf");
    setenv("NOZW_CONFIG", sPath.c_str(), 1);
    // The name is deliberately one that does not exist, to draw out the refusal with its list of
    // allowed names.
    std::ofstream(sPath) << "NOZW_NO_SUCH=1\n";
    ASSERT_EQ(chmod(sPath.c_str(), 0644), 0);
    settingsUseFile("/nonexistent"); // read anew; NOZW_CONFIG names the file
    Settings st;
    std::string sWhy;
    EXPECT_FALSE(settingsRead(st, sWhy));
    std::string sStart = sPath + ":1: an unknown setting NOZW_NO_SUCH (allowed: ";
    ASSERT_EQ(sWhy.rfind(sStart, 0), 0u) << sWhy;
    ASSERT_EQ(sWhy.back(), ')') << sWhy;
    // Cuts off the opening text and the closing parenthesis, then adds a separator so that the
    // last name ends like the others and the loop needs no special case.
    std::string sNames = sWhy.substr(sStart.size(), sWhy.size() - sStart.size() - 1) + ", ";
    std::vector<std::string> vNames;
    // For "A, B, " the first round finds n = 1 and takes "A", the second starts at k = 3, finds n
    // = 4 and takes "B", and the third starts at 6, finds nothing and ends the loop.
    for (size_t k = 0, n; (n = sNames.find(", ", k)) != std::string::npos; k = n + 2)
        vNames.push_back(sNames.substr(k, n - k));
    // Also shows that the list was cut at the right place, before its names are used.
    EXPECT_EQ(vNames.front(), "NOZW_PORT");
    for (const std::string &sName : vNames) {
        // The environment overrides the file, so a value left there could be judged in place of
        // the empty one written below.
        unsetenv(sName.c_str());
        // Rewriting truncates the existing file and keeps its mode, so the chmod above still
        // holds.
        std::ofstream(sPath) << sName << "=\n";
        settingsUseFile("/nonexistent");
        EXPECT_TRUE(settingsRead(st, sWhy)) << sName << ": " << sWhy;
        // A count of 1 means that the list offers no name twice.
        EXPECT_EQ(std::count(vNames.begin(), vNames.end(), sName), 1) << sName;
    }
    unsetenv("NOZW_CONFIG");
    settingsUseFile("/nonexistent");
}
