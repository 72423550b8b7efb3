// Placeholder until the status screen lands.
#include "packet/status_screen.h"

bool percentLabelShown = false;
uint16_t lastKBytesShown = 0xFFFF;
uint16_t lastCountShown = 0xFFFF;

void showStatusScreen() {}
void initRecordBuffer() {}
void moveToField(StatusField) {}
void showInterruptMessage() {}
void showNonAsciiWarning() {}
void clearWarningField() {}
void showFileName() {}
void updateKBytes() {}
void updatePercent() {}
void printDecimal(uint16_t) {}
void printCountedText(const uint8_t*, int) {}
void forgetShownCounters() {}
