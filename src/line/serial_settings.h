// What the serial driver takes from the layer above: the parity values and, for each
// port, the settings it acts on. The driver reads no settings record; the settings
// side hands these over (serialSetLine) whenever they change.
#pragma once

#include <cstdint>

#include "host/control_chars.h"

/// Parity values of PortRecord::parity and LineSettings::parity.
enum Parity : uint8_t {
    kParityEven = 0,
    kParityMark = 1,
    kParityNone = 2,
    kParityOdd = 3,
    kParitySpace = 4
};

/// One port's settings as the driver uses them. The defaults are a port's start-up
/// settings.
struct LineSettings {
    int baudIndex = -1;            ///< index into the speed table; outside it: no speed yet
    uint8_t parity = kParityNone;  ///< made by the driver in bit 7 of what it sends
    bool flowControl = true;       ///< XON/XOFF in both directions
    uint8_t xoff = ascii::kXoff;   ///< stops output
    uint8_t xon = ascii::kXon;     ///< restarts it
};
