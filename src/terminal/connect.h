// CONNECT: the terminal session. CONNECT talks to the settings and runs the escape
// commands; runTerminal, the terminal loop proper, gets everything it needs in a
// TerminalParams record and touches the settings only through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmdline/command_outcome.h"
#include "host/control_chars.h"

/// The switches of TerminalParams::flags.
constexpr uint8_t kTermLocalEcho = 0x01;
constexpr uint8_t kTermAutoWrap = 0x02;     ///< carried, changes nothing in the terminal
constexpr uint8_t kTermModeLineOff = 0x04;  ///< the mode line is not shown
constexpr uint8_t kTermDebug = 0x08;        ///< carried, changes nothing in the terminal
constexpr uint8_t kTermHeath19 = 0x20;      ///< a Heath-19; without it the terminal is transparent
constexpr uint8_t kTermLoggingActive = 0x40;  ///< shown characters go to the log hook

/// What runTerminal needs, filled by CONNECT before each call.
struct TerminalParams {
    uint8_t flags = kTermHeath19;
    uint8_t port = 1;  ///< portNumber: 1 for port 1, 0 for port 2
    /// The session log's append, given the characters shown together in one run.
    void (*logHook)(const uint8_t* run, size_t length) = nullptr;
    uint8_t escapeChar = ascii::kCtrlRightBracket;
    uint8_t speed = 0;   ///< low byte of the port's baudIndex
    uint8_t parity = 0;  ///< a Parity value
    /// How long the partner's XOFF may hold a typed key, in seconds (0: 65,536).
    uint8_t holdLimit = 13;
};

/// How runTerminal ended.
enum class TerminalEnd {
    kEscape,    ///< the user typed the escape character
    kLineGone,  ///< the line hung up (reported once by the driver)
};

/// CONNECT and C: no operands. Fails when the line is not confirmed or the line cannot
/// be opened; succeeds when the connection is closed by escape command C, and ends
/// short when the line hangs up (the driver has said why).
CommandOutcome connectCommand();

/// The terminal loop: shows what the line sends (with ESC [ sequences removed and
/// bit 7 cleared) and sends what is typed, until the escape character is typed. The
/// screen is restored on entry when this port's screen was saved, and saved on
/// return. Without kTermHeath19 it is transparent: what the line sends reaches the
/// host terminal as it is (bit 7 cleared only with a parity), keys go as typed, there
/// is no mode line, and when CONNECT ends the prompt screen comes back as it was.
/// Throws KeyboardClosedError when the keyboard goes away.
TerminalEnd runTerminal(const TerminalParams& params);

/// Shows characters received from the line as the terminal shows them (bit 7 cleared,
/// ESC [ sequences removed, the filter's state shared with the terminal's), passing
/// what is shown to the session log first when `toLog`. INPUT's display.
void showLineText(const uint8_t* received, size_t count, bool toLog);

/// For tests: forgets the terminal's state between calls (saved screen, filter state).
void resetTerminalState();
