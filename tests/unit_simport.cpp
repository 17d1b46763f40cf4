// The simulated port's trace lines, formatted by hand for speed: every width of time exactly.
#include <gtest/gtest.h>

#include "simport.h"
#include "support.h"

TEST(SimTrace, WritesEachTimeInDecimalAndEachByteInHex) {
    ScratchDir dir;
    std::string sWhy;
    ASSERT_TRUE(simOpen(dir.file("trace"), true, 1 << 20, sWhy)) << sWhy;
    const long long allTimes[] = {0,       5,       10,         99,          100,
                                  999999,  1000000, 1000001,    10000000,    123456789,
                                  5000000, 7000001, 1000000000, 12345000000, 18000000000000};
    std::string sExpected;
    byte b = 0;
    for (long long ll : allTimes) {
        EXPECT_TRUE(simWrite(ll, b));
        char ach[40];
        snprintf(ach, sizeof ach, "%lld %02x\n", ll, (unsigned)b);
        sExpected += ach;
        b = (byte)(b * 7 + 0x35);
    }
    EXPECT_TRUE(simClose());
    EXPECT_EQ(readFile(dir.file("trace")), sExpected);
}

// The virtual clock's lines: whole milliseconds a few apart, each from the one before it where
// only its last digits change, through every carry and every new digit in front, with a leap,
// a step back, a time between milliseconds and a bench output's line among them.
TEST(SimTrace, WholeMillisecondsInStepsCarryIntoEveryDigit) {
    ScratchDir dir;
    std::string sWhy;
    ASSERT_TRUE(simOpen(dir.file("trace"), true, 1 << 24, sWhy)) << sWhy;
    std::string sExpected;
    auto expect = [&](long long ll, byte b) {
        EXPECT_TRUE(simWrite(ll, b)) << ll;
        char ach[40];
        snprintf(ach, sizeof ach, "%lld %02x\n", ll, (unsigned)b);
        sExpected += ach;
    };
    const long long allSteps[] = {1, 4, 9, 3, 7, 0, 5};
    long long llMs = 1;
    for (int k = 0; llMs < 120000; ++k) {
        expect(llMs * 1000000, (byte)k);
        llMs += allSteps[k % 7];
        if (k % 997 == 996) { // a leap, a step back, and lines of other kinds between
            expect(llMs * 1000000 + 1, 0xff);
            EXPECT_TRUE(simWriteBench(llMs * 1000000, "wd", true));
            sExpected += std::to_string(llMs * 1000000) + " wd 1\n";
            expect((llMs + 12345) * 1000000, 1);
            expect((llMs - 3) * 1000000, 2);
        }
    }
    expect(99999000000LL, 3);
    expect(100000000000LL, 4);
    // Eight digits of milliseconds and past them, 27 hours on.
    for (long long ll : {99999998LL, 99999999LL, 100000000LL, 100000003LL, 99999999LL})
        expect(ll * 1000000, 5);
    EXPECT_TRUE(simClose());
    EXPECT_EQ(readFile(dir.file("trace")), sExpected);
}
