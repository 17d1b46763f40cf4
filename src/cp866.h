// Code page 866 from UTF-8 at compile time: the texts stay readable in the source, and a
// character that CP866 lacks stops the build instead of reaching the console as garbage.
#pragma once

#include <cstddef>

// Unicode code points of the CP866 bytes 0x80 to 0xFF; 0x00 to 0x7F are ASCII.
inline constexpr char32_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The CP866 byte of a code point, or -1 where CP866 has none.
constexpr int cp866Byte(char32_t cCode) {
    if (cCode < 0x80)
        return (int)cCode;
    for (int k = 0; k < 128; ++k)
        if (kCp866High[k] == cCode)
            return 0x80 + k;
    return -1;
}

// The code point that starts at p[k] of a UTF-8 text of n bytes (1 to 3 bytes long, all that
// the texts need), and its length in nLen; -1 where the bytes are no such character.
constexpr long utf8At(const char *p, std::size_t n, std::size_t k, std::size_t &nLen) {
    unsigned char c = (unsigned char)p[k];
    int nMore = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
    nLen = 1;
    if (nMore < 0 || k + nMore >= n)
        return -1;
    long lCode = nMore == 0 ? c : nMore == 1 ? (c & 0x1F) : (c & 0x0F);
    for (int m = 1; m <= nMore; ++m) {
        unsigned char cNext = (unsigned char)p[k + m];
        if ((cNext & 0xC0) != 0x80)
            return -1;
        lCode = (lCode << 6) | (cNext & 0x3F);
    }
    nLen = 1 + (std::size_t)nMore;
    return lCode;
}

// A zero-terminated CP866 copy of a UTF-8 literal, made by the compiler. CP866 needs at most as
// many bytes as UTF-8, so the literal's size is enough.
template <std::size_t N> struct Cp866Text {
    char ach[N]{};

    consteval Cp866Text(const char (&chUtf8)[N]) {
        std::size_t nOut = 0;
        for (std::size_t k = 0, nLen = 0; k + 1 < N; k += nLen) {
            long lCode = utf8At(chUtf8, N - 1, k, nLen);
            if (lCode < 0)
                throw "malformed UTF-8 in a console text";
            int iByte = cp866Byte((char32_t)lCode);
            if (iByte < 0)
                throw "a console text holds a character that CP866 lacks";
            ach[nOut++] = (char)iByte;
        }
        ach[nOut] = 0;
    }
};

// A console text in both of the forms that leave the program.
struct Text {
    const char *pszUtf8;
    const char *pszCp866;
};

template <Cp866Text T> inline constexpr const char *pszCp866Of = T.ach;

#define NOZW_TEXT(s) (::Text{(s), ::pszCp866Of<::Cp866Text(s)>})
