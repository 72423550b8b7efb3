// The state the files of the serial driver share (serial_port, serial_reader), and the
// receive interrupt's work that both threads do. Not for use outside the driver.
//
// One mutex, the stand-in for "interrupts off", guards the ring, the flow-control
// flags, which line is collected, whether a line has gone and the settings handed to
// the driver. The settings are written only on the program's thread, which therefore
// reads them without the lock; the reader thread reads them under it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "line/serial_device.h"
#include "line/serial_port.h"
#include "line/serial_ring.h"
#include "line/serial_settings.h"

struct SerialLine {
    SerialDevice device;
    LineSettings settings;
    bool gone = false;  ///< hang-up, EIO or end of file seen
    bool goneReported = false;
    bool controllerSetUp = false;
};

/// Characters the program sent while the partner held our output with XOFF, in the
/// order sent, with the parity already in bit 7.
struct HeldOutput {
    static constexpr int kSize = kHeldOutputRoom;
    uint8_t bytes[kSize];
    int length = 0;
    /// Appends `padCount` copies of `padChar`, then `data`, each with `parity`; false,
    /// with nothing appended, when it does not fit.
    bool append(const uint8_t* data, int count, int padCount, uint8_t padChar, uint8_t parity);
};

/// What the program sends while the partner holds our output waits here instead of
/// holding up the program, and goes out when the hold ends, by XON or by its
/// time-out. The program's thread appends to `filling`; the reader thread sends,
/// from the other buffer, so that the program never waits for the line meanwhile.
/// Lock held for everything but the bytes of the buffer being sent.
struct OutputHold {
    HeldOutput buffers[2];
    int filling = 0;        ///< the buffer the program's thread appends to
    bool sending = false;   ///< the reader thread writes the other buffer now
    int line = 0;           ///< the index of the line the held characters are for
    long long since = 0;    ///< when the partner's hold began (monotonicMs)
    int limitSeconds = 13;  ///< the last sender's limit of a hold (0: 65,536)
    bool waiting() const { return buffers[filling].length > 0; }
};

/// Characters a reader read from the collected device past what it took, which the
/// ring had no room for below its XOFF mark. They stand for characters the kernel
/// still holds: they go into the ring, in their order, before the device is read again,
/// and a flush of the input discards them.
struct ReadAhead {
    uint8_t bytes[kLongestRead] = {};
    int length = 0;
};

struct SerialDriver {
    std::mutex lock;
    std::condition_variable heldChanged;  ///< the partner's hold ended, or the line went
    SerialLine lines[2];
    int current = 0;      ///< index of the current port's line
    int collecting = -1;  ///< index of the line being collected, -1 when none
    ReceiveRing ring;
    ReadAhead ahead;
    OutputHold hold;
};

extern SerialDriver drv;

/// The collected device while it is usable, else -1. Lock held.
int collectedFd();
/// Reads what the collected device `fd` holds, once, and handles it as the receive
/// interrupt would; `revents` is what poll() reported for it. Lock held.
void readLineLocked(int fd, short revents);
/// Reads what line `index` holds, once, as readLineLocked does; what a line that is not
/// being collected receives is discarded. Lock held.
void readIndexLocked(int index, short revents);
/// Milliseconds until held output is due to go by the hold's time-out: 0 when it is
/// due now (the hold has ended), -1 when none waits. Lock held.
long long heldOutputDueInMs();
/// Sends the held output while the hold has ended; the reader thread's work. Lock not
/// held.
void sendHeldOutput();

// The reader thread's side (serial_reader.cpp).

/// Starts the reader thread unless it runs.
void readerStart();
/// Stops the reader thread and forgets the hand-off; for the release.
void readerStop();
/// Collection started, stopped or moved to the other line: the reader thread watches
/// the device again. Lock not held.
void readerCollectionChanged();
/// Wakes the program's thread if it waits for the reader's characters. Lock held.
void wakeWaiterLocked();
/// A reader took characters from the ring: a reader thread that stopped watching the
/// device because the ring was full watches it again. Lock held.
void readerRoomMadeLocked();
/// The program's thread read the device itself, outside a wait: it counts as a wait
/// begun and ended, so that the reader thread leaves the device to it. Lock held.
void readerProgramReadsLocked();
/// Held output waits, or the hold has ended: the reader thread looks at it again.
/// Lock held or not.
void readerHoldChanged();
