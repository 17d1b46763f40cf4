/*
 * Checks the CP866 conversion in both directions of trust: each of the 256 bytes is decoded by the
 * system's iconv and must come back from cp866Byte unchanged, characters the code page lacks must
 * give -1, and text converted at compile time must match bytes written out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>

#include "cp866.h"

namespace {

// The code point of one CP866 byte, as the system's iconv decodes it.
char32_t decodeBySystem(unsigned char cByte) {
    // Naming the byte order keeps iconv from writing a byte order mark, which would take the four
    // bytes meant for the character.
    iconv_t cd = iconv_open("UTF-32LE", "CP866");
    char *pIn = reinterpret_cast<char *>(&cByte);
    size_t nIn = 1;
    unsigned char achOut[4] = {};
    char *pOut = reinterpret_cast<char *>(achOut);
    size_t nOut = sizeof achOut;
    size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    iconv_close(cd);
    EXPECT_NE(r, (size_t)-1);
    // Low byte first: 0x80 decodes to 10 04 00 00, giving 0x410.
    return achOut[0] | achOut[1] << 8 | achOut[2] << 16 | (char32_t)achOut[3] << 24;
}

} // namespace

TEST(Cp866, EveryByteMatchesTheSystemsTable) {
#ifdef NOZW_QEMU_USER
    GTEST_SKIP() << "no CP866 converter for this target's C library under qemu-user";
#endif
    // An int counter, since an unsigned char would wrap at 255 and never end the loop.
    for (int iByte = 0; iByte < 256; ++iByte)
        EXPECT_EQ(cp866Byte(decodeBySystem((unsigned char)iByte)), iByte) << "byte " << iByte;
}

TEST(Cp866, CharactersOutsideTheCodePageHaveNoByte) {
    for (char32_t c : {U'€', U'ґ', U'ä', U'—', U'\u00AB'})
        EXPECT_EQ(cp866Byte(c), -1) << (unsigned)c;
}

TEST(Cp866, CompileTimeTextKeepsLatinLettersAndConvertsCyrillic) {
    // The first letter of "Cуществует" is the Latin C the operators' screens have always shown.
    constexpr Text t = NOZW_TEXT("Cуществует Hz ёЁ\n");
    const unsigned char achExpected[] = {0x43, 0xE3, 0xE9, 0xA5, 0xE1, 0xE2, 0xA2, 0xE3, 0xA5,
                                         0xE2, 0x20, 0x48, 0x7A, 0x20, 0xF1, 0xF0, 0x0A, 0x00};
    // The size includes the closing 0x00, so the terminator is checked too.
    EXPECT_EQ(std::memcmp(t.pszCp866, achExpected, sizeof achExpected), 0);
    EXPECT_STREQ(t.pszUtf8, "Cуществует Hz ёЁ\n");
}
