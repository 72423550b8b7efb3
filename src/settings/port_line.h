// The port records handed to the serial driver, which reads no record itself: every
// change of a port's speed, parity or flow control, or of the current port, is
// followed by handPortsToLine.
#pragma once

/// Hands both ports' speed index, parity, flow control and flow characters to the
/// serial driver, and makes currentPort's port the driver's current port.
void handPortsToLine();
/// Gives the current port 1200 baud when it has no speed yet, and programs it.
void ensurePortSpeed();
/// Programs the current port's speed on its device (setBaudRate), telling the user
/// when the device does not take it.
void programPortSpeed();
