// The three block checks of a packet: a sum folded into one character, a 12-bit sum
// in two characters, and a 16-bit CRC in three.
#pragma once

#include <cstdint>

/// The CRC over `n` characters: CRC-CCITT in its bit-reversed form (polynomial
/// 0x1021 taken least significant bit first, 0x8408), initial value 0, no final
/// inversion. A text of 64 characters or more is folded sixteen characters a step by
/// the CPU's carry-less multiplication where it has one (x86-64 with PCLMULQDQ);
/// otherwise the CRC is crcBySlicing's.
uint16_t crcOf(const uint8_t* text, int n);
/// The same CRC eight characters a step (slicing by eight), on every CPU.
uint16_t crcBySlicing(const uint8_t* text, int n);
/// The same CRC a character at a time through the table of the two sixteen-entry
/// halves joined: the plain form the sliced one is checked against.
uint16_t crcByteByByte(const uint8_t* text, int n);
/// The same CRC over a NUL-terminated text (it stops at the first NUL).
uint16_t computeCrc(const uint8_t* text);
/// Writes the check characters of block check `type` (1, 2 or 3) over text[0..n)
/// into `out` and returns how many there are (the type); 0 for another type.
int blockCheckOf(int type, const uint8_t* text, int n, uint8_t out[3]);
