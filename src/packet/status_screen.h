// The transfer status screen: the full-screen display of a running transfer, its
// fields, the help line on the 25th line, and the number and counted-text printing.
#pragma once

#include <cstdint>

enum class StatusField {
    kFileName,
    kKBytes,
    kPercent,
    kState,
    kPackets,
    kRetries,
    kLastError,
    kLastWarning,
    kSpackLine,
    kRpackLine,
    kEndPosition
};

constexpr uint32_t kNothingShown = 0xFFFFFFFF;

/// What the screen of one transfer shows of its counters, so that a value is written
/// only when it changes.
struct StatusDisplay {
    bool percentLabelShown = false;
    uint16_t lastKBytesShown = 0xFFFF;
    /// The count of the last percent refresh; kNothingShown when none was made. Kept
    /// whole, so that a count that moved by a multiple of 64 KB is still a change.
    uint32_t lastCountShown = kNothingShown;
};

/// Draws the screen (unless remote) and forgets the percent label shown.
void showStatusScreen(StatusDisplay& display);
void moveToField(StatusField field);
/// The warning of interruption key `key` ('X' a file, any other a group).
void showInterruptMessage(uint8_t key);
void showNonAsciiWarning();
void clearWarningField();
/// The file name field: "D:" first when `drive` (1 = A) is not 0, then `name` up to
/// its NUL or `room` characters.
void showFileName(int drive, const uint8_t* name, int room);
/// The progress of the file: `transferred` bytes in the KBytes field and, when
/// `percentUnit` (a hundredth of the length) is known, the percentage; each only
/// when it changed.
void showProgress(StatusDisplay& display, uint32_t transferred, uint32_t percentUnit);
/// The KBytes field alone, when its value changed (unless remote).
void updateKBytes(StatusDisplay& display, uint32_t transferred);
/// The percent field alone, when the count changed and the length is known (unless
/// remote).
void updatePercent(StatusDisplay& display, uint32_t transferred, uint32_t percentUnit);
void printDecimal(uint16_t n);
void printCountedText(const uint8_t* text, int n);
/// Forgets the KBytes and percent values shown, so the next ones are shown.
void forgetShownCounters(StatusDisplay& display);
