// The records that hold every setting, from start-up to exit. Nothing here is saved;
// each field starts at its built-in value and is changed by SET and a few commands.
#pragma once

#include <cstdint>

#include "host/control_chars.h"
#include "line/serial_settings.h"  // the Parity values

/// One-byte switches of the session. Values are 0 or 1 unless noted.
struct SessionFlags {
    uint8_t bellAfterTransfer = 1;  ///< ring the bell when SEND or RECEIVE ends
    uint8_t portNumber = 1;         ///< 1 = port 1, 0 = port 2
    uint8_t discardIncomplete = 1;  ///< 1 DISCARD, 0 KEEP an incomplete received file
    uint8_t debugMode = 0;          ///< packets shown; Ctrl-C at a command read ends the program
    uint8_t fileWarning = 1;        ///< an incoming file never replaces an existing one
    uint8_t exitRequested = 0;      ///< the command loop ends after this command
    uint8_t heath19Emulation = 1;
    uint8_t incomingToScreen = 0;  ///< received data is shown instead of written
    uint8_t captureFileOpen = 0;   ///< 0 none, 0xFF the session log is open
    uint8_t takeEcho = 0;          ///< command sources echo the lines they feed
    uint8_t timerOn = 0;           ///< packet reads time out only when set
    uint8_t fileDestination = 1;   ///< 0 PRINTER, 1 DISK, 2 SCREEN
    uint8_t eofCtrlZ = 0;          ///< 0 NOCTRL-Z, 1 CTRL-Z
    uint8_t remoteMode = 0;        ///< no status display or screen messages during transfers
    uint8_t modeLineOn = 1;
    uint8_t autoWrap = 0;
    /// File names as typed on the host (--long-names, DROVIK_NAMES=long) instead of 8.3
    /// names: see host/long_names.h.
    uint8_t longNames = 0;
};

/// The speed index a port has before it has been given a speed.
constexpr uint16_t kNoSpeed = 0x0FFF;

/// Settings that belong to one serial line; one record per port.
struct PortRecord {
    uint16_t baudIndex = kNoSpeed;  ///< index into the speed table, 0 = 45.5 ... 20 = 921600
    uint8_t localEcho = 0;
    uint8_t parity = kParityNone;
    uint8_t flowControl = 1;  ///< XON/XOFF in both directions
    uint8_t handshakeOn = 0;
    uint8_t handshakeChar = ascii::kXon;
    uint8_t flowChars[2] = {ascii::kXoff,
                            ascii::kXon};  ///< [0] stops output (XOFF), [1] restarts it (XON)
};

/// The packet parameters. activeParams holds the values in force; defaultParams the
/// user's overrides of values the parameter exchange would take from the partner.
struct PacketParams {
    uint8_t blockCheck = 1;
    uint8_t sendEol = 13;
    uint8_t recvEol = 13;
    uint8_t sendSop = 1;
    uint8_t recvSop = 1;
    uint8_t recvQuote = '#';
    uint8_t sendQuote = '#';
    uint8_t sendPacketSize = 94;
    uint8_t recvPacketSize = 94;
    uint8_t sendTimeout = 8;
    uint8_t recvTimeout = 13;
    uint8_t sendPadCount = 0;
    uint8_t recvPadCount = 0;
    uint8_t sendPadChar = 0;
    uint8_t recvPadChar = 0;
    uint8_t eightBitQuote = 'Y';
    /// The repeat prefix the last exchange agreed ('~', or 0 for none): the next
    /// exchange offers it again.
    uint8_t repeatPrefix = '~';
    uint8_t escapeChar = ascii::kCtrlRightBracket;
};

/// The extensions of the packet exchange the user asked for. At their start-up values
/// none is asked for, and this side's send-init carries its nine fields alone.
struct ExtensionSettings {
    uint8_t window = 1;           ///< SET WINDOW, 1..31; 1 = one packet at a time
    uint16_t recvLongLength = 0;  ///< SET RECEIVE PACKET-LENGTH above 94, else 0
    uint16_t sendLongLength = 0;  ///< SET SEND PACKET-LENGTH above 94, else 0
    uint8_t attributes = 0;       ///< SET ATTRIBUTES ON
    /// SET CONTROL UNPREFIXED: file data's control characters go out as themselves,
    /// but those the line or the partner's reader cannot pass.
    uint8_t controlUnprefixed = 0;
};
/// The longest packet the long format carries: its length field counts up to
/// 94 * 95 + 94 characters after the header.
constexpr uint16_t kLongestPacket = 9024;

/// Switches of this host's own that options turn on; all off at start-up, and then
/// everything behaves as without them.
struct HostSwitches {
    uint8_t reconnect = 0;      ///< --reconnect: CONNECT waits for a device that went away
    uint8_t logTimestamps = 0;  ///< --log-timestamps: each line of the log gets the time
    uint8_t logAppend = 0;      ///< --log-append: LOG adds to an existing file
};

extern SessionFlags sessionFlags;
/// Port 1's record first, port 2's second. Read and write them through currentPort.
extern PortRecord portRecords[2];
extern PortRecord* currentPort;
extern PacketParams activeParams;
extern PacketParams defaultParams;
extern ExtensionSettings extensionSettings;
extern HostSwitches hostSwitches;
/// The block check chosen by SET BLOCK-CHECK-TYPE; copied into activeParams before
/// every command.
extern uint8_t chosenBlockCheck;
/// The drive in use, 1 = A.
extern uint8_t defaultDrive;
/// The server answers the partner's file questions (REMOTE DIRECTORY, TYPE, SPACE, CWD,
/// DELETE, HELP) within its drives; set by --server-commands. Off, it refuses them.
extern bool serverFileCommands;

/// The built-in prompt.
extern const char kBuiltInPrompt[];
/// SET PROMPT's text: 29 characters and a NUL.
constexpr int kPromptBufferSize = 30;
extern char promptBuffer[kPromptBufferSize];
/// The prompt printed before each command (NUL-terminated).
extern const char* currentPrompt;

/// Puts every record back to its start-up value (used by tests).
void resetSettings();
