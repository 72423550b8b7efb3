// Line speeds: the one speed table (each rate, how people write it and how the mode
// line shows it), and how a rate is put on a serial device through the kernel's
// termios2 interface, which also takes the rates that have no Bnnn constant. The
// device code is kept in a file of its own because the kernel's termios definitions
// cannot share a translation unit with <termios.h>.
#pragma once

#include <cstddef>

/// Number of entries in the speed table: the sixteen rates of the original machine
/// (index 0 = 45.5 baud ... 15 = 38400 baud), then the rates of modern serial
/// hardware (16 = 57600 ... 20 = 921600).
constexpr int kSpeedCount = 21;

/// Room for the message of a speed a device does not take.
constexpr size_t kSpeedMessageSize = 400;

/// One rate of the speed table.
struct LineSpeed {
    int tenths;         ///< the rate in tenths of a baud (455 for 45.5)
    const char* text;   ///< as people write it: SET SPEED's keyword, STATUS's figure
    const char* field;  ///< the mode line's speed field, four characters
};

/// The speed table, by speed index. SET SPEED's keyword table is made of its texts.
inline constexpr LineSpeed kLineSpeeds[kSpeedCount] = {
    {455, "45.5", "45.5"},        // 0
    {500, "50", "  50"},          // 1
    {750, "75", "  75"},          // 2
    {1100, "110", " 110"},        // 3
    {1345, "134.5", " 135"},      // 4
    {1500, "150", " 150"},        // 5
    {3000, "300", " 300"},        // 6
    {6000, "600", " 600"},        // 7
    {12000, "1200", "1200"},      // 8
    {18000, "1800", "1800"},      // 9
    {20000, "2000", "2000"},      // 10
    {24000, "2400", "2400"},      // 11
    {48000, "4800", "4800"},      // 12
    {96000, "9600", "9600"},      // 13
    {192000, "19200", "19.2"},    // 14
    {384000, "38400", "38.4"},    // 15
    {576000, "57600", "57.6"},    // 16
    {1152000, "115200", "115K"},  // 17
    {2304000, "230400", "230K"},  // 18
    {4608000, "460800", "460K"},  // 19
    {9216000, "921600", "921K"},  // 20
};

/// The rate of a speed index in tenths of a baud (455 for 45.5); 0 outside the table.
int speedTenths(int index);
/// The rate of a speed index as people write it ("45.5", "9600"); "?" outside the table.
const char* speedText(int index);
/// The mode line's four-character speed field of a speed index ("1200", "19.2",
/// "115K"); "Unk " outside the table, as for a port that has no speed yet.
const char* speedField(int index);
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
