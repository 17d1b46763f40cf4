/*
 * Hashes a byte string held whole in memory and gives the digest as lower-case hexadecimal text.
 * The public function keeps eight 32-bit words of state in a local array and hands it, 64 bytes at
 * a time, to a helper that mixes the bytes in and leaves the result there for the next block. The
 * order of the blocks therefore matters, and the padded tail must come last. Nothing is kept
 * between calls.
 */
#include "sha256.h"

#include <cstdint>
#include <cstdio>

namespace {

const std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t rotr(std::uint32_t u, int n) {
    // n must be 1 to 31, as a 32-bit word may not be shifted by 32.
    return u >> n | u << (32 - n);
}

void block(std::uint32_t (&auH)[8], const unsigned char *p) {
    std::uint32_t auW[64];
    // The bytes are joined by shifts, high byte first, so the words come out the same on
    // little-endian and big-endian machines and p needs no alignment.
    for (size_t k = 0; k < 16; ++k)
        auW[k] = (std::uint32_t)p[4 * k] << 24 | (std::uint32_t)p[4 * k + 1] << 16 |
                 (std::uint32_t)p[4 * k + 2] << 8 | p[4 * k + 3];
    for (int k = 16; k < 64; ++k) {
        std::uint32_t s0 = rotr(auW[k - 15], 7) ^ rotr(auW[k - 15], 18) ^ auW[k - 15] >> 3;
        std::uint32_t s1 = rotr(auW[k - 2], 17) ^ rotr(auW[k - 2], 19) ^ auW[k - 2] >> 10;
        auW[k] = auW[k - 16] + s0 + auW[k - 7] + s1;
    }
    std::uint32_t a = auH[0], b = auH[1], c = auH[2], d = auH[3], e = auH[4], f = auH[5],
                  g = auH[6], h = auH[7];
    for (int k = 0; k < 64; ++k) {
        std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[k] + auW[k];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    std::uint32_t auAdd[8] = {a, b, c, d, e, f, g, h};
    for (int k = 0; k < 8; ++k)
        auH[k] += auAdd[k];
}

} // namespace

std::string sha256Hex(const std::string &s) {
    std::uint32_t auH[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t nFull = s.size() / 64 * 64;
    for (size_t k = 0; k < nFull; k += 64)
        block(auH, (const unsigned char *)s.data() + k);
    // The rest, a 1 bit, zeros, and the length in bits, in one or two last blocks.
    unsigned char ach[128] = {};
    size_t nRest = s.size() - nFull;
    for (size_t k = 0; k < nRest; ++k)
        ach[k] = (unsigned char)s[nFull + k];
    ach[nRest] = 0x80;
    // The 0x80 byte and 8 length bytes must fit after the rest: 55 + 1 + 8 = 64 still makes one
    // block, while 56 would need 65 bytes and takes two.
    size_t nLast = nRest < 56 ? 64 : 128;
    std::uint64_t ullBits = (std::uint64_t)s.size() * 8;
    for (int k = 0; k < 8; ++k)
        ach[nLast - 1 - k] = (unsigned char)(ullBits >> (8 * k));
    for (size_t k = 0; k < nLast; k += 64)
        block(auH, ach + k);
    char achHex[65];
    // Eight digits and a NUL are written at a time, and the next word overwrites that NUL; the
    // last one lands at achHex[64], hence the 65 bytes.
    for (size_t k = 0; k < 8; ++k)
        snprintf(achHex + 8 * k, 9, "%08x", auH[k]);
    return std::string(achHex, 64);
}
