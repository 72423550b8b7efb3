// Placeholder until the encoder lands.
#include "packet/encoding.h"

uint8_t recordBuffer[128];
int16_t recordFree = 0;
int recordPointer = 0;
uint8_t repeatPrefix = '~';
uint8_t savedRepeatPrefix = '~';
int8_t repeatCount = 1;
bool needFirstRecord = false;
bool endOfData = false;
uint8_t encodedData[96];

int encodeData(RecordRoutine) { return -1; }
int nextDataPacket() { return -1; }
bool decodeData(int, const uint8_t*, RecordRoutine) { return false; }
void encodeTextInPlace(int) {}
void decodeInPlace() {}
void buildSendInitData() {}
void mergeSendInitData(int) {}
bool eightBitPrefixing() { return false; }
