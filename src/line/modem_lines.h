// The modem control lines DTR and RTS of the current port's line: raised, dropped or
// pulsed (boards use them for a reset and for entering a boot loader). On a terminal
// device through the kernel's modem-line requests, on an rfc2217 line through the
// serial server's SET-CONTROL command; a pseudo-terminal or a plain connection over
// the network has none.
#pragma once

enum class ModemLine { kDtr, kRts };
enum class ModemChange {
    kRaise,
    kDrop,
    kPulse,  ///< dropped for kModemPulseMs, then raised
};
enum class ModemResult {
    kDone,
    kNotAvailable,  ///< the line has no modem control lines (or none is open)
    kLineGone,      ///< the line has gone (serialGoneNotice has its message)
};

/// How long a pulse holds the line down.
constexpr int kModemPulseMs = 250;

/// Changes `line` of the current port's line as `change` says.
ModemResult serialModemLine(ModemLine line, ModemChange change);
