// Packet data encoding: file data to printable packet data and back (control, 8-bit
// and repeat prefixes), the record buffer through which file data flows, the in-place
// text operations and the parameter exchange (SendInitData).
#pragma once

#include <cstdint>

/// ctl(x) = x XOR 64 on a 7-bit value.
inline constexpr uint8_t ctl(uint8_t x) { return static_cast<uint8_t>(x ^ 64); }

extern uint8_t recordBuffer[128];
extern int16_t recordFree;
extern int recordPointer;  ///< index into recordBuffer
extern uint8_t repeatPrefix;
extern uint8_t savedRepeatPrefix;
extern int8_t repeatCount;
extern bool needFirstRecord;
extern bool endOfData;
/// The data field of the next D packet: as long as the longest packet carries.
extern uint8_t encodedData[];
/// File characters decodeData has stored since the record buffer was last initialised.
extern uint32_t decodedBytes;

/// Empties the record buffer for a new transfer or a new file received, and lets the
/// first character with bit 7 set that is sent afterwards be warned about again.
void initRecordBuffer();

/// Refill (encoder) or flush (decoder) routine: true on success.
using RecordRoutine = bool (*)();

/// Encodes record-buffer characters into encodedData up to the budget maxDataLength.
/// Returns the number encoded, or -1 when the data had ended before any character.
int encodeData(RecordRoutine refill);
/// The encoded data of the next D packet of the input file, or -1 at its end.
int nextDataPacket();
/// Decodes `count` characters of `source` into the record buffer; false when flush fails.
bool decodeData(int count, const uint8_t* source, RecordRoutine flush);
/// Encodes the first `count` characters of packetBuffer.data in place.
void encodeTextInPlace(int count);
/// Decodes packetBuffer.data in place and NUL-terminates it. A text that would decode to
/// more than 127 characters (no room left for its NUL) gives an empty result.
void decodeInPlace();
/// Writes this side's nine SendInitData fields into packetBuffer.data (dataLength 9).
void buildSendInitData();
/// Adopts the partner's fields from the first `count` characters of packetBuffer.data.
void mergeSendInitData(int count);
/// True when 8-bit prefixing is in force (eightBitQuote is neither 'Y' nor 'N').
bool eightBitPrefixing();
/// Starts a file's run state: no run pending and the agreed repeat prefix in force, also
/// when the previous file was left in the middle of a pair of equal characters.
/// nextDataPacket calls it at the first record of each file.
void resetRunState();
/// The repeat prefix agreed with the partner (0 = none), also while a pair of equal
/// characters is being sent plainly and repeatPrefix reads 0.
uint8_t repeatPrefixInForce();
