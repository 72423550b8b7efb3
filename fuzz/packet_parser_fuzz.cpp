// Parses arbitrary lines, of any length and content, as received packets. The first
// five bytes choose start-of-packet, end-of-line, the check type in force, local
// echo and the type last sent. Checks that the parser never reads past the line nor
// writes past the data field, and that what it accepts is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packet/packet_io.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const ParseRules rules{data[0], data[1], (data[3] & 1) != 0, data[4]};
    // A copy of exactly the line's size, so that any read past it is caught.
    std::vector<uint8_t> line(data + 5, data + size);
    PacketBuffer out;
    std::memset(out.lineBuffer, 0x5A, sizeof out.lineBuffer);
    out.lastSentType = 0xA5;
    uint8_t blockCheck = data[2];
    const uint8_t before = blockCheck;
    uint8_t type = 0;
    ParseResult r = parsePacketLine(line.data(), static_cast<int>(line.size()), rules, &blockCheck,
                                    &out, &type);
    check(out.lastSentType == 0xA5);
    for (uint8_t c : out.lineBuffer) check(c == 0x5A);
    if (blockCheck != before) check(blockCheck >= 1 && blockCheck <= 3);
    if (r == ParseResult::kPacket) {
        check(blockCheck >= 1 && blockCheck <= 3);
        check(out.dataLength + 4u + blockCheck <= line.size());
        check(out.data[out.dataLength] == 0);
        if (!rules.localEcho) check(type != rules.lastSentType);
    }
    return 0;
}
