#include "commands/set_command.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "line/serial_port.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "settings/value_tables.h"

namespace {

// Messages of SET, in one place.
constexpr char kNotImplemented[] = "\r\n?Not implemented";
constexpr char kInvalidDrive[] = "\r\nInvalid drive specification";
constexpr char kIllegalPadChar[] = "\r\nIllegal pad character";
constexpr char kEscapeHelp[] = "\r\nEnter literal value (ex: Cntrl ])  ";
constexpr char kPromptHelp[] = " Enter new prompt string ";
constexpr char kDefaultDiskHelp[] = "\r\nDefault disk drive to use, such as A:";

// "?" in place of the SET keyword. SPEED shares BAUD's line.
constexpr char kSetHelp[] =
    "\r\n"
    "AUTOWRAP on|off       BAUD rate             \r\n"
    "BELL                  BLOCK-CHECK-TYPE      \r\n"
    "DEBUG                 DEFAULT-DISK          \r\n"
    "DESTINATION           END-OF-LINE character \r\n"
    "EOF CTRL-Z|NOCTRL-Z   ESCAPE character      \r\n"
    "FLOW-CONTROL          HANDSHAKE             \r\n"
    "HEATH19-EMULATION     INCOMPLETE file       \r\n"
    "KEY                   LOCAL-ECHO            \r\n"
    "MODE-LINE on|off      PARITY type           \r\n"
    "PORT for i/o          PROMPT                \r\n"
    "RECEIVE parameter     REMOTE on/off         \r\n"
    "SEND parameter        TAKE-ECHO             \r\n"
    "TIMER                 WARNING               \r\n"
    "ATTRIBUTES on|off     CONTROL prefixing     \r\n"
    "WINDOW size           ";

// ---- Settings chosen from a value table --------------------------------------------

struct KeywordSetting {
    const KeywordTable* table;
    void (*store)(uint16_t value);
};

const KeywordSetting kAutowrap{&kOnOffTable,
                               [](uint16_t v) { sessionFlags.autoWrap = uint8_t(v); }};
const KeywordSetting kBell{&kOnOffTable,
                           [](uint16_t v) { sessionFlags.bellAfterTransfer = uint8_t(v); }};
const KeywordSetting kDebug{&kOnOffTable, [](uint16_t v) { sessionFlags.debugMode = uint8_t(v); }};
const KeywordSetting kHeath{&kHeathTable,
                            [](uint16_t v) { sessionFlags.heath19Emulation = uint8_t(v); }};
const KeywordSetting kModeLine{&kOnOffTable,
                               [](uint16_t v) { sessionFlags.modeLineOn = uint8_t(v); }};
const KeywordSetting kRemote{&kOnOffTable,
                             [](uint16_t v) { sessionFlags.remoteMode = uint8_t(v); }};
const KeywordSetting kTakeEcho{&kOnOffTable,
                               [](uint16_t v) { sessionFlags.takeEcho = uint8_t(v); }};
const KeywordSetting kTimer{&kOnOffTable, [](uint16_t v) { sessionFlags.timerOn = uint8_t(v); }};
const KeywordSetting kWarning{&kOnOffTable,
                              [](uint16_t v) { sessionFlags.fileWarning = uint8_t(v); }};
const KeywordSetting kAttributes{&kOnOffTable,
                                 [](uint16_t v) { extensionSettings.attributes = uint8_t(v); }};
const KeywordSetting kControl{&kControlTable,
                              [](uint16_t v) { extensionSettings.controlUnprefixed = uint8_t(v); }};
const KeywordSetting kEof{&kEofTable, [](uint16_t v) { sessionFlags.eofCtrlZ = uint8_t(v); }};
const KeywordSetting kIncomplete{&kIncompleteTable,
                                 [](uint16_t v) { sessionFlags.discardIncomplete = uint8_t(v); }};
const KeywordSetting kLocalEcho{&kOnOffTable,
                                [](uint16_t v) { currentPort->localEcho = uint8_t(v); }};
const KeywordSetting kDestination{&kDestinationTable, [](uint16_t v) {
                                      sessionFlags.fileDestination = uint8_t(v);
                                      sessionFlags.incomingToScreen = v == 2 ? 1 : 0;
                                  }};
const KeywordSetting kBlockCheck{&kBlockCheckTable, [](uint16_t v) {
                                     activeParams.blockCheck = uint8_t(v);
                                     chosenBlockCheck = uint8_t(v);
                                 }};
const KeywordSetting kParity{&kParityTable, [](uint16_t v) {
                                 currentPort->parity = uint8_t(v);
                                 activeParams.eightBitQuote = v == kParityNone ? 'Y' : '&';
                                 handPortsToLine();
                             }};
const KeywordSetting kFlowControl{&kFlowControlTable, [](uint16_t v) {
                                      // One 16-bit little-endian value: XOFF low, XON high.
                                      currentPort->flowChars[0] = uint8_t(v & 0xFF);
                                      currentPort->flowChars[1] = uint8_t(v >> 8);
                                      currentPort->flowControl = v != 0 ? 1 : 0;
                                      handPortsToLine();
                                  }};
const KeywordSetting kHandshake{&kHandshakeTable, [](uint16_t v) {
                                    // NONE keeps the character for a later SET HANDSHAKE.
                                    currentPort->handshakeOn = v != 0 ? 1 : 0;
                                    if (v != 0) currentPort->handshakeChar = uint8_t(v);
                                }};
const KeywordSetting kSpeed{&kSpeedTable, [](uint16_t v) {
                                currentPort->baudIndex = v;
                                handPortsToLine();
                                programPortSpeed();
                            }};
const KeywordSetting kPort{&kPortTable, [](uint16_t v) {
                               sessionFlags.portNumber = v == 1 ? 1 : 0;
                               currentPort = &portRecords[v == 1 ? 0 : 1];
                               handPortsToLine();
                           }};

/// A value from the setting's table, then the end of the line; only then the store.
bool setFromTable(const KeywordSetting& setting) {
    uint16_t value = 0;
    if (!parseKeyword(*setting.table, nullptr, false, value)) return false;
    if (!confirmLine()) return false;
    setting.store(value);
    return true;
}

// ---- Decimal numbers ---------------------------------------------------------------

struct NumericField {
    unsigned low;
    unsigned high;
    const char* rangeMessage;
    const char* rejectMessage;
};

// Digits beyond any range are still read to the end of the number; the value stops
// growing here so that a long run of digits cannot wrap round into a range.
constexpr unsigned kValueCeiling = 100000;
// The longest packet of the plain format.
constexpr uint8_t kMaxPlainLength = 94;

/// Reads a decimal number that must end the line. '?' shows the range and re-parses;
/// a missing number, a number not followed directly by the end of the line, or one
/// out of range abandons the line with its message. False only after Ctrl-C.
bool readNumber(const NumericField& field, uint16_t& out) {
    unsigned value = 0;
    bool anyDigit = false;
    for (;;) {
        CommandChar ch = nextCommandChar();
        if (ch.c < 0) return false;
        if (!ch.terminator && ch.c >= '0' && ch.c <= '9') {
            value = std::min(value * 10 + unsigned(ch.c - '0'), kValueCeiling);
            anyDigit = true;
            continue;
        }
        if (ch.terminator && ch.c == '?') {
            conPrint(field.rangeMessage);
            redisplayLine();
        }
        if (ch.terminator && ch.c == '\r') {
            if (!anyDigit) {
                conPrint(kNotConfirmed);
                abandonLine();
            }
            if (value < field.low || value > field.high) {
                conPrint(field.rejectMessage);
                abandonLine();
            }
            out = uint16_t(value);
            return true;
        }
        conPrint(kNotConfirmed);
        abandonLine();
    }
}

/// The same for a setting of one byte (every range below fits one).
bool readNumber(const NumericField& field, uint8_t& out) {
    uint16_t value = 0;
    if (!readNumber(field, value)) return false;
    out = uint8_t(value);
    return true;
}

const NumericField kEndOfLineField{0, 31, "\r\nDecimal number between 0 and 31",
                                   "\r\nIllegal end-of-line character"};
const NumericField kWindowField{1, 31, "\r\nDecimal number between 1 and 31",
                                "\r\nIllegal window size"};
const NumericField kPacketLengthField{20, kLongestPacket, "\r\nDecimal number between 20 and 9024",
                                      "\r\nIllegal packet length"};

// The parameters of SET SEND and SET RECEIVE, one table for both sides.
enum SideParameter : uint16_t {
    kPacketLength,
    kPadChar,
    kPadding,
    kQuote,
    kStartOfPacket,
    kTimeout,
};
constexpr KeywordEntry kSideParameterEntries[] = {
    {"PACKET-LENGTH", kPacketLength},
    {"PADCHAR", kPadChar},
    {"PADDING", kPadding},
    {"QUOTE", kQuote},
    {"START-OF-PACKET", kStartOfPacket},
    {"TIMEOUT", kTimeout},
};
constexpr KeywordTable kSideParameterTable = makeKeywordTable(kSideParameterEntries);

struct SideField {
    NumericField field;
    uint8_t* sendTarget;
    uint8_t* receiveTarget;
};

// Indexed by SideParameter. PADCHAR's reader accepts 0 to 127; the printable
// characters among them are refused afterwards. PACKET-LENGTH has its own reader.
const SideField kSideFields[] = {
    {kPacketLengthField, &activeParams.sendPacketSize, &activeParams.recvPacketSize},
    {{0, 127, "\r\nDecimal number between 0 and 31 or 127", kIllegalPadChar},
     &defaultParams.sendPadChar,
     &activeParams.recvPadChar},
    {{0, 99, "\r\nDecimal number between 0 and 99", "\r\nIllegal number of pad characters"},
     &defaultParams.sendPadCount,
     &activeParams.recvPadCount},
    {{33, 126, "\r\nDecimal number between 33 and 126", "\r\nIllegal control character prefix"},
     &activeParams.sendQuote,
     &defaultParams.recvQuote},
    {{0, 31, "\r\nDecimal number between 0 and 31", "\r\nIllegal start-of-packet character"},
     &activeParams.sendSop,
     &activeParams.recvSop},
    {{0, 94, "\r\nDecimal number between 0 and 94", "\r\nIllegal timeout value"},
     &defaultParams.sendTimeout,
     &activeParams.recvTimeout},
};

/// A packet length up to 94 is the plain format's; a longer one asks for long packets,
/// and the plain field then asks for the most it can.
bool setPacketLength(bool sendSide) {
    uint16_t value = 0;
    if (!readNumber(kPacketLengthField, value)) return false;
    const bool longPackets = value > kMaxPlainLength;
    uint8_t& plain = sendSide ? activeParams.sendPacketSize : activeParams.recvPacketSize;
    uint16_t& longLength =
        sendSide ? extensionSettings.sendLongLength : extensionSettings.recvLongLength;
    plain = longPackets ? kMaxPlainLength : uint8_t(value);
    longLength = longPackets ? value : 0;
    return true;
}

bool setWindow() {
    uint8_t value = 1;
    if (!readNumber(kWindowField, value)) return false;
    extensionSettings.window = value;
    return true;
}

/// SET SEND and SET RECEIVE count as done whatever their value: their messages are
/// the whole report. Only Ctrl-C makes them fail.
bool setSideParameter(bool sendSide) {
    uint16_t parameter = 0;
    if (!parseKeyword(kSideParameterTable, nullptr, false, parameter)) return false;
    const SideField& side = kSideFields[parameter];
    if (parameter == kPacketLength) return setPacketLength(sendSide);
    uint8_t value = 0;
    if (!readNumber(side.field, value)) return false;
    if (parameter == kPadChar && value >= 32 && value <= 126) {
        conPrint(kIllegalPadChar);
        return true;
    }
    *(sendSide ? side.sendTarget : side.receiveTarget) = value;
    return true;
}

bool setEndOfLine() {
    uint8_t value = 0;
    if (!readNumber(kEndOfLineField, value)) return false;
    defaultParams.sendEol = value;
    return true;
}

// ---- The other handlers ------------------------------------------------------------

/// The next character of the line, taken literally (control characters included).
bool setEscape() {
    CommandChar ch = nextCommandChar();
    if (ch.c < 0) return false;
    if (ch.terminator) {
        if (ch.c == '?') {
            conPrint(kEscapeHelp);
            redisplayLine();
        }
        // Carriage return, line feed, form feed or ESC: no character was given.
        return false;
    }
    if (!confirmLine()) return false;
    activeParams.escapeChar = uint8_t(ch.c);
    return true;
}

/// The rest of the line becomes the prompt; an empty text restores the built-in one.
/// A text longer than the prompt buffer keeps its first 29 characters.
bool setPrompt() {
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, kPromptHelp, length)) return false;
    if (length <= 0) {
        currentPrompt = kBuiltInPrompt;
        return true;
    }
    length = std::min(length, kPromptBufferSize - 1);
    std::memcpy(promptBuffer, text, size_t(length));
    promptBuffer[length] = 0;
    currentPrompt = promptBuffer;
    return true;
}

bool setDefaultDisk() {
    Fcb scratch;
    FileSpecMarks marks;
    if (!parseFileSpec(scratch, marks, kDefaultDiskHelp, true, false)) return false;
    if (!confirmLine()) return false;
    // A drive alone: no name after it. The message does not make the command fail.
    if (marks.localNameGiven || scratch.drive == 0 || !selectDrive(scratch.drive)) {
        conPrint(kInvalidDrive);
        return true;
    }
    defaultDrive = scratch.drive;
    return true;
}

/// Key redefinition does not exist; the rest of the line is ignored.
bool setKey() {
    conPrint(kNotImplemented);
    return true;
}

// ---- The SET keyword table ---------------------------------------------------------

enum SetKeyword : uint16_t {
    kSetAttributes,
    kSetAutowrap,
    kSetBaud,
    kSetBell,
    kSetBlockCheck,
    kSetControl,
    kSetDebug,
    kSetDefaultDisk,
    kSetDestination,
    kSetEndOfLine,
    kSetEof,
    kSetEscape,
    kSetFlowControl,
    kSetHandshake,
    kSetHeath,
    kSetIncomplete,
    kSetKey,
    kSetLocalEcho,
    kSetModeLine,
    kSetParity,
    kSetPort,
    kSetPrompt,
    kSetReceive,
    kSetRemote,
    kSetSend,
    kSetSpeed,
    kSetTakeEcho,
    kSetTimer,
    kSetWarning,
    kSetWindow,
};

constexpr KeywordEntry kSetEntries[] = {
    {"ATTRIBUTES", kSetAttributes},
    {"AUTOWRAP", kSetAutowrap},
    {"BAUD", kSetBaud},
    {"BELL", kSetBell},
    {"BLOCK-CHECK-TYPE", kSetBlockCheck},
    {"CONTROL", kSetControl},
    {"DEBUG", kSetDebug},
    {"DEFAULT-DISK", kSetDefaultDisk},
    {"DESTINATION", kSetDestination},
    {"END-OF-LINE", kSetEndOfLine},
    {"EOF", kSetEof},
    {"ESCAPE", kSetEscape},
    {"FLOW-CONTROL", kSetFlowControl},
    {"HANDSHAKE", kSetHandshake},
    {"HEATH19-EMULATION", kSetHeath},
    {"INCOMPLETE", kSetIncomplete},
    {"KEY", kSetKey},
    {"LOCAL-ECHO", kSetLocalEcho},
    {"MODE-LINE", kSetModeLine},
    {"PARITY", kSetParity},
    {"PORT", kSetPort},
    {"PROMPT", kSetPrompt},
    {"RECEIVE", kSetReceive},
    {"REMOTE", kSetRemote},
    {"SEND", kSetSend},
    {"SPEED", kSetSpeed},
    {"TAKE-ECHO", kSetTakeEcho},
    {"TIMER", kSetTimer},
    {"WARNING", kSetWarning},
    {"WINDOW", kSetWindow},
};
constexpr KeywordTable kSetTable = makeKeywordTable(kSetEntries);

/// The settings whose value comes from a value table, by their SET keyword; nullptr
/// for the others.
const KeywordSetting* keywordSetting(SetKeyword keyword) {
    switch (keyword) {
        case kSetAttributes:
            return &kAttributes;
        case kSetControl:
            return &kControl;
        case kSetAutowrap:
            return &kAutowrap;
        case kSetBaud:
        case kSetSpeed:
            return &kSpeed;
        case kSetBell:
            return &kBell;
        case kSetBlockCheck:
            return &kBlockCheck;
        case kSetDebug:
            return &kDebug;
        case kSetDestination:
            return &kDestination;
        case kSetEof:
            return &kEof;
        case kSetFlowControl:
            return &kFlowControl;
        case kSetHandshake:
            return &kHandshake;
        case kSetHeath:
            return &kHeath;
        case kSetIncomplete:
            return &kIncomplete;
        case kSetLocalEcho:
            return &kLocalEcho;
        case kSetModeLine:
            return &kModeLine;
        case kSetParity:
            return &kParity;
        case kSetPort:
            return &kPort;
        case kSetRemote:
            return &kRemote;
        case kSetTakeEcho:
            return &kTakeEcho;
        case kSetTimer:
            return &kTimer;
        case kSetWarning:
            return &kWarning;
        default:
            return nullptr;
    }
}

// ---- Settings given outside a command line ------------------------------------------

constexpr char kCaret = '^';

/// The escape character that `text` gives: one character that SET ESCAPE would take
/// from a command line, or '^' and a character for a control character ("^]", as
/// STATUS shows it). -1 when it gives none.
int escapeFromText(std::string_view text) {
    int c = -1;
    if (text.size() == 1) c = static_cast<unsigned char>(text[0]);
    if (text.size() == 2 && text[0] == kCaret) {
        const int after = static_cast<unsigned char>(text[1]);
        const int upper = (after >= 'a' && after <= 'z') ? after - 32 : after;
        if (upper >= '@' && upper <= '_') c = upper & 0x1F;
    }
    return c >= 0 && isOrdinaryLineChar(c) ? c : -1;
}

/// SET's keyword `keyword` (in full) from the SET table.
bool setKeywordOf(std::string_view keyword, SetKeyword& out) {
    uint16_t value = 0;
    if (matchKeyword(kSetTable, keyword, value) != KeywordMatch::kFound) return false;
    out = static_cast<SetKeyword>(value);
    return true;
}

}  // namespace

SettingCheck checkSetting(std::string_view keyword, std::string_view value) {
    SetKeyword setting{};
    if (!setKeywordOf(keyword, setting)) return SettingCheck::kNoSuchValue;
    if (setting == kSetEscape)
        return escapeFromText(value) >= 0 ? SettingCheck::kTaken : SettingCheck::kNotOneCharacter;
    const KeywordSetting* fromTable = keywordSetting(setting);
    if (!fromTable) return SettingCheck::kNoSuchValue;
    uint16_t stored = 0;
    switch (matchKeyword(*fromTable->table, value, stored)) {
        case KeywordMatch::kFound:
            return SettingCheck::kTaken;
        case KeywordMatch::kAmbiguous:
            return SettingCheck::kAmbiguous;
        case KeywordMatch::kUnknown:
            break;
    }
    return SettingCheck::kNoSuchValue;
}

bool applySetting(std::string_view keyword, std::string_view value) {
    if (checkSetting(keyword, value) != SettingCheck::kTaken) return false;
    SetKeyword setting{};
    setKeywordOf(keyword, setting);
    if (setting == kSetEscape) {
        activeParams.escapeChar = static_cast<uint8_t>(escapeFromText(value));
        return true;
    }
    const KeywordSetting& fromTable = *keywordSetting(setting);
    uint16_t stored = 0;
    matchKeyword(*fromTable.table, value, stored);
    fromTable.store(stored);
    return true;
}

CommandOutcome setCommand() {
    uint16_t keyword = 0;
    if (!parseKeyword(kSetTable, kSetHelp, false, keyword)) return commandOutcome(false);
    const SetKeyword setting = static_cast<SetKeyword>(keyword);
    if (const KeywordSetting* fromTable = keywordSetting(setting))
        return commandOutcome(setFromTable(*fromTable));
    switch (setting) {
        case kSetDefaultDisk:
            return commandOutcome(setDefaultDisk());
        case kSetEndOfLine:
            return commandOutcome(setEndOfLine());
        case kSetEscape:
            return commandOutcome(setEscape());
        case kSetKey:
            return commandOutcome(setKey());
        case kSetPrompt:
            return commandOutcome(setPrompt());
        case kSetReceive:
            return commandOutcome(setSideParameter(false));
        case kSetSend:
            return commandOutcome(setSideParameter(true));
        case kSetWindow:
            return commandOutcome(setWindow());
        default:
            return commandOutcome(false);
    }
}
