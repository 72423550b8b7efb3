/*
 * Moves port settings from the records to the serial driver in two steps, copying the fields and
 * then programming the speed, and prints any notes the driver returns.
 */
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
    LineNotes notes;
    serialSetLine(1, lineSettingsOf(portRecords[0]), notes);
    serialSetLine(2, lineSettingsOf(portRecords[1]), notes);
    if (!notes.empty()) conPrint(notes.text);
    // Any currentPort other than the second record selects port 1.
    selectPort(currentPort == &portRecords[1] ? 2 : 1);
}

void ensurePortSpeed() {
    if (currentPort->baudIndex != kNoSpeed) return;
    currentPort->baudIndex = kFirstSpeed;
    // The handover must precede programming: setBaudRate is passed no speed, so the driver has to
    // hold the new index already.
    handPortsToLine();
    programPortSpeed();
}

void programPortSpeed() {
    LineNotes notes;
    setBaudRate(notes);
    if (!notes.empty()) conPrint(notes.text);
}
