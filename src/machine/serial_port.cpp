// Placeholder until the serial driver lands.
#include "machine/serial_port.h"

bool serialOpen() { return false; }
void serialClose() {}
bool serialSendChar(uint8_t) { return false; }
bool serialSendBlock(const uint8_t*, int) { return false; }
int serialReadChar() { return -1; }
int serialWaiting() { return 0; }
void serialFlushInput() {}
void setBaudRate() {}
void ensurePortSpeed() {}
void selectPort(int) {}
void initPortController() {}
void sendBreak() {}
uint8_t applyParity(uint8_t c) { return c; }
int serialFd() { return -1; }
bool serialLineGone() { return false; }
void serialReleaseAll() {}
