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

#include "machine/serial_device.h"
#include "machine/serial_ring.h"
#include "machine/serial_settings.h"

struct SerialLine {
    SerialDevice device;
    LineSettings settings;
    bool gone = false;  ///< hang-up, EIO or end of file seen
    bool goneReported = false;
    bool controllerSetUp = false;
};

struct SerialDriver {
    std::mutex lock;
    std::condition_variable heldChanged;  ///< the partner's hold ended, or the line went
    SerialLine lines[2];
    int current = 0;      ///< index of the current port's line
    int collecting = -1;  ///< index of the line being collected, -1 when none
    ReceiveRing ring;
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
