// The host device behind a port: found by its environment variable, opened without
// becoming the controlling terminal and without blocking, checked to be a terminal,
// locked for exclusive use, put in raw mode and given its speed; drained, put back
// as it was and unlocked when it is released. The variable may name a line over the
// network instead (net_line.h): a socket, read and written through the same
// functions. These functions act on the descriptor alone; what the threads share
// (the ring, whether the line has gone) is the driver's (serial_port.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "line/line_notes.h"
#include "line/serial_speed.h"
#include "line/telnet.h"
#include "line/uucp_lock.h"

/// What a port's device is.
enum class LineKind : uint8_t {
    kTty,      ///< a terminal device path
    kTcp,      ///< tcp:HOST:PORT, a connection to a partner listening there
    kListen,   ///< listen:PORT or listen:ADDRESS:PORT, a partner that connected to us
    kRfc2217,  ///< rfc2217:HOST:PORT, telnet to a serial server with port control
};

struct SerialDevice {
    int fd = -1;  ///< -1 while not open
    char path[256] = {};
    LineKind kind = LineKind::kTty;
    /// A terminal device that is a pseudo-terminal: its speed is bookkeeping, characters
    /// go as fast as the other end takes them.
    bool pseudoTerminal = false;
    SavedLineSettings saved;
    /// The telnet layer of an rfc2217 line; used under the driver's lock.
    TelnetSession telnet;
    /// Whether we transmit binary on it, for the writes, which do not take that lock.
    std::atomic<bool> sendsBinary{false};
    /// Held by a write of escaped data to an rfc2217 line from start to end, so that
    /// an XON, XOFF or telnet answer written meanwhile (those never wait for it) can
    /// never land inside an escape of the data.
    std::mutex writeLock;
    /// An XON or XOFF that came while the lock was held, sent by that write between two
    /// of its pieces; -1 when none.
    std::atomic<int> pendingPut{-1};
    /// The host's error that ended the line (a connection reset, a read that failed);
    /// 0 while it lasts and after a plain end of file.
    int endError = 0;
    /// Whether anything at all has been read from the line since it was opened.
    bool anythingArrived = false;
    /// The lock file a terminal device holds while it is open.
    UucpLock lock;
};

/// True when the device is a socket (a line over the network).
inline bool isNetLine(const SerialDevice& device) { return device.kind != LineKind::kTty; }

/// The environment variable that names port `index`'s device (0: "DROVIK_PORT1").
const char* deviceVariable(int index);
/// Opens the device of port `index` (0 or 1) as its variable names it, in raw mode,
/// locked (the lock file of uucp_lock.h where the lock directory is writable, flock
/// and TIOCEXCL), with the speed `baudIndex` when it is one of the table (a port that
/// was never given a speed keeps the one the device had). A line over the network is
/// connected instead, and a serial server's port given the speed and `parity`. False,
/// with nothing left open, when it cannot be had: `message` then holds the one-line
/// message that names the device and the variable ("\r\n?Cannot open ..."). What the
/// device or a serial server had to say of a line opened all the same (a speed not
/// taken, the server's answers) goes to `notes`.
bool deviceOpen(SerialDevice& device, int index, int baudIndex, uint8_t parity, char* message,
                size_t size, LineNotes& notes);
/// Puts back the device's settings, closes it and removes its lock file; after
/// deviceDrain when output is to go out first.
void deviceRelease(SerialDevice& device);
/// Programs the rate of `baudIndex` (one of the table); false when the device does not
/// take the rate, or takes it only approximately, with `why` (kSpeedMessageSize is
/// room enough) saying so in one line.
bool deviceSetSpeed(const SerialDevice& device, int index, int baudIndex, char* why, size_t size);
/// Bits per second at `baudIndex`, for bounding waits for the transmitter.
int lineRate(int baudIndex);
/// Waits, without spinning, until the kernel has sent what it holds, but never longer
/// than that output can take at `rate`.
void deviceDrain(const SerialDevice& device, int rate);
/// Holds a terminal line in the break state for `breakMs`, after the output has drained.
void deviceBreak(const SerialDevice& device, int rate, int breakMs);

enum class ReadStatus {
    kData,   ///< `count` data bytes were read (0 when all that came were telnet commands)
    kNone,   ///< nothing to read now
    kEnded,  ///< end of file or a failure: the line has gone
};
struct ReadResult {
    ReadStatus status;
    int count;
};
/// Reads what the device holds, once, into `buffer` (at most `size` bytes), without
/// waiting. On an rfc2217 line the telnet commands are taken out and answered. Driver's
/// lock held.
ReadResult deviceRead(SerialDevice& device, uint8_t* buffer, int size);
/// Discards what has been received so far (what the kernel holds). False when the
/// line turned out to have gone. Driver's lock held.
bool deviceDiscardInput(SerialDevice& device);
/// Writes one character at once, between whatever else is sent (XON, XOFF); a
/// character the device does not take now is lost.
void devicePut(SerialDevice& device, uint8_t c);

enum class WriteResult {
    kWritten,  ///< everything went out
    kStalled,  ///< the device took nothing for `stallLimitMs`
    kFailed,   ///< the device failed: it has gone
};
/// Writes all `count` bytes, waiting in poll() while the kernel's buffer is full; on
/// an rfc2217 line escaped for telnet.
WriteResult deviceWrite(SerialDevice& device, const uint8_t* data, size_t count, int stallLimitMs);
