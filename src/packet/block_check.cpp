#include "packet/block_check.h"

#include <array>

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

}  // namespace

uint16_t crcOf(const uint8_t* text, int n) {
    uint32_t crc = 0;
    const uint8_t* p = text;
    for (; n >= kSliceWidth; n -= kSliceWidth, p += kSliceWidth) {
        crc = kSlice[7][(p[0] ^ crc) & 0xFF] ^ kSlice[6][(p[1] ^ (crc >> 8)) & 0xFF] ^
              kSlice[5][p[2]] ^ kSlice[4][p[3]] ^ kSlice[3][p[4]] ^ kSlice[2][p[5]] ^
              kSlice[1][p[6]] ^ kSlice[0][p[7]];
    }
    uint16_t rest = static_cast<uint16_t>(crc);
    for (; n > 0; --n) rest = crcStep(rest, *p++);
    return rest;
}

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
