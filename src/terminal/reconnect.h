// CONNECT's wait for a line's device that is missing or has gone away (--reconnect):
// the 25th line says what it waits for, and the device is opened again with the same
// settings as soon as it is back. The escape character still reaches CONNECT's escape
// commands meanwhile (C leaves); other keys have no line to go to and are dropped.
#pragma once

#include <cstdint>

/// Whether CONNECT waits for the current port's line instead of ending when its device
/// is missing or goes away: --reconnect, and the line is a terminal device.
bool reconnectWanted();
/// Waits until the current port's device is there again and open (true) or the escape
/// character `escapeChar` is typed (false). A device that is there but cannot be
/// opened yet is said once for each new reason, and tried again. Throws
/// KeyboardClosedError when the keyboard goes away or the program is asked to end.
bool awaitDevice(uint8_t escapeChar);
