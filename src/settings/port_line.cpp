#include "settings/port_line.h"

#include "console/console.h"
#include "line/serial_port.h"
#include "settings/settings.h"

namespace {

// The speed a port gets on first use: 1200 baud.
constexpr uint16_t kFirstSpeed = 8;

LineSettings lineSettingsOf(const PortRecord& port) {
    LineSettings s;
    s.baudIndex = port.baudIndex;
    s.parity = port.parity;
    s.flowControl = port.flowControl != 0;
    s.xoff = port.flowChars[0];
    s.xon = port.flowChars[1];
    return s;
}

}  // namespace

void handPortsToLine() {
    serialSetLine(1, lineSettingsOf(portRecords[0]));
    serialSetLine(2, lineSettingsOf(portRecords[1]));
    selectPort(currentPort == &portRecords[1] ? 2 : 1);
}

void ensurePortSpeed() {
    if (currentPort->baudIndex != kNoSpeed) return;
    currentPort->baudIndex = kFirstSpeed;
    handPortsToLine();
    programPortSpeed();
}

void programPortSpeed() {
    char why[kSpeedMessageSize];
    if (!setBaudRate(why, sizeof why)) conPrint(why);
}
