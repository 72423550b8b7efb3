// An independent, deliberately plain implementation of packets for tests that play
// the partner: the CRC bit by bit, the sums as written, no tables and no buffers
// shared with the program.
#pragma once

#include <string>
#include <string_view>

/// The reversed CRC-CCITT (0x8408, initial 0), one bit at a time.
unsigned referenceCrc(std::string_view text);
/// The `type` (1, 2 or 3) block check characters of `counted` (LEN through the data).
std::string referenceCheck(int type, std::string_view counted);
/// A whole packet: MARK, LEN, SEQ, TYPE, data, check, end-of-line.
std::string referencePacket(char type, int seq, std::string_view data, int check, char mark = 1,
                            char eol = 13);

/// A packet taken apart by the reference reader.
struct ReferencePacket {
    bool valid = false;  ///< framing, length and check all right
    char type = 0;
    int seq = -1;
    std::string data;
};
/// Reads `line` (MARK through the last check character; an end-of-line is ignored)
/// with `check` characters of block check.
ReferencePacket referenceParse(std::string_view line, int check, char mark = 1);
