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

extern bool percentLabelShown;
extern uint16_t lastKBytesShown;
/// The bytesTransferred of the last percent refresh; kNothingShown when none was made.
/// Kept whole, so that a count that moved by a multiple of 64 KB is still a change.
extern uint32_t lastCountShown;
constexpr uint32_t kNothingShown = 0xFFFFFFFF;

void showStatusScreen();
void moveToField(StatusField field);
void showInterruptMessage();
void showNonAsciiWarning();
void clearWarningField();
void showFileName();
void updateKBytes();
void updatePercent();
void printDecimal(uint16_t n);
void printCountedText(const uint8_t* text, int n);
/// Forgets the KBytes and percent values shown, so the next ones are shown.
void forgetShownCounters();
