#include "packet/block_check.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Eight bit steps of the reversed polynomial, starting from `value`.
constexpr uint16_t eightSteps(uint16_t value) {
    for (int i = 0; i < 8; ++i)
        value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0x8408) : value >> 1;
    return value;
}

// The byte's high nibble h selects kHigh[h] (the steps of h * 16), its low nibble l
// selects kLow[l] (the steps of l); together they give the byte's eight steps.
constexpr std::array<uint16_t, 16> makeTable(int scale) {
    std::array<uint16_t, 16> t{};
    for (int i = 0; i < 16; ++i) t[i] = eightSteps(static_cast<uint16_t>(i * scale));
    return t;
}

constexpr std::array<uint16_t, 16> kHigh = makeTable(16);
constexpr std::array<uint16_t, 16> kLow = makeTable(1);
static_assert(kHigh[1] == 0x1081 && kHigh[2] == 0x2102 && kHigh[3] == 0x3183);
static_assert(kLow[1] == 0x1189 && kLow[2] == 0x2312 && kLow[3] == 0x329B);

constexpr uint8_t tochar(int x) { return static_cast<uint8_t>(x + 32); }

// The two tables joined into one of 256 entries, so that a character costs one look-up:
// entry t is exactly kHigh[t >> 4] ^ kLow[t & 15].
constexpr std::array<uint16_t, 256> kByte = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(kHigh[i >> 4] ^ kLow[i & 15]);
    return t;
}();

constexpr uint16_t crcStep(uint16_t crc, uint8_t c) {
    return static_cast<uint16_t>((crc >> 8) ^ kByte[static_cast<uint8_t>(c ^ (crc & 0xFF))]);
}

// Slicing by eight: kSlice[k][b] is the CRC that the byte b leaves when k zero bytes
// follow it. Eight characters then cost eight independent look-ups instead of eight in
// a chain: the CRC (16 bits) mixes into the first two of them only.
constexpr int kSliceWidth = 8;
using SliceTables = std::array<std::array<uint16_t, 256>, kSliceWidth>;
constexpr SliceTables kSlice = [] {
    SliceTables t{};
    t[0] = kByte;
    for (int k = 1; k < kSliceWidth; ++k)
        for (int b = 0; b < 256; ++b) t[k][b] = crcStep(t[k - 1][b], 0);
    return t;
}();

// The CRC of `crc` followed by n characters, eight a step.
uint16_t crcSliced(uint32_t crc, const uint8_t* p, int n) {
    for (; n >= kSliceWidth; n -= kSliceWidth, p += kSliceWidth) {
        crc = kSlice[7][(p[0] ^ crc) & 0xFF] ^ kSlice[6][(p[1] ^ (crc >> 8)) & 0xFF] ^
              kSlice[5][p[2]] ^ kSlice[4][p[3]] ^ kSlice[3][p[4]] ^ kSlice[2][p[5]] ^
              kSlice[1][p[6]] ^ kSlice[0][p[7]];
    }
    uint16_t rest = static_cast<uint16_t>(crc);
    for (; n > 0; --n) rest = crcStep(rest, *p++);
    return rest;
}

#if defined(__x86_64__)

// Folding with the carry-less multiplication of the CPU (PCLMULQDQ). The CRC depends
// only on the text as a polynomial modulo the generator P = x^16 + x^12 + x^5 + 1,
// the first character's bit 0 the highest term. A block of 128 bits loaded from the
// text (little-endian) holds the term x^(127-i) in its bit i, the bit-reversed form;
// a block B followed by 128 bits more stands for B * x^128, which folds into the
// next block as the high and low halves of B times x^192 and x^128 modulo P, each a
// product of 64 by 16 bits that fits a block. The texts are folded four blocks
// apart, then into one block, and the table CRC of that block and the characters
// after it is the CRC of the whole text.

// x^e modulo P, bit d standing for x^d.
constexpr uint32_t xPowerModP(int e) {
    uint32_t r = 1;
    for (int i = 0; i < e; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
    }
    return r;
}

// A factor of the multiplication in the bit-reversed form of 64 bits. The product of
// two such factors comes out one place too low for a block, so each constant is taken
// one power of x lower.
constexpr uint64_t foldConstant(int e) {
    const uint32_t k = xPowerModP(e - 1);
    uint64_t reversed = 0;
    for (int d = 0; d < 16; ++d)
        if (k & (1u << d)) reversed |= uint64_t{1} << (63 - d);
    return reversed;
}

constexpr uint64_t kFold128High = foldConstant(192), kFold128Low = foldConstant(128);
constexpr uint64_t kFold512High = foldConstant(512 + 64), kFold512Low = foldConstant(512);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i v, __m128i k, __m128i next) {
    // The low half of k multiplies the low half of v, the high half the high half.
    const __m128i a = _mm_clmulepi64_si128(v, k, 0x00);
    const __m128i b = _mm_clmulepi64_si128(v, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

__attribute__((target("pclmul,sse2"))) uint16_t crcFolded(const uint8_t* p, int n) {
    auto load = [](const uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
    __m128i v = load(p);
    p += 16;
    n -= 16;
    if (n >= 64 + 48) {
        const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Low),
                                            static_cast<long long>(kFold512High));
        __m128i v1 = load(p), v2 = load(p + 16), v3 = load(p + 32);
        p += 48;
        n -= 48;
        for (; n >= 64; n -= 64, p += 64) {
            v = fold(v, k512, load(p));
            v1 = fold(v1, k512, load(p + 16));
            v2 = fold(v2, k512, load(p + 32));
            v3 = fold(v3, k512, load(p + 48));
        }
        v = fold(fold(fold(v, k128, v1), k128, v2), k128, v3);
    }
    for (; n >= 16; n -= 16, p += 16) v = fold(v, k128, load(p));
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
    return crcSliced(crcSliced(0, block, 16), p, n);
}

// The folding pays from a few blocks on, where the CPU has the instruction.
constexpr int kFoldFrom = 64;
const bool cpuFolds = [] {
    __builtin_cpu_init();  // this runs among the static initialisers, before main
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}();

#endif

}  // namespace

uint16_t crcOf(const uint8_t* text, int n) {
#if defined(__x86_64__)
    if (n >= kFoldFrom && cpuFolds) return crcFolded(text, n);
#endif
    return crcSliced(0, text, n);
}

uint16_t crcBySlicing(const uint8_t* text, int n) { return crcSliced(0, text, n); }

uint16_t crcByteByByte(const uint8_t* text, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) crc = crcStep(crc, text[i]);
    return crc;
}

uint16_t computeCrc(const uint8_t* text) {
    uint16_t crc = 0;
    for (; *text != 0; ++text) crc = crcStep(crc, *text);
    return crc;
}

int blockCheckOf(int type, const uint8_t* text, int n, uint8_t out[3]) {
    if (type == 3) {
        uint16_t c = crcOf(text, n);
        out[0] = tochar((c >> 12) & 15);
        out[1] = tochar((c >> 6) & 63);
        out[2] = tochar(c & 63);
        return 3;
    }
    if (type != 1 && type != 2) return 0;
    uint16_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + text[i]);
    if (type == 2) {
        out[0] = tochar((sum >> 6) & 63);
        out[1] = tochar(sum & 63);
        return 2;
    }
    uint8_t s = static_cast<uint8_t>(sum);
    out[0] = tochar((s + (s >> 6)) & 63);
    return 1;
}
