// SerialPort: the only code that touches the serial line. The line behind port 1 and
// port 2 is a host device (DROVIK_PORT1, DROVIK_PORT2), opened on first use and kept
// open to the end of the program. serialOpen/serialClose start and stop the collection
// of received characters into the 2048-byte receive ring.
#pragma once

#include <cstdint>

constexpr int kRxBufferSize = 2048;

/// Starts collecting received characters (empties the ring first). Opens the device
/// on its first use; false, after a one-line message naming the device and the
/// variable, when it cannot be opened.
bool serialOpen();
/// Stops collecting; the device stays open and the characters in the ring stay.
void serialClose();
/// Sends one character with the port's parity in bit 7; false when it could not be sent.
bool serialSendChar(uint8_t c);
/// Sends `count` characters in one write, each with the port's parity.
bool serialSendBlock(const uint8_t* data, int count);
/// The next received character (0..255), or -1 when nothing is waiting.
int serialReadChar();
/// Number of characters waiting in the ring.
int serialWaiting();
/// Discards everything received so far, including what the kernel holds.
void serialFlushInput();
/// Programs the current port's speed from its baudIndex.
void setBaudRate();
/// Gives the current port 1200 baud when it has no speed yet.
void ensurePortSpeed();
/// Makes port 1 or 2 current.
void selectPort(int port);
/// First-use set-up of the current port.
void initPortController();
/// Holds the line in the break state for about 250 ms.
void sendBreak();
/// The character with the current port's parity in bit 7.
uint8_t applyParity(uint8_t c);
/// The descriptor of the current port's line, -1 when it is not open (for polling).
int serialFd();
/// True once the device has gone away (hang-up, EIO, end of file); reported once.
bool serialLineGone();
/// Releases both devices (drains output, restores their settings); the exit path.
void serialReleaseAll();
