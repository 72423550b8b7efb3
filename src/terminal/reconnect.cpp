#include "terminal/reconnect.h"

#include <cstdio>
#include <cstring>

#include "cmdline/parser.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "line/serial_port.h"
#include "machine/device_return.h"
#include "machine/line_notice.h"
#include "settings/settings.h"

namespace {

// The device is looked for at least this often, whatever the directory tells.
constexpr int kLookMs = 1000;

// " Waiting for /dev/ttyUSB0 (DROVIK_PORT1); type ^] C to return", within the line.
void showWaiting(uint8_t escapeChar) {
    char name[300];
    serialLineName(name, sizeof name);
    char escape[3] = {static_cast<char>(escapeChar), 0, 0};
    if (escapeChar < 32) {
        escape[0] = '^';
        escape[1] = static_cast<char>(escapeChar + 64);
    }
    char text[400];
    std::snprintf(text, sizeof text, " Waiting for %s; type %s C to return ", name, escape);
    text[79] = '\0';
    writeStatusLine(text);
}

// The keys typed meanwhile: true when the escape character is among them (the keys
// before it are dropped, those after it are left for the escape command).
bool escapeTyped(uint8_t escapeChar) {
    for (;;) {
        const int k = pollKey();
        if (k == kNoKey) return false;
        if (k == kKeyboardClosed) throw KeyboardClosedError{};
        if (k == escapeChar) return true;
    }
}

// Keys typed while there was no line had nowhere to go and are dropped, also those
// still unread when the device came back; an escape character among them is kept for
// the terminal, with the keys after it.
void dropKeysTypedMeanwhile(uint8_t escapeChar) {
    if (!escapeTyped(escapeChar)) return;
    const char escape = static_cast<char>(escapeChar);
    keyboardInject(&escape, 1);
}

}  // namespace

bool reconnectWanted() { return hostSwitches.reconnect && serialLineIsDevice(); }

bool awaitDevice(uint8_t escapeChar) {
    showWaiting(escapeChar);
    DeviceWatch watch;
    char shown[kOpenMessageSize] = "";
    // The first try also lets go of a device that went away: while it stays open the
    // system would give the adapter, plugged in again, another name.
    for (bool first = true;; first = false) {
        const bool missing = serialDeviceMissing();
        if (first || !missing) {
            char message[kOpenMessageSize];
            LineNotes notes;
            const bool opened = serialOpenQuietly(message, sizeof message, notes);
            tellLineNotes(notes);
            if (opened) {
                dropKeysTypedMeanwhile(escapeChar);
                return true;
            }
            if (!missing && std::strcmp(message, shown) != 0) {
                conPrint(message);
                std::snprintf(shown, sizeof shown, "%s", message);
            }
        }
        switch (watch.wait(kLookMs)) {
            case DeviceWait::kInterrupted:
                throw KeyboardClosedError{};
            case DeviceWait::kKey:
                if (escapeTyped(escapeChar)) return false;
                break;
            case DeviceWait::kLook:
                break;
        }
    }
}
