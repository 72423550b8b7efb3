// Feeds arbitrary characters to the line collector and parses every line it
// completes. The first four bytes choose start-of-packet, end-of-line and the
// handshake; the rest is what arrives on the line. Checks that no line grows past
// 121 characters, that completed lines are long enough and end where they should,
// and that parsing them stays inside the packet record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "packet/packet_io.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const LineCollector::Rules rules{data[0], data[1], (data[2] & 1) != 0, data[3]};
    uint8_t line[kLineBufferSize + 1];
    std::memset(line, 0xEE, sizeof line);
    int length = -1;
    LineCollector collector(rules, line, &length);
    check(length == 0);
    for (size_t i = 4; i < size; ++i) {
        bool complete = collector.take(data[i]);
        check(length >= 0 && length <= kLineBufferSize);
        check(line[kLineBufferSize] == 0xEE);
        if (!complete) continue;
        check(length >= 6);
        check(line[length - 1] == rules.eol);
        if (rules.sop != rules.eol) {
            for (int j = 1; j < length; ++j) check(line[j] != rules.sop);
        }

        PacketBuffer out;
        std::memset(out.lineBuffer, 0x5A, sizeof out.lineBuffer);
        out.lastSentType = 0xA5;
        uint8_t blockCheck = static_cast<uint8_t>(data[2] >> 1 & 3);
        uint8_t type = 0;
        ParseResult r =
            parsePacketLine(line, length, {rules.sop, rules.eol, (data[2] & 8) != 0, data[3]},
                            &blockCheck, &out, &type);
        check(out.lastSentType == 0xA5 && out.lineBuffer[0] == 0x5A);
        if (r == ParseResult::kPacket) {
            check(blockCheck >= 1 && blockCheck <= 3);
            check(out.dataLength <= length - 6);
            check(out.data[out.dataLength] == 0);
        }
    }
    return 0;
}
