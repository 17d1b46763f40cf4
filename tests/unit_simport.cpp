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
