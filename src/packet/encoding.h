// Packet data encoding: file data to printable packet data and back (control, 8-bit
// and repeat prefixes), the record buffer through which file data flows, the in-place
// text operations and the parameter exchange (SendInitData).
#pragma once

#include <cstdint>

struct Transfer;
struct PacketParams;

/// ctl(x) = x XOR 64 on a 7-bit value.
inline constexpr uint8_t ctl(uint8_t x) { return static_cast<uint8_t>(x ^ 64); }

/// Empties the transfer's record buffer for a new transfer or a new file received, and
/// lets the first character with bit 7 set that is sent afterwards be warned about again.
void initRecordBuffer(Transfer& t);

/// Refill (encoder) or flush (decoder) routine of the record buffer: true on success.
using RecordRoutine = bool (*)(Transfer&);

/// Encodes record-buffer characters into t.record.encoded up to the budget
/// maxDataLength. Returns the number encoded, or -1 when the data had ended before any
/// character.
int encodeData(Transfer& t, RecordRoutine refill);
/// Encodes the next D packet of the input file into t.record.encoded; returns its
/// length, or -1 at the file's end.
int nextDataPacket(Transfer& t);
/// Decodes `count` characters of `source` into the record buffer; false when flush fails.
bool decodeData(Transfer& t, int count, const uint8_t* source, RecordRoutine flush);
/// Encodes the first `count` characters of t.packet.data in place.
void encodeTextInPlace(Transfer& t, int count);
/// Decodes t.packet.data in place and NUL-terminates it. A text that would decode to
/// more than 127 characters (no room left for its NUL) gives an empty result.
void decodeInPlace(Transfer& t);
/// Writes this side's nine SendInitData fields into t.packet.data (dataLength 9).
void buildSendInitData(Transfer& t);
/// Adopts the partner's fields from the first `count` characters of t.packet.data; the
/// repeat prefix agreed is kept in t.params, and from there for the next exchange.
void mergeSendInitData(Transfer& t, int count);
/// Test seam: with `without`, the decoder keeps to the blocks of plain SSE2 also where
/// the CPU has the byte shuffle of SSSE3; false gives it back.
void decodeWithoutShufflesForTest(bool without);
/// True when 8-bit prefixing is in force (eightBitQuote is neither 'Y' nor 'N').
bool eightBitPrefixing(const PacketParams& p);
/// Starts a file's run state: no run pending and the agreed repeat prefix in force, also
/// when the previous file was left in the middle of a pair of equal characters.
/// nextDataPacket calls it at the first record of each file.
void resetRunState(Transfer& t);
/// The repeat prefix agreed with the partner (0 = none), also while a pair of equal
/// characters is being sent plainly and repeatPrefix reads 0.
uint8_t repeatPrefixInForce(const Transfer& t);
