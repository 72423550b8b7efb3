// Line speeds: the sixteen rates of the speed table, put on a serial device through
// the kernel's termios2 interface, which also takes the rates that have no Bnnn
// constant. Kept in a file of its own because the kernel's termios definitions
// cannot share a translation unit with <termios.h>.
#pragma once

/// Number of entries in the speed table (index 0 = 45.5 baud ... 15 = 38400 baud).
constexpr int kSpeedCount = 16;

/// The rate of a speed index in tenths of a baud (455 for 45.5); 0 outside the table.
int speedTenths(int index);
/// The rate of a speed index as people write it ("45.5", "9600"); "?" outside the table.
const char* speedText(int index);
/// True when `rate` (whole baud, as the device reports it) is within 2% of the rate
/// of `index`; serial receivers tolerate that much.
bool speedMatches(int index, int rate);

/// What setLineSpeed did.
struct SpeedResult {
    bool set = false;  ///< the device took the settings
    int rate = 0;      ///< the output rate read back afterwards, whole baud
    int error = 0;     ///< errno when it did not
};
/// Sets the input and output speed of the terminal `fd` to the rate of `index`, with
/// a Bnnn constant where one exists and an arbitrary rate otherwise, and reads the
/// speed back.
SpeedResult setLineSpeed(int fd, int index);
/// The output rate the terminal `fd` runs at, whole baud; -1 when it cannot be read.
int lineSpeed(int fd);

/// Every termios2 field of a device, kept to be put back when the device is released.
struct SavedLineSettings {
    alignas(8) unsigned char bytes[64] = {};
    bool valid = false;
};
/// False (with errno set) when the settings cannot be read.
bool saveLineSettings(int fd, SavedLineSettings* saved);
/// Puts back settings saved by saveLineSettings; false when the device refuses them.
bool restoreLineSettings(int fd, const SavedLineSettings& saved);
