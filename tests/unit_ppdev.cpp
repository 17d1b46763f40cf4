#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(PpdevFind, NoParallelPortSupportIsRefused) {
    std::string sDevice, sWhy;
    EXPECT_FALSE(ppdevFind("/nonexistent/parport", 0x378, sDevice, sWhy));
    EXPECT_NE(sWhy.find("нет параллельных портов"), std::string::npos) << sWhy;
}
