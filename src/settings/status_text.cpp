#include "settings/status_text.h"

#include <cstdint>
#include <string_view>

#include "settings/port_line.h"
#include "settings/settings.h"
#include "settings/value_tables.h"

namespace {

// ---- The entries of the listing ----------------------------------------------------

enum class Kind {
    kOnOff,      // label, "On" or "Off"
    kCharacter,  // label, the character, control characters as ^X
    kNumber,     // label, decimal
    kKeyword,    // label, the keyword of the value table that holds the value
    kDrive,      // label, drive letter and ':'
    kTwoTexts,   // `label` when the setting is 0, `second` otherwise
    kHandshake,  // label, "none" or the character as ^X
    kEightBit,   // the 8-bit quoting texts
    kSpeed,      // the speed text of the current port
    kLogFile,    // label, how LOG makes its file: new or appended, with timestamps or not
};

// The setting is a function and not a stored value, so each listing reads the records afresh and
// follows currentPort when the port changes. Fields that a kind does not use stay null. kSpeed
// reads `table` too, but no label, since its words are fixed in appendEntry.
struct StatusEntry {
    Kind kind;
    const char* label;
    const char* second;         // kTwoTexts only
    const KeywordTable* table;  // kKeyword only
    uint16_t (*setting)();
};

// Two entries to a line: odd-numbered (1st, 3rd ...) on the left, the next on the right.
const StatusEntry kEntries[] = {
    {Kind::kOnOff, "HEATH-19 emulation ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.heath19Emulation; }},
    {Kind::kOnOff, "Local echo ", nullptr, nullptr,
     []() -> uint16_t { return currentPort->localEcho; }},
    {Kind::kOnOff, "Mode line ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.modeLineOn; }},
    {Kind::kOnOff, "Auto wrap ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.autoWrap; }},
    {Kind::kSpeed, nullptr, nullptr, &kSpeedTable,
     []() -> uint16_t { return currentPort->baudIndex; }},
    {Kind::kKeyword, "Parity ", nullptr, &kParityTable,
     []() -> uint16_t { return currentPort->parity; }},
    {Kind::kCharacter, "Escape character: ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.escapeChar; }},
    {Kind::kOnOff, "Session logging ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.captureFileOpen; }},
    {Kind::kTwoTexts, "No flow control used", "Flow control: XON/XOFF ", nullptr,
     []() -> uint16_t { return currentPort->flowControl; }},
    {Kind::kHandshake, "Handshake used: ", nullptr, nullptr,
     []() -> uint16_t { return currentPort->handshakeOn; }},
    {Kind::kKeyword, "File destination: ", nullptr, &kDestinationTable,
     []() -> uint16_t { return sessionFlags.fileDestination; }},
    {Kind::kDrive, "Default disk: ", nullptr, nullptr, []() -> uint16_t { return defaultDrive; }},
    {Kind::kOnOff, "Warning ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.fileWarning; }},
    {Kind::kTwoTexts, "No bell after transfer", "Ring bell after transfer", nullptr,
     []() -> uint16_t { return sessionFlags.bellAfterTransfer; }},
    {Kind::kTwoTexts, "Keep incomplete file", "Discard incomplete file", nullptr,
     []() -> uint16_t { return sessionFlags.discardIncomplete; }},
    {Kind::kKeyword, "EOF mode: ", nullptr, &kEofTable,
     []() -> uint16_t { return sessionFlags.eofCtrlZ; }},
    {Kind::kCharacter, "Send cntrl char prefix: ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.sendQuote; }},
    {Kind::kCharacter, "Receive cntrl char prefix: ", nullptr, nullptr,
     []() -> uint16_t { return defaultParams.recvQuote; }},
    {Kind::kCharacter, "Receive start-of-packet char: ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.recvSop; }},
    {Kind::kCharacter, "Send start-of-packet char: ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.sendSop; }},
    {Kind::kNumber, "Receive timeout (seconds): ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.recvTimeout; }},
    {Kind::kNumber, "Send timeout (seconds): ", nullptr, nullptr,
     []() -> uint16_t { return defaultParams.sendTimeout; }},
    {Kind::kNumber, "Receive packet size: ", nullptr, nullptr,
     []() -> uint16_t {
         // A long length takes the place of the ordinary size when it is set: 1000 here shows
         // 1000, while 0 falls back to recvPacketSize, 94 at start-up.
         const uint16_t longLength = extensionSettings.recvLongLength;
         return longLength != 0 ? longLength : activeParams.recvPacketSize;
     }},
    {Kind::kNumber, "Send packet size: ", nullptr, nullptr,
     []() -> uint16_t {
         const uint16_t longLength = extensionSettings.sendLongLength;
         return longLength != 0 ? longLength : activeParams.sendPacketSize;
     }},
    {Kind::kNumber, "# of send pad chars: ", nullptr, nullptr,
     []() -> uint16_t { return defaultParams.sendPadCount; }},
    {Kind::kNumber, "# of receive pad chars: ", nullptr, nullptr,
     []() -> uint16_t { return activeParams.recvPadCount; }},
    {Kind::kOnOff, "Timer ", nullptr, nullptr, []() -> uint16_t { return sessionFlags.timerOn; }},
    {Kind::kEightBit, nullptr, nullptr, nullptr,
     []() -> uint16_t { return activeParams.eightBitQuote; }},
    {Kind::kCharacter, "End-of-line character: ", nullptr, nullptr,
     []() -> uint16_t { return defaultParams.sendEol; }},
    {Kind::kKeyword, "Block check used: ", nullptr, &kBlockCheckTable,
     []() -> uint16_t { return activeParams.blockCheck; }},
    {Kind::kTwoTexts, "Communications port: 2", "Communications port: 1", nullptr,
     []() -> uint16_t { return sessionFlags.portNumber; }},
    {Kind::kOnOff, "Debug mode ", nullptr, nullptr,
     []() -> uint16_t { return sessionFlags.debugMode; }},
};
// The count must also stay even. After an odd number the last entry would be padded as a left one
// without a line end, and the extension entries, which start on the left again, would continue on
// that same line.
static_assert(sizeof kEntries / sizeof kEntries[0] == 32, "the listing has 32 entries, 16 lines");

// The extensions of the packet exchange: a line of its own after the 32 entries, shown
// only once one of them differs from its start-up value.
const StatusEntry kExtensionEntries[] = {
    {Kind::kNumber, "Window size: ", nullptr, nullptr,
     []() -> uint16_t { return extensionSettings.window; }},
    {Kind::kOnOff, "Attribute packets ", nullptr, nullptr,
     []() -> uint16_t { return extensionSettings.attributes; }},
};

// Compares with a freshly built record, so the start-up values are written only in the struct's
// initialisers, but a new field has to be added to this comparison by hand. A long packet length
// alone brings up the extension line, although the length itself is shown by the packet size
// entries.
bool extensionsChanged() {
    const ExtensionSettings& e = extensionSettings;
    const ExtensionSettings start;
    return e.window != start.window || e.attributes != start.attributes ||
           e.recvLongLength != start.recvLongLength || e.sendLongLength != start.sendLongLength;
}

// The switches of the options (--reconnect, --log-timestamps, --log-append): a line of
// their own, shown only once one of them is on.
const StatusEntry kHostEntries[] = {
    {Kind::kOnOff, "Reconnect ", nullptr, nullptr,
     []() -> uint16_t { return hostSwitches.reconnect; }},
    {Kind::kLogFile, "Log: ", nullptr, nullptr,
     []() -> uint16_t {
         return static_cast<uint16_t>((hostSwitches.logAppend ? 2 : 0) |
                                      (hostSwitches.logTimestamps ? 1 : 0));
     }},
};

bool hostSwitchesOn() {
    return hostSwitches.reconnect || hostSwitches.logTimestamps || hostSwitches.logAppend;
}

// Sending control characters as themselves: a line of its own, shown only when asked for.
constexpr char kControlUnprefixedLine[] = "Control characters sent unprefixed";

constexpr int kColumnWidth = 40;

// Sixteen lines of at most 1 + 40 + a right entry + CR LF, and the final NUL.
char statusText[2048];

/// Appends to statusText; the buffer is far larger than the longest listing, and
/// the writer stops short of its end rather than overrun it.
class TextWriter {
  public:
    void text(std::string_view s) {
        for (char c : s) put(c);
    }
    void put(char c) {
        // Characters that would go beyond index 2046 are dropped, which keeps the last byte free
        // for the NUL that finish writes.
        if (length_ < int(sizeof statusText) - 1) statusText[length_++] = c;
    }
    void decimal(unsigned v) {
        char digits[10];
        int n = 0;
        // The digits come out lowest first: 94 stores '4', then '9', and the second loop writes
        // them in reverse. Testing at the end of the loop gives 0 its one digit.
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
    void character(uint8_t c) {
        // Adding 64 turns a control code into the character that names it: 1 prints as ^A, 13 as
        // ^M. Codes from 32 up are written unchanged.
        if (c < 32) {
            put('^');
            put(char(c + 64));
        } else {
            put(char(c));
        }
    }
    int length() const { return length_; }
    void finish() { statusText[length_] = 0; }

  private:
    int length_ = 0;
};

void appendEntry(TextWriter& out, const StatusEntry& e) {
    // A port shown before it was given a speed gets its first-use speed now.
    if (e.kind == Kind::kSpeed) ensurePortSpeed();
    const uint16_t value = e.setting();
    switch (e.kind) {
        case Kind::kOnOff:
            out.text(e.label);
            out.text(value != 0 ? "On" : "Off");
            break;
        case Kind::kCharacter:
            out.text(e.label);
            out.character(uint8_t(value));
            break;
        case Kind::kNumber:
            out.text(e.label);
            out.decimal(value);
            break;
        case Kind::kKeyword: {
            out.text(e.label);
            std::string_view keyword = keywordForValue(*e.table, value);
            out.text(keyword.empty() ? std::string_view("?Unrecognized value") : keyword);
            break;
        }
        case Kind::kDrive:
            out.text(e.label);
            out.put(char(value + 64));
            out.put(':');
            break;
        case Kind::kTwoTexts:
            out.text(value == 0 ? e.label : e.second);
            break;
        case Kind::kHandshake:
            out.text(e.label);
            if (value == 0) {
                out.text("none");
            } else {
                out.put('^');
                out.put(char(currentPort->handshakeChar + 64));
            }
            break;
        case Kind::kEightBit:
            if (value == 'Y') {
                out.text("8-bit quoting done only on request");
            } else {
                out.text("8-bit quoting will be done with: ");
                out.put(char(value));
            }
            break;
        case Kind::kLogFile:
            out.text(e.label);
            out.text((value & 2) ? "appended" : "new file");
            if (value & 1) out.text(", timestamps");
            break;
        case Kind::kSpeed: {
            out.text("Baud rate is ");
            std::string_view rate = keywordForValue(*e.table, value);
            out.text(rate.empty() ? std::string_view("unknown") : rate);
            break;
        }
    }
}

// Two entries to a line, the first padded to its column.
template <size_t N>
void appendEntries(TextWriter& out, const StatusEntry (&entries)[N]) {
    // Counting starts at 1 for each table, so its first entry is always a left one.
    int number = 1;
    for (const StatusEntry& e : entries) {
        const int start = out.length();
        appendEntry(out, e);
        // The width is measured from where this entry began, not from the start of the buffer.
        // "HEATH-19 emulation On" has 21 characters and gets 19 blanks, so the right entry begins
        // 40 characters on. A left entry of 40 characters or more is not cut; the right one
        // follows it directly.
        if (number % 2 == 1) {
            while (out.length() - start < kColumnWidth) out.put(' ');
        } else {
            // The blank after the line end is the margin of the next line. The finished text
            // therefore ends in CR LF and one blank.
            out.text("\r\n ");
        }
        ++number;
    }
}

}  // namespace

const char* buildStatusText() {
    TextWriter out;
    out.put(' ');
    appendEntries(out, kEntries);
    if (extensionsChanged()) appendEntries(out, kExtensionEntries);
    if (extensionSettings.controlUnprefixed != 0) {
        out.text(kControlUnprefixedLine);
        out.text("\r\n ");
    }
    if (sessionFlags.longNames) out.text("File names: long, as typed on this system\r\n ");
    if (hostSwitchesOn()) appendEntries(out, kHostEntries);
    // Only a program started with --server-commands lists it, on a line of its own.
    if (serverFileCommands) out.text("Server answers file commands: On\r\n ");
    out.finish();
    return statusText;
}
