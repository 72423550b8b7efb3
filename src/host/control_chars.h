// The control characters the program gives a meaning to, by name: keys of the command
// line and of a transfer, the characters of the line's flow control and of the packet
// format, the end of a file.
#pragma once

#include <cstdint>

namespace ascii {

constexpr uint8_t kNul = 0;
constexpr uint8_t kSoh = 1;    ///< Ctrl-A: the start of a packet
constexpr uint8_t kCtrlC = 3;  ///< ends what runs; the interrupt key
constexpr uint8_t kCtrlE = 5;  ///< a transfer ends with an error packet
constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kXon = 0x11;   ///< Ctrl-Q: output may go on
constexpr uint8_t kXoff = 0x13;  ///< Ctrl-S: output must stop
constexpr uint8_t kCtrlU = 21;   ///< erases the line being typed
constexpr uint8_t kCtrlW = 23;   ///< erases the last word
constexpr uint8_t kCtrlX = 24;   ///< a transfer cancels the file
constexpr uint8_t kCtrlZ = 26;   ///< the end of a text file; a transfer cancels the batch
constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlRightBracket = 0x1D;  ///< Ctrl-]: the terminal's escape character
constexpr uint8_t kDelete = 127;

}  // namespace ascii
