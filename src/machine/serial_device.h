// The host device behind a port: found by its environment variable, opened without
// becoming the controlling terminal and without blocking, checked to be a terminal,
// locked for exclusive use, put in raw mode and given its speed; drained, put back
// as it was and unlocked when it is released. These functions act on the descriptor
// alone; what the threads share (the ring, whether the line has gone) is the
// driver's (serial_port.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/serial_speed.h"

struct SerialDevice {
    int fd = -1;  ///< -1 while not open
    char path[256] = {};
    SavedLineSettings saved;
};

/// The environment variable that names port `index`'s device (0: "DROVIK_PORT1").
const char* deviceVariable(int index);
/// Opens the device of port `index` (0 or 1) as its variable names it, in raw mode,
/// locked, with the speed `baudIndex` when it is one of the table (a port that was
/// never given a speed keeps the one the device had). False, with nothing left open,
/// after a one-line message naming the device and the variable.
bool deviceOpen(SerialDevice& device, int index, int baudIndex);
/// Puts back the device's settings, unlocks and closes it; after deviceDrain when
/// output is to go out first.
void deviceRelease(SerialDevice& device);
/// Programs the rate of `baudIndex` (one of the table); a rate the device does not
/// take, or takes only approximately, is reported.
void deviceSetSpeed(const SerialDevice& device, int index, int baudIndex);
/// Bits per second at `baudIndex`, for bounding waits for the transmitter.
int lineRate(int baudIndex);
/// Waits, without spinning, until the kernel has sent what it holds, but never longer
/// than that output can take at `rate`.
void deviceDrain(const SerialDevice& device, int rate);
/// Holds the line in the break state for `breakMs`, after the output has drained.
void deviceBreak(const SerialDevice& device, int rate, int breakMs);

enum class WriteResult {
    kWritten,  ///< everything went out
    kStalled,  ///< the device took nothing for `stallLimitMs`
    kFailed,   ///< the device failed: it has gone
};
/// Writes all `count` bytes, waiting in poll() while the kernel's buffer is full.
WriteResult deviceWrite(const SerialDevice& device, const uint8_t* data, size_t count,
                        int stallLimitMs);
