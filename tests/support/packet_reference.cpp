/*
 * Builds and reads single packets with plain arithmetic on strings. The builder assembles the
 * counted part, LEN through the data, and appends its check; the reader cuts the same span out of
 * a line and computes the check again, so both directions rest on one check routine.
 */
#include "support/packet_reference.h"

unsigned referenceCrc(std::string_view text) {
    unsigned crc = 0;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc & 0xFFFF;
}

static char printable(unsigned x) { return static_cast<char>(x + 32); }

std::string referenceCheck(int type, std::string_view counted) {
    unsigned sum = 0;
    for (unsigned char c : counted) sum += c;
    std::string out;
    if (type == 1) {
        unsigned s = sum & 0xFF;
        // Folds the top two bits of the low byte back in: a sum of 200 gives 200 + 3 = 203, and
        // 203 & 63 = 11, sent as '+'.
        out += printable((s + (s >> 6)) & 0x3F);
    } else if (type == 2) {
        out += printable((sum >> 6) & 0x3F);
        out += printable(sum & 0x3F);
    } else {
        unsigned crc = referenceCrc(counted);
        out += printable((crc >> 12) & 0x0F);
        out += printable((crc >> 6) & 0x3F);
        out += printable(crc & 0x3F);
    }
    return out;
}

std::string referencePacket(char type, int seq, std::string_view data, int check, char mark,
                            char eol) {
    std::string counted;
    // LEN leaves itself out: 5 data characters with a 1-character check give 8, sent as '('.
    counted += printable(static_cast<unsigned>(data.size() + 2 + check));
    counted += printable(static_cast<unsigned>(seq));
    counted += type;
    counted += data;
    return std::string(1, mark) + counted + referenceCheck(check, counted) + eol;
}

ReferencePacket referenceParse(std::string_view line, int check, char mark) {
    ReferencePacket p;
    if (line.size() < 4 || line[0] != mark) return p;
    int len = static_cast<unsigned char>(line[1]) - 32;
    int dataLength = len - 2 - check;
    // Must come before the cuts below, which rely on a data length that is not negative.
    if (dataLength < 0 || line.size() < static_cast<size_t>(2 + len)) return p;
    std::string_view counted = line.substr(1, 3 + dataLength);
    if (line.substr(4 + dataLength, check) != referenceCheck(check, counted)) return p;
    p.valid = true;
    p.seq = static_cast<unsigned char>(line[2]) - 32;
    p.type = line[3];
    p.data = std::string(line.substr(4, dataLength));
    return p;
}
