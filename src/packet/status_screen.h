// The transfer status screen: the full-screen display of a running transfer, its
// fields, the help line on the 25th line, and the number and counted-text printing.
#pragma once

#include <cstdint>

enum class StatusField {
    kFileName, kKBytes, kPercent, kState, kPackets, kRetries, kLastError, kLastWarning,
    kSpackLine, kRpackLine, kEndPosition
};

extern bool percentLabelShown;
extern uint16_t lastKBytesShown;
extern uint16_t lastCountShown;

void showStatusScreen();
void initRecordBuffer();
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
