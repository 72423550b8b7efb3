// Packets on the line: building and sending one packet, waiting for one and checking
// it, the three block checks, the keyboard keys read while a packet is awaited, and
// the error packet.
#pragma once

#include <cstdint>

inline constexpr uint8_t tochar(int x) { return static_cast<uint8_t>(x + 32); }
inline constexpr int unchar(uint8_t c) { return c - 32; }

constexpr int kLineBufferSize = 121;

/// The one packet being built or just read.
struct PacketBuffer {
    uint16_t seq = 0;
    uint16_t dataLength = 0;
    /// MARK, LEN, SEQ and TYPE go into the four bytes in front of `data` when sending.
    uint8_t header[4] = {};
    /// The (encoded) data field; room for 115 received characters and the check, end-of-line
    /// and NUL of an outgoing packet.
    uint8_t data[128] = {};
    uint8_t lastSentType = 0;
    uint8_t lineBuffer[kLineBufferSize + 1] = {};
    int lineLength = 0;
};
extern PacketBuffer packetBuffer;

/// Cleared when the record buffer is initialised; set by the first 8-bit character sent.
extern bool nonAsciiWarned;

/// Sends one packet of `type` with packetBuffer.seq and the first dataLength characters
/// of packetBuffer.data. False when the line would not take a character.
bool sendPacket(uint8_t type);
/// Waits for one packet; on success returns its type letter with seq, dataLength and
/// data (NUL-terminated) filled in. Returns 0 on failure (time-out, Return, damage, or
/// an interruption recorded in transferState).
uint8_t receivePacket();
/// Sends an E packet carrying `text` unencoded, with the current packetBuffer.seq.
void sendErrorPacket(const char* text);
/// The 16-bit CRC-CCITT (reversed, initial 0) of a NUL-terminated text.
uint16_t computeCrc(const uint8_t* text);
/// Waits n seconds by the time of day.
void delaySeconds(int n);
