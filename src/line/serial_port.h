// SerialPort: the only code that touches the serial line. The line behind port 1 and
// port 2 is a host device (DROVIK_PORT1, DROVIK_PORT2) or a line over the network
// (net_line.h), opened on first use and kept open to the end of the program.
// serialOpen/serialClose start and stop the collection of received characters into
// the 2048-byte receive ring.
//
// The driver reads no settings record: each port's speed, parity and flow control
// are handed to it (serialSetLine) and the sender passes how long a partner's XOFF
// may hold it. The driver is made of the device (serial_device), the ring with its
// flow control (serial_ring) and the reader thread that stands for the receive
// interrupt, with its hand-off of the device to the program's thread (serial_reader).
//
// While collection runs the reader thread reads the device in bulk, drops NULs, acts
// on XON/XOFF and fills the ring, sending XOFF when more than 1536 characters wait; it
// also sends what waited while the partner held our output, once the hold has ended.
// Readers take characters from the ring on the program's own thread, which also reads
// the device itself while it waits for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line/line_notes.h"
#include "line/serial_settings.h"
#include "line/serial_speed.h"

constexpr int kRxBufferSize = 2048;
/// The name the reader thread goes by (in ps -L, top -H, a debugger).
constexpr char kReaderThreadName[] = "serial reader";
/// More waiting characters than this make this side send XOFF.
constexpr int kXoffThreshold = 1536;
/// Fewer waiting characters than this let this side send XON again.
constexpr int kXonThreshold = 512;
/// How many characters (padding included) sent while the partner holds our output
/// wait behind the hold without holding up the sender (serialSendBlock).
constexpr int kHeldOutputRoom = 65536;
/// The most characters serialReadRun reads at once: the longest packet's line.
constexpr int kLongestRead = 9216;

/// Hands port `port`'s (1 or 2) settings to the driver. Parity and flow control act
/// at once, on what is received from now on too; the speed reaches the device when it
/// is opened or setBaudRate programs it. A serial server's port is asked for a new
/// parity at once; what its answer differs in goes to `notes`.
void serialSetLine(int port, const LineSettings& settings, LineNotes& notes);
/// Room for the message of a line that cannot be opened.
constexpr size_t kOpenMessageSize = 1400;
/// Starts collecting received characters (empties the ring and what the kernel holds
/// first); does nothing while collection already runs. Opens the device on its first
/// use; false when it cannot be opened, with `message` (kOpenMessageSize is room
/// enough) saying why in one line naming the device and the variable. What a line
/// opened all the same met goes to `notes`, in order: that its connection had ended
/// (it is made again), a speed the device does not take, a serial server's answers.
/// Nothing is printed: serialOpen (machine/line_open.h) says the messages to the user.
bool serialOpenQuietly(char* message, size_t size, LineNotes& notes);
/// True when the current port's line is a connection that has ended, looked for now
/// when nothing reads it (what it holds is discarded, as an opening would). For the
/// message of the end to be said before an opening begins.
bool serialConnectionEnded();
/// Stops collecting; the device stays open and the characters in the ring stay.
void serialClose();
/// Sends one character as serialSendBlock does; false when it could not be sent.
bool serialSendChar(uint8_t c, int holdLimitSeconds);
/// Sends `padCount` copies of `padChar`, then `count` characters, in one write, each
/// with the port's parity. While the partner holds output with XOFF (or what it held
/// has not all gone yet) the characters are put behind the held ones and the call
/// returns at once: they go, in their order, when XON comes or when the hold has
/// lasted `holdLimitSeconds` (65,536 when 0) from the XOFF, then output goes on as if
/// released. Only characters that find no room there wait for the end of the hold.
/// False when the line would not take the characters (gone, or no progress for
/// longer than the speed explains), or when the program is asked to end while they
/// wait for the end of a hold. Nothing is printed (for a line that has gone,
/// serialGoneNotice has the message).
bool serialSendBlock(const uint8_t* data, int count, int holdLimitSeconds, int padCount = 0,
                     uint8_t padChar = 0);
/// The next received character (0..255), or -1 when nothing is waiting. Sends XON
/// first when this side had sent XOFF and fewer than 512 characters wait.
int serialReadChar();
/// Sends XON when flow control is on, this side has sent XOFF and fewer than 512
/// characters wait (the release a reader applies after taking a character).
void serialResumeFlow();
/// serialReadChar followed, when it took a character, by serialResumeFlow, in one step
/// (the packet reader's way of taking a character).
int serialTakeChar();
/// Hands the waiting characters to `take` in runs (at most two: the ring wraps), as
/// serialTakeChar would take them, until `take` sets `*done` or nothing is left; true
/// when it did. `take` returns how many characters of the run it used (all of them
/// unless it is done), which leave the ring. One step for everything waiting; `take`
/// runs under the driver's lock and must not call the driver.
using SerialRunTaker = int (*)(void* context, const uint8_t* run, int n, bool* done);
bool serialTakeRuns(SerialRunTaker take, void* context);
/// When no character waits, reads what the kernel holds for the collected line, at
/// most `want` characters (and never more than kLongestRead), straight into `buffer`,
/// handles them as the receive interrupt would (serial_ring's pass) and hands what is
/// left to `take` as one run, in place. What `take` leaves goes to the ring, and what
/// the ring has no room for below its XOFF mark waits beside it, read ahead, to go
/// into the ring as it empties, before the device is read again: nothing read is
/// lost, and its order is kept. `buffer` may be where `take` collects, ahead of what it
/// has collected: a taker that writes no further than it has read loses nothing. True
/// when the read brought characters and `take` wants more (more may wait: read again
/// before waiting); false when nothing came (characters waited already, the kernel held
/// none, the line has gone) or `take` is done. `*done` as for serialTakeRuns.
bool serialReadRun(uint8_t* buffer, int want, SerialRunTaker take, void* context, bool* done);
/// Number of characters waiting: in the ring, and read ahead beside it.
int serialWaiting();
/// Discards everything received so far, including what the kernel holds.
void serialFlushInput();
/// Programs the current port's speed from the speed index handed to the driver. A
/// device not yet open gets the speed when it is opened. False when the device does
/// not take the speed, with `notes` saying so; what a serial server's answer differs
/// in goes to `notes` too (the call is true then: the speed is the server's to keep).
bool setBaudRate(LineNotes& notes);
/// Makes port 1 or 2 the driver's current port. Collection of the other port, if
/// running, stops. The settings side makes the port's record current itself.
void selectPort(int port);
/// First-use set-up of the current port (the device itself is set up when opened).
void initPortController();
/// What sendBreak did.
enum class BreakResult {
    kSent,
    kNotAvailable,  ///< the line has no break state: a plain connection over the network, a
                    ///< serial server without port control (or no line open)
    kLineGone,      ///< the line has gone (serialGoneNotice has its message)
};
/// Holds the line in the break state for about 250 ms, after the output has drained; on
/// an rfc2217 line the server's port, for as long.
BreakResult sendBreak();
/// The current port's line as messages name it: its device and variable, as in
/// "tcp:board:2000 (DROVIK_PORT1)".
void serialLineName(char* text, size_t size);
/// The character with the current port's parity in bit 7.
uint8_t applyParity(uint8_t c);
/// The character with `parity` (a Parity value) in bit 7.
uint8_t withParity(uint8_t c, uint8_t parity);
/// The descriptor of the current port's line, -1 when it is not open.
int serialFd();
/// True once the current port's device has gone away (hang-up, EIO, end of file).
/// Nothing is printed: serialGoneNotice has the message.
bool serialLineGone();
/// Room for the message of a line that has gone.
constexpr size_t kGoneNoticeSize = 600;
/// The one message for the current port's line that has gone, naming the device and
/// the host's reason ("\r\n?The line ... has hung up"): true, with `text` filled in,
/// the first time it is asked for after the line went; false before and after that,
/// until the line is opened again.
bool serialGoneNotice(char* text, size_t size);
/// True while the partner holds our output with XOFF.
bool serialOutputHeld();
/// True when the current port's line really runs at the speed handed to the driver: a
/// serial device, or a serial server's port that took the speed (rfc2217). On a
/// pseudo-terminal and a plain network connection (tcp:, listen:) the speed is
/// bookkeeping and characters go as fast as the other end takes them; false too while
/// the line is not open.
bool serialSpeedIsReal();
/// Releases both devices (drains output, restores their settings, unlocks them) and
/// stops the reader; the exit path. Safe to call more than once; a later serialOpen
/// opens the device again. The settings handed to the driver stay.
void serialReleaseAll();
/// For a fatal-signal path: puts back the saved settings of open devices and removes
/// their lock files, without locks, waits or allocation. The devices stay open.
void serialRestoreForSignal();

// For machine/line_wait: waiting for received characters.
struct SerialWait {
    int wakeFd;  ///< readable once the reader thread has stored characters; -1 when it cannot
    int lineFd;  ///< the collected device, for the waiting thread to watch; -1 when none
    /// Milliseconds until output held for the partner's XOFF is due to go by the hold's
    /// time-out, -1 when none is held: the wait should end by then.
    long long holdDueMs;
};
/// Prepares a wait and fills in the descriptors to poll (for input), or returns false
/// when characters already wait or the line has gone, so that the caller must not
/// block. While the program's thread waits for the line it reads the device itself
/// (serialEndWait) and the reader thread keeps out of it (see serial_reader.cpp).
bool serialBeginWait(SerialWait* wait);
/// Ends the wait: when poll() reported the device (`lineRevents`), reads what it holds
/// into the ring, as the reader thread would.
void serialEndWait(const SerialWait& wait, short lineRevents);
