// Placeholder until the packet layer lands.
#include "packet/packet_io.h"

PacketBuffer packetBuffer;
bool nonAsciiWarned = false;

bool sendPacket(uint8_t) { return false; }
uint8_t receivePacket() { return 0; }
void sendErrorPacket(const char*) {}
uint16_t computeCrc(const uint8_t*) { return 0; }
void delaySeconds(int) {}
