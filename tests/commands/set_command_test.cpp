// SET, STATUS and SHOW KEY driven through the real parser: keys go in through the
// keyboard, everything printed is captured, and the records are inspected after.
#include "commands/set_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cmdline/parser.h"
#include "commands/status.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "host/drives.h"
#include "settings/settings.h"
#include "settings/status_text.h"
#include "support/program_state.h"
#include "support/temp_drives.h"

namespace {

// Runs whole typed lines through the real parser and command handlers and compares the exact text
// printed, then looks at the global records and the status listing. typeAtPrompt feeds the keys
// through a pipe into a loop around runOneCommand and returns the captured output; answerTo cuts
// that output down to the reply to one line. statusShows and rawEntry pick one entry out of a
// freshly built listing. The settings are global and persist between typeAtPrompt calls, so a case
// first calls startedSettings, and a test that needs several steps simply types again without it.
// This prompt text holds while the built-in prompt is in force.
constexpr char kPrompt[] = "\r\nDrovik-MS>";

// The commands of a small command loop: SET, SHOW (KEY) and STATUS, dispatched the way
// the program's loop does it, "?Not confirmed" after a failure included.
enum : uint16_t { kSet, kShow, kStatus, kShowKey };
// SHOW has no case label of its own in runOneCommand: it is what reaches the default branch. A
// fourth keyword added here needs its own case there, or it would be parsed as SHOW.
constexpr KeywordEntry kMainEntries[] = {{"SET", kSet}, {"SHOW", kShow}, {"STATUS", kStatus}};
constexpr KeywordEntry kShowEntries[] = {{"KEY", kShowKey}};
constexpr KeywordTable kMainTable = makeKeywordTable(kMainEntries);
constexpr KeywordTable kShowTable = makeKeywordTable(kShowEntries);

// Parses one keyword and hands the rest of the line to its handler. The result is true when the
// handler reports kSucceeded; any false result makes typeAtPrompt print "?Not confirmed", unless
// Ctrl-C was typed.
bool runOneCommand() {
    uint16_t command = 0;
    if (!parseKeyword(kMainTable, nullptr, false, command)) return false;
    switch (command) {
        case kSet:
            return setCommand() == CommandOutcome::kSucceeded;
        case kStatus:
            return statusCommand() == CommandOutcome::kSucceeded;
        default:
            // The SHOW table holds the single word KEY, so a successful parse already settles
            // which handler to call and the code written to `command` is not looked at again.
            if (!parseKeyword(kShowTable, nullptr, false, command)) return false;
            return showKeyCommand() == CommandOutcome::kSucceeded;
    }
}

// The settings as start-up leaves them: port 1 has its first speed.
void startedSettings() {
    // The reset comes first, since it would otherwise be free to overwrite the speed set below.
    resetProgramState();
    // Index 8 is 1200 baud, the ninth rate in SpeedTableByText. Port 2 is deliberately left at
    // kNoSpeed, which AShownPortWithoutSpeedGetsItsFirstSpeed depends on.
    portRecords[0].baudIndex = 8;
}

/// Types `keys` at the prompt of the small loop until the keys run out; returns all
/// that was printed.
std::string typeAtPrompt(const std::string& keys) {
    // All keys go into the pipe before anything reads from it, so they must fit in the pipe's
    // buffer; a longer text would block in write. The short lines of these tests are far below
    // that.
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    if (write(fds[1], keys.data(), keys.size()) != ssize_t(keys.size())) return "write failed";
    // With the write end closed, reading past the last key meets the end of the input instead of
    // waiting for more. That end is what leads to KeyboardClosedError, the one way out of the
    // endless loop below.
    close(fds[1]);
    std::string out;
    // The parser starts afresh on every call, but the settings do not: what one call sets is still
    // there for the next one.
    resetParser();
    keyboardUseFd(fds[0]);
    consoleCaptureForTest(&out);
    try {
        for (;;) {
            // Cleared for each command, so that an interruption silences "?Not confirmed" for its
            // own command and not for the ones after it.
            commandParser.ctrlCTyped = false;
            // currentPrompt is read anew on each round, so a SET PROMPT shows in the very next
            // prompt of the same call.
            bool ok = promptedParse(currentPrompt, [] { return runOneCommand(); });
            if (!ok && !commandParser.ctrlCTyped) conPrint("\r\n?Not confirmed");
        }
    } catch (const KeyboardClosedError&) {
    }
    // The capture points at the local `out`, so it has to be taken off before the function
    // returns.
    consoleCaptureForTest(nullptr);
    // The keyboard goes back to standard input before the pipe's read end is closed, so it is
    // never left on a closed descriptor.
    keyboardUseFd(0);
    close(fds[0]);
    return out;
}

/// How the parser echoes typed keys: printable characters, CR, LF and TAB as they
/// are, other control characters as a blank; ESC's blank is erased again.
std::string echoOf(const std::string& keys) {
    // Example: "SET ESCAPE \x01\r" comes back with a blank in place of the Ctrl-A and everything
    // else unchanged. DEL and bytes above it also fall through to the blank, whether char is
    // signed or not.
    std::string echo;
    for (char c : keys) {
        // ESC needs its own test ahead of the others: it is a control character too and would
        // otherwise end in the last branch as a plain blank.
        if (c == 27)
            echo += " \b \b";
        else if (c == '\r' || c == '\n' || c == '\t' || (c >= 32 && c < 127))
            echo += c;
        else
            echo += ' ';
    }
    return echo;
}

/// What the program answers to one typed line: the output between the echo of the
/// line and the next prompt. Anything else shows the whole output.
std::string answerTo(const std::string& line) {
    // For "SET BELL OFF\r" the output is prompt, echo, prompt, and the result is the empty string:
    // accepted without a word. Meant for one line that leaves the prompt as it is; with several
    // lines the prompts between them would be part of the answer.
    std::string out = typeAtPrompt(line);
    std::string head = kPrompt + echoOf(line);
    std::string tail = kPrompt;
    // The length test keeps one prompt from counting as both head and tail, and keeps the
    // subtraction in the second comparison from wrapping around on a short output.
    if (out.size() >= head.size() + tail.size() && out.compare(0, head.size(), head) == 0 &&
        out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
        return out.substr(head.size(), out.size() - head.size() - tail.size());
    // This text can equal no expected answer, so the comparison fails and the failure message
    // carries the whole output.
    return "unexpected output: " + out;
}

/// Entry `n` (1..32) of a status listing as it stands, a left entry with its padding.
std::string rawEntry(const std::string& listing, int n) {
    size_t pos = 0;
    for (int line = 0; line < (n - 1) / 2; ++line) pos = listing.find("\r\n", pos) + 2;
    std::string line = listing.substr(pos, listing.find("\r\n", pos) - pos);
    // Character 0 of a line lies before the left column, which takes characters 1 to 40; the right
    // entry begins at 41. substr throws when the line is shorter than its start position, so a
    // right entry needs a line of at least 41 characters.
    return n % 2 == 0 ? line.substr(41) : line.substr(1, 40);
}

/// Whether entry `n` (1..32) of the status listing shows `text`: a left entry fills its
/// 40-character column with blanks after the text, a right entry ends the line.
::testing::AssertionResult statusShows(int n, const std::string& text) {
    // The listing is built anew on each call, and building it is not a pure read: a current port
    // without a speed is given one. Check a raw baudIndex before calling this, not after.
    std::string actual = rawEntry(buildStatusText(), n);
    // "Timer On" as entry 27 is expected with 32 blanks after its 8 characters. The min keeps the
    // blank count from wrapping for a text longer than the column.
    std::string expected =
        n % 2 == 0 ? text : text + std::string(40 - std::min<size_t>(40, text.size()), ' ');
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "entry " << n << " is \"" << actual << "\", not \"" << expected << "\"";
}

// ---- Every keyword and value, seen through STATUS or the records ---------------------

struct SetCase {
    const char* line;   ///< lines before the last one only prepare the settings
    int entry;          ///< status entry that shows the setting; 0 when none does
    const char* shown;  ///< its text
    // Run after the line has been typed, so it sees the records as the command left them. Rows
    // without such a check get one that always passes.
    std::function<bool()> records = [] { return true; };  ///< further effects
    // SET PARITY EVEN, for instance, shows in entry 6 and also turns the 8-bit prefix of entry 28
    // to '&'. Without naming 28 here, the check that nothing else moved would fail.
    int alsoChanged = 0;  ///< a second status entry the line changes
};

// A row passes when its last line is accepted silently, its entry shows the new text, its records
// agree and the other entries still read as at start-up.
TEST(SetCommand, EveryKeywordAndValue) {
    const SetCase cases[] = {
        {"SET AUTOWRAP ON\r", 4, "Auto wrap On"},
        {"SET AUTOWRAP ON\rset autowrap off\r", 4, "Auto wrap Off"},
        {"SET BELL OFF\r", 14, "No bell after transfer"},
        {"SET BELL OFF\rSET BELL ON\r", 14, "Ring bell after transfer"},
        {"SET BLOCK-CHECK-TYPE 2-CHARACTER-CHECKSUM\r", 30,
         "Block check used: 2-CHARACTER-CHECKSUM", [] { return chosenBlockCheck == 2; }},
        {"SET BLOCK-CHECK-TYPE 3-CHARACTER-CRC-CCITT\r", 30,
         "Block check used: 3-CHARACTER-CRC-CCITT", [] { return chosenBlockCheck == 3; }},
        {"SET BLOCK-CHECK-TYPE 2-CHARACTER-CHECKSUM\rSET BLOCK-CHECK-TYPE 1-CHARACTER-CHECKSUM\r",
         30, "Block check used: 1-CHARACTER-CHECKSUM", [] { return chosenBlockCheck == 1; }},
        {"SET DEBUG ON\r", 32, "Debug mode On"},
        {"SET DEBUG ON\rSET DEBUG OFF\r", 32, "Debug mode Off"},
        {"SET DESTINATION SCREEN\r", 11, "File destination: SCREEN",
         [] { return sessionFlags.incomingToScreen == 1; }},
        {"SET DESTINATION PRINTER\r", 11, "File destination: PRINTER",
         [] { return sessionFlags.incomingToScreen == 0; }},
        {"SET DESTINATION SCREEN\rSET DESTINATION DISK\r", 11, "File destination: DISK",
         [] { return sessionFlags.incomingToScreen == 0; }},
        {"SET END-OF-LINE 10\r", 29, "End-of-line character: ^J",
         [] { return activeParams.sendEol == 13; }},
        {"SET EOF CTRL-Z\r", 16, "EOF mode: CTRL-Z"},
        {"SET EOF CTRL-Z\rSET EOF NOCTRL-Z\r", 16, "EOF mode: NOCTRL-Z"},
        {"SET ESCAPE \x01\r", 7, "Escape character: ^A"},
        {"SET ESCAPE    ~\r", 7, "Escape character: ~"},
        {"SET FLOW-CONTROL NONE\r", 9, "No flow control used",
         [] { return currentPort->flowChars[0] == 0 && currentPort->flowChars[1] == 0; }},
        {"SET FLOW-CONTROL NONE\rSET FLOW-CONTROL XON/XOFF\r", 9, "Flow control: XON/XOFF ",
         [] { return currentPort->flowChars[0] == 0x13 && currentPort->flowChars[1] == 0x11; }},
        {"SET HANDSHAKE BELL\r", 10, "Handshake used: ^G",
         [] { return currentPort->handshakeChar == 7; }},
        {"SET HANDSHAKE CR\r", 10, "Handshake used: ^M",
         [] { return currentPort->handshakeChar == 13; }},
        {"SET HANDSHAKE ESC\r", 10, "Handshake used: ^[",
         [] { return currentPort->handshakeChar == 27; }},
        {"SET HANDSHAKE LF\r", 10, "Handshake used: ^J",
         [] { return currentPort->handshakeChar == 10; }},
        {"SET HANDSHAKE XOFF\r", 10, "Handshake used: ^S",
         [] { return currentPort->handshakeChar == 19; }},
        {"SET HANDSHAKE XON\r", 10, "Handshake used: ^Q",
         [] { return currentPort->handshakeOn == 1; }},
        {"SET HANDSHAKE CR\rSET HANDSHAKE NONE\r", 10, "Handshake used: none",
         [] { return currentPort->handshakeOn == 0 && currentPort->handshakeChar == 13; }},
        {"SET HEATH19-EMULATION OFF\r", 1, "HEATH-19 emulation Off"},
        {"SET HEATH19-EMULATION OFF\rSET HEATH19-EMULATION ON\r", 1, "HEATH-19 emulation On"},
        {"SET INCOMPLETE KEEP\r", 15, "Keep incomplete file"},
        {"SET INCOMPLETE KEEP\rSET INCOMPLETE DISCARD\r", 15, "Discard incomplete file"},
        {"SET LOCAL-ECHO ON\r", 2, "Local echo On", [] { return portRecords[0].localEcho == 1; }},
        {"SET LOCAL-ECHO ON\rSET LOCAL-ECHO OFF\r", 2, "Local echo Off",
         [] { return portRecords[0].localEcho == 0; }},
        {"SET MODE-LINE OFF\r", 3, "Mode line Off"},
        {"SET MODE-LINE OFF\rSET MODE-LINE ON\r", 3, "Mode line On"},
        {"SET PARITY EVEN\r", 6, "Parity EVEN", [] { return activeParams.eightBitQuote == '&'; },
         28},
        {"SET PARITY MARK\r", 6, "Parity MARK", [] { return activeParams.eightBitQuote == '&'; },
         28},
        {"SET PARITY ODD\r", 6, "Parity ODD", [] { return activeParams.eightBitQuote == '&'; }, 28},
        {"SET PARITY SPACE\r", 6, "Parity SPACE", [] { return activeParams.eightBitQuote == '&'; },
         28},
        {"SET PARITY ODD\rSET PARITY NONE\r", 6, "Parity NONE",
         [] { return activeParams.eightBitQuote == 'Y'; }},
        {"SET REMOTE ON\r", 0, "", [] { return sessionFlags.remoteMode == 1; }},
        {"SET REMOTE ON\rSET REMOTE OFF\r", 0, "", [] { return sessionFlags.remoteMode == 0; }},
        {"SET TAKE-ECHO ON\r", 0, "", [] { return sessionFlags.takeEcho == 1; }},
        {"SET TAKE-ECHO ON\rSET TAKE-ECHO OFF\r", 0, "", [] { return sessionFlags.takeEcho == 0; }},
        {"SET TIMER ON\r", 27, "Timer On"},
        {"SET TIMER ON\rSET TIMER OFF\r", 27, "Timer Off"},
        {"SET WARNING OFF\r", 13, "Warning Off"},
        {"SET WARNING OFF\rSET WARNING ON\r", 13, "Warning On"},
        {"SET SEND PACKET-LENGTH 40\r", 24, "Send packet size: 40"},
        {"SET RECEIVE PACKET-LENGTH 20\r", 23, "Receive packet size: 20"},
        {"SET SEND PADDING 5\r", 25, "# of send pad chars: 5",
         [] { return activeParams.sendPadCount == 0; }},
        {"SET RECEIVE PADDING 7\r", 26, "# of receive pad chars: 7"},
        {"SET SEND PADCHAR 127\r", 0, "",
         [] { return defaultParams.sendPadChar == 127 && activeParams.sendPadChar == 0; }},
        {"SET RECEIVE PADCHAR 3\r", 0, "",
         [] { return activeParams.recvPadChar == 3 && defaultParams.recvPadChar == 0; }},
        {"SET SEND QUOTE 33\r", 17, "Send cntrl char prefix: !"},
        {"SET RECEIVE QUOTE 126\r", 18, "Receive cntrl char prefix: ~",
         [] { return activeParams.recvQuote == '#'; }},
        {"SET SEND START-OF-PACKET 2\r", 20, "Send start-of-packet char: ^B"},
        {"SET RECEIVE START-OF-PACKET 31\r", 19, "Receive start-of-packet char: ^_"},
        {"SET SEND TIMEOUT 0\r", 22, "Send timeout (seconds): 0",
         [] { return activeParams.sendTimeout == 8; }},
        {"SET RECEIVE TIMEOUT 94\r", 21, "Receive timeout (seconds): 94"},
        {"SET SPEED 9600\r", 5, "Baud rate is 9600", [] { return portRecords[0].baudIndex == 13; }},
        {"SET BAUD 9600\r", 5, "Baud rate is 9600", [] { return portRecords[0].baudIndex == 13; }},
    };
    startedSettings();
    // Copied once before the loop; each case resets to the same state, so this one listing serves
    // as the reference for all of them.
    const std::string startUp = buildStatusText();
    for (const SetCase& c : cases) {
        startedSettings();
        std::string keys = c.line;
        // The search starts just before the final carriage return and so finds the one that ends
        // the line before. In "SET BELL OFF\rSET BELL ON\r" that is position 12: the first 13
        // characters are typed as preparation and "SET BELL ON\r" is left to be judged. A single
        // line gives npos and is judged as it is.
        size_t last = keys.rfind('\r', keys.size() - 2);
        if (last != std::string::npos) {
            // The output of the preparing lines is dropped; if one of them failed, it would go
            // unnoticed here unless the later checks depend on it.
            typeAtPrompt(keys.substr(0, last + 1));
            keys = keys.substr(last + 1);
        }
        EXPECT_EQ(answerTo(keys), "") << c.line;
        if (c.entry != 0) {
            EXPECT_TRUE(statusShows(c.entry, c.shown)) << c.line;
        }
        EXPECT_TRUE(c.records()) << c.line;
        // Nothing else moved.
        const std::string listing = buildStatusText();
        for (int n = 1; n <= 32; ++n) {
            // Entry 0 matches no n, so a setting that STATUS does not show, such as SET REMOTE ON,
            // must leave all 32 entries alone.
            if (n == c.entry || n == c.alsoChanged) continue;
            EXPECT_EQ(rawEntry(listing, n), rawEntry(startUp, n))
                << c.line << " changed entry " << n;
        }
    }
}

// The position of a rate in the array is the baudIndex expected for it, so the order of the list
// is itself under test: "9600" is at 13, the value EveryKeywordAndValue expects as well.
TEST(SetCommand, SpeedTableByText) {
    // The sixteen rates of the original machine, then those of modern serial hardware.
    const char* const rates[] = {"45.5",  "50",    "75",    "110",    "134.5",  "150",    "300",
                                 "600",   "1200",  "1800",  "2000",   "2400",   "4800",   "9600",
                                 "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
    for (uint16_t index = 0; index < std::size(rates); ++index) {
        for (const char* keyword : {"SPEED", "BAUD"}) {
            // Start-up leaves index 8, so a keyword that stored nothing would fail for every rate
            // but "1200", where the stored value is already right.
            startedSettings();
            std::string line = std::string("SET ") + keyword + " " + rates[index] + "\r";
            EXPECT_EQ(answerTo(line), "") << line;
            EXPECT_EQ(currentPort->baudIndex, index) << line;
            EXPECT_TRUE(statusShows(5, std::string("Baud rate is ") + rates[index])) << line;
        }
    }
}

// ---- Numbers: ranges, messages, what follows the digits ----------------------------

struct NumberCase {
    const char* line;
    const char* answer;  ///< printed before the next prompt
    // Points straight into activeParams or defaultParams, whichever record the command writes. The
    // send padding, pad character, timeout and end-of-line and the receive quote are looked up in
    // defaultParams; the packet sizes, start-of-packet characters, send quote and remaining
    // receive values in activeParams.
    uint8_t* field;
    uint8_t expected;  ///< the field afterwards (start-up values unless accepted)
};

// Most ranges are probed at a limit and one step beyond it, and the full output is compared
// together with the stored byte, so a value that is refused but stored anyway is caught.
TEST(SetCommand, NumericBoundariesAndRejections) {
    // Printed by the loop in typeAtPrompt when the handler fails: for a missing number, a sign, a
    // letter among the digits or a blank after them.
    const char* notConfirmed = "\r\n?Not confirmed";
    // This and the other "Illegal" messages are expected alone. A handler that printed one and
    // then reported failure would get "?Not confirmed" from the loop as well, and the comparison
    // would fail.
    const char* length = "\r\nIllegal packet length";
    const char* pad = "\r\nIllegal pad character";
    const char* padding = "\r\nIllegal number of pad characters";
    const char* quote = "\r\nIllegal control character prefix";
    const char* sop = "\r\nIllegal start-of-packet character";
    const char* timeout = "\r\nIllegal timeout value";
    const char* eol = "\r\nIllegal end-of-line character";
    // Some refused values would be valid if cut to one byte before the check: 350 becomes 94, 383
    // becomes 127 and 266 becomes 10. Leading zeros are allowed, so 0020 is 20. Lengths from 95 to
    // 9024 are accepted too, but do not fit the byte looked at here; ExtensionsOfTheExchange
    // covers them.
    const NumberCase cases[] = {
        {"SET SEND PACKET-LENGTH 19\r", length, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 20\r", "", &activeParams.sendPacketSize, 20},
        {"SET SEND PACKET-LENGTH 94\r", "", &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 9025\r", length, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 30000\r", length, &activeParams.sendPacketSize, 94},
        // 65556 is 20 in 16 bits, 4294967316 is 20 in 32 bits: the whole value counts.
        {"SET RECEIVE PACKET-LENGTH 65556\r", length, &activeParams.recvPacketSize, 94},
        {"SET RECEIVE PACKET-LENGTH 4294967316\r", length, &activeParams.recvPacketSize, 94},
        {"SET RECEIVE PACKET-LENGTH 0020\r", "", &activeParams.recvPacketSize, 20},
        {"SET RECEIVE PACKET-LENGTH 19\r", length, &activeParams.recvPacketSize, 94},
        {"SET RECEIVE PACKET-LENGTH 9025\r", length, &activeParams.recvPacketSize, 94},
        {"SET SEND PACKET-LENGTH 94 \r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 30\r", "", &activeParams.sendPacketSize, 30},
        {"SET SEND PACKET-LENGTH\r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH -30\r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH +30\r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 3x\r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 3 0\r", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PACKET-LENGTH 30\n", notConfirmed, &activeParams.sendPacketSize, 94},
        {"SET SEND PADCHAR 0\r", "", &defaultParams.sendPadChar, 0},
        {"SET SEND PADCHAR 31\r", "", &defaultParams.sendPadChar, 31},
        {"SET SEND PADCHAR 32\r", pad, &defaultParams.sendPadChar, 0},
        {"SET SEND PADCHAR 64\r", pad, &defaultParams.sendPadChar, 0},
        {"SET SEND PADCHAR 126\r", pad, &defaultParams.sendPadChar, 0},
        {"SET SEND PADCHAR 127\r", "", &defaultParams.sendPadChar, 127},
        {"SET SEND PADCHAR 128\r", pad, &defaultParams.sendPadChar, 0},
        // 257 is 1 in one byte: the range check, not the second check, refuses it.
        {"SET SEND PADCHAR 257\r", pad, &defaultParams.sendPadChar, 0},
        {"SET RECEIVE PADCHAR 31\r", "", &activeParams.recvPadChar, 31},
        {"SET RECEIVE PADCHAR 32\r", pad, &activeParams.recvPadChar, 0},
        {"SET RECEIVE PADCHAR 126\r", pad, &activeParams.recvPadChar, 0},
        {"SET RECEIVE PADCHAR 128\r", pad, &activeParams.recvPadChar, 0},
        {"SET RECEIVE PADCHAR 383\r", pad, &activeParams.recvPadChar, 0},
        {"SET RECEIVE PADCHAR 127\r", "", &activeParams.recvPadChar, 127},
        {"SET SEND PADDING 99\r", "", &defaultParams.sendPadCount, 99},
        {"SET SEND PADDING 100\r", padding, &defaultParams.sendPadCount, 0},
        {"SET RECEIVE PADDING 0\r", "", &activeParams.recvPadCount, 0},
        {"SET RECEIVE PADDING 256\r", padding, &activeParams.recvPadCount, 0},
        {"SET RECEIVE PADDING 99\r", "", &activeParams.recvPadCount, 99},
        {"SET RECEIVE PADDING 100\r", padding, &activeParams.recvPadCount, 0},
        {"SET SEND QUOTE 32\r", quote, &activeParams.sendQuote, '#'},
        {"SET SEND QUOTE 33\r", "", &activeParams.sendQuote, 33},
        {"SET SEND QUOTE 126\r", "", &activeParams.sendQuote, 126},
        {"SET SEND QUOTE 127\r", quote, &activeParams.sendQuote, '#'},
        {"SET RECEIVE QUOTE 33\r", "", &defaultParams.recvQuote, 33},
        {"SET RECEIVE QUOTE 32\r", quote, &defaultParams.recvQuote, '#'},
        {"SET RECEIVE QUOTE 126\r", "", &defaultParams.recvQuote, 126},
        {"SET RECEIVE QUOTE 127\r", quote, &defaultParams.recvQuote, '#'},
        {"SET SEND START-OF-PACKET 0\r", "", &activeParams.sendSop, 0},
        {"SET SEND START-OF-PACKET 31\r", "", &activeParams.sendSop, 31},
        {"SET SEND START-OF-PACKET 32\r", sop, &activeParams.sendSop, 1},
        {"SET RECEIVE START-OF-PACKET 0\r", "", &activeParams.recvSop, 0},
        {"SET RECEIVE START-OF-PACKET 31\r", "", &activeParams.recvSop, 31},
        {"SET RECEIVE START-OF-PACKET 32\r", sop, &activeParams.recvSop, 1},
        {"SET RECEIVE START-OF-PACKET 257\r", sop, &activeParams.recvSop, 1},
        {"SET SEND TIMEOUT 94\r", "", &defaultParams.sendTimeout, 94},
        {"SET SEND TIMEOUT 95\r", timeout, &defaultParams.sendTimeout, 8},
        {"SET SEND TIMEOUT 0\r", "", &defaultParams.sendTimeout, 0},
        {"SET RECEIVE TIMEOUT 0\r", "", &activeParams.recvTimeout, 0},
        {"SET RECEIVE TIMEOUT 94\r", "", &activeParams.recvTimeout, 94},
        {"SET RECEIVE TIMEOUT 95\r", timeout, &activeParams.recvTimeout, 13},
        {"SET RECEIVE TIMEOUT 350\r", timeout, &activeParams.recvTimeout, 13},
        {"SET END-OF-LINE 0\r", "", &defaultParams.sendEol, 0},
        {"SET END-OF-LINE 31\r", "", &defaultParams.sendEol, 31},
        {"SET END-OF-LINE 32\r", eol, &defaultParams.sendEol, 13},
        {"SET END-OF-LINE 266\r", eol, &defaultParams.sendEol, 13},
        {"SET END-OF-LINE 10 \r", notConfirmed, &defaultParams.sendEol, 13},
        {"SET END-OF-LINE\r", notConfirmed, &defaultParams.sendEol, 13},
    };
    for (const NumberCase& c : cases) {
        startedSettings();
        std::string line = c.line;
        std::string out = typeAtPrompt(line);
        // A line feed ends the line too; the echo shows it as it was typed.
        EXPECT_EQ(out, kPrompt + line + c.answer + kPrompt) << line;
        // For a refused line this is the start-up value, which shows that the check comes before
        // the store.
        EXPECT_EQ(*c.field, c.expected) << line;
    }
}

// A '?' prints help at once, without waiting for the end of the line, and is not kept as part of
// it: the prompt and the text typed before it are shown again and typing goes on from there.
TEST(SetCommand, QuestionMarkShowsTheRangeAndKeepsTheLine) {
    struct HelpCase {
        const char* keys;
        const char* shown;
    } cases[] = {
        {"SET SEND PACKET-LENGTH ?", "\r\nDecimal number between 20 and 9024"},
        {"SET WINDOW ?", "\r\nDecimal number between 1 and 31"},
        {"SET RECEIVE PADCHAR ?", "\r\nDecimal number between 0 and 31 or 127"},
        {"SET SEND PADDING ?", "\r\nDecimal number between 0 and 99"},
        {"SET SEND QUOTE ?", "\r\nDecimal number between 33 and 126"},
        {"SET RECEIVE START-OF-PACKET ?", "\r\nDecimal number between 0 and 31"},
        {"SET RECEIVE TIMEOUT ?", "\r\nDecimal number between 0 and 94"},
        {"SET END-OF-LINE ?", "\r\nDecimal number between 0 and 31"},
        {"SET ESCAPE ?", "\r\nEnter literal value (ex: Cntrl ])  "},
        {"SET PROMPT ?", " Enter new prompt string "},
    };
    for (const HelpCase& c : cases) {
        startedSettings();
        std::string keys = c.keys;
        // The keys end with the '?', so the output ends with the line shown again without it, and
        // no command is carried out.
        std::string before = keys.substr(0, keys.size() - 1);
        EXPECT_EQ(typeAtPrompt(keys), kPrompt + keys + c.shown + kPrompt + before) << keys;
    }
    // The user goes on typing after the help, and the line is parsed again whole.
    startedSettings();
    EXPECT_EQ(typeAtPrompt("SET SEND TIMEOUT ?20\r"),
              std::string(kPrompt) + "SET SEND TIMEOUT ?" + "\r\nDecimal number between 0 and 94" +
                  kPrompt + "SET SEND TIMEOUT 20\r" + kPrompt);
    // Only the digits after the '?' made the number: the reader took 20 from the line as it was
    // shown again.
    EXPECT_EQ(defaultParams.sendTimeout, 20);
    startedSettings();
    // After the help the next character is still taken literally, so Ctrl-B is stored as 2.
    typeAtPrompt("SET ESCAPE ?\x02\r");
    EXPECT_EQ(activeParams.escapeChar, 2);
}

TEST(SetCommand, HelpTextAndValueListings) {
    // Two columns to a line in printed order. A change in the number of lines also means changing
    // the 15 of the loop and the 14 that spares the last line its line break.
    const std::pair<const char*, const char*> helpLines[15] = {
        {"AUTOWRAP on|off", "BAUD rate"},
        {"BELL", "BLOCK-CHECK-TYPE"},
        {"DEBUG", "DEFAULT-DISK"},
        {"DESTINATION", "END-OF-LINE character"},
        {"EOF CTRL-Z|NOCTRL-Z", "ESCAPE character"},
        {"FLOW-CONTROL", "HANDSHAKE"},
        {"HEATH19-EMULATION", "INCOMPLETE file"},
        {"KEY", "LOCAL-ECHO"},
        {"MODE-LINE on|off", "PARITY type"},
        {"PORT for i/o", "PROMPT"},
        {"RECEIVE parameter", "REMOTE on/off"},
        {"SEND parameter", "TAKE-ECHO"},
        {"TIMER", "WARNING"},
        {"ATTRIBUTES on|off", "CONTROL prefixing"},
        {"WINDOW size", nullptr},
    };
    // Pads to a 22-character column. A text longer than 22 would make the blank count wrap to a
    // huge number and throw; the longest here, "END-OF-LINE character", has 21.
    auto field = [](std::string s) { return s + std::string(22 - s.size(), ' '); };
    std::string help = "\r\n";
    for (int i = 0; i < 15; ++i) {
        help += field(helpLines[i].first);
        if (helpLines[i].second) help += field(helpLines[i].second);
        // No break after the last line, because the prompt that follows begins with its own.
        if (i < 14) help += "\r\n";
    }
    startedSettings();
    EXPECT_EQ(typeAtPrompt("SET ?"), std::string(kPrompt) + "SET ?" + help + kPrompt + "SET ");

    // Keywords are expected in character order, not by value, so 115200 comes before 1200. Letters
    // typed before the '?' narrow the list: "PA" leaves three of the RECEIVE keywords. With tab
    // stops every 8 columns, the ninth speed starts at column 72 and the next stop would be 80,
    // hence the break.
    const std::pair<const char*, const char*> listings[] = {
        {"SET SEND ?", "\tPACKET-LENGTH\tPADCHAR\tPADDING\tQUOTE\tSTART-OF-PACKET\tTIMEOUT"},
        {"SET RECEIVE PA?", "\tPACKET-LENGTH\tPADCHAR\tPADDING"},
        {"SET PARITY ?", "\tEVEN\tMARK\tNONE\tODD\tSPACE"},
        {"SET PORT ?", "\t1\t2\tA\tB\tCOM1\tCOM2\tTTY\tUL1"},
        {"SET SPEED 1?", "\t110\t115200\t1200\t134.5\t150\t1800\t19200"},
        // Nine keywords after their TABs fill the 80 columns; the tenth starts a line.
        {"SET SPEED ?",
         "\t110\t115200\t1200\t134.5\t150\t1800\t19200\t2000\t230400\r\n"
         "\t2400\t300\t38400\t45.5\t460800\t4800\t50\t57600\t600\r\n"
         "\t75\t921600\t9600"},
        {"SET HANDSHAKE X?", "\tXOFF\tXON"},
        {"SET CONTROL ?", "\tPREFIXED\tUNPREFIXED"},
    };
    for (const auto& [keys, list] : listings) {
        startedSettings();
        std::string k = keys;
        EXPECT_EQ(typeAtPrompt(k), kPrompt + k + " One of the following:\r\n" + list + kPrompt +
                                       k.substr(0, k.size() - 1))
            << k;
    }
}

// ---- Failures that change nothing ---------------------------------------------------

TEST(SetCommand, RejectedLinesChangeNothing) {
    // The message tells where the line went wrong: "?Invalid command or operand" when it ends
    // where a keyword is due, "?Invalid command" for a word that matches none or several, "?Not
    // confirmed" for something wrong after the keywords. Rows such as "SET PARITY EVEN X" name a
    // valid value first, so a handler that stored it before checking the end of the line would be
    // caught. SET KEY gives its own message whatever follows.
    const std::pair<const char*, const char*> cases[] = {
        {"SET PARITY EVEN X\r", "\r\n?Not confirmed"},
        {"SET PARITY\r", "\r\n?Invalid command or operand"},
        {"SET PARITY PURPLE\r", "\r\n?Invalid command"},
        {"SET COLOUR RED\r", "\r\n?Invalid command"},
        {"SET\r", "\r\n?Invalid command or operand"},
        {"SET SPEED 9601\r", "\r\n?Invalid command"},
        {"SET SPEED 1\r", "\r\n?Invalid command"},  // 110, 1200 ... : ambiguous
        {"SET FLOW-CONTROL NONE NONE\r", "\r\n?Not confirmed"},
        {"SET HANDSHAKE NONE X\r", "\r\n?Not confirmed"},
        {"SET BLOCK-CHECK-TYPE 2-CHARACTER-CHECKSUM 3\r", "\r\n?Not confirmed"},
        {"SET DESTINATION SCREEN PLEASE\r", "\r\n?Not confirmed"},
        {"SET ESCAPE\r", "\r\n?Not confirmed"},
        {"SET ESCAPE ab\r", "\r\n?Not confirmed"},
        {"SET ESCAPE \x1b", "\r\n?Not confirmed"},
        {"SET SEND\r", "\r\n?Invalid command or operand"},
        {"SET RECEIVE SIZE 40\r", "\r\n?Invalid command"},
        {"SET KEY\r", "\r\n?Not implemented"},
        {"SET KEY F1 ABC\r", "\r\n?Not implemented"},
    };
    startedSettings();
    const std::string before = buildStatusText();
    for (const auto& [line, answer] : cases) {
        startedSettings();
        std::string l = line;
        // echoOf is needed for the row that ends in ESC, whose echo differs from the key; the
        // other rows echo as typed.
        EXPECT_EQ(typeAtPrompt(l), kPrompt + echoOf(l) + answer + kPrompt) << l;
        EXPECT_EQ(std::string(buildStatusText()), before) << l;
        // Both rows that could touch these start with a valid new value, 2-CHARACTER-CHECKSUM and
        // SCREEN, and then fail on the extra word.
        EXPECT_EQ(chosenBlockCheck, 1) << l;
        EXPECT_EQ(sessionFlags.incomingToScreen, 0) << l;
        EXPECT_EQ(std::string(currentPrompt), "Drovik-MS>") << l;
    }
}

// ---- The prompt ------------------------------------------------------------------

TEST(SetCommand, PromptTextAndItsLimit) {
    // One blank separates PROMPT from its text and the rest belongs to the prompt: of three blanks
    // typed, two are kept, as is the one at the end.
    struct PromptCase {
        const char* line;
        const char* prompt;
    } cases[] = {
        {"SET PROMPT Host>\r", "Host>"},
        {"SET PROMPT   two  blanks \r", "  two  blanks "},
        {"SET PROMPT 12345678901234567890123456789\r", "12345678901234567890123456789"},
        // Longer texts keep their first 29 characters.
        {"SET PROMPT 12345678901234567890123456789ABCDEFGHIJ\r", "12345678901234567890123456789"},
    };
    for (const PromptCase& c : cases) {
        startedSettings();
        // The output is not compared here because its last prompt is already the new one;
        // answerTo, which expects kPrompt at the end, would report it as unexpected.
        typeAtPrompt(c.line);
        EXPECT_EQ(std::string(currentPrompt), c.prompt) << c.line;
    }
    // An empty text brings back the built-in prompt, which is printed next.
    startedSettings();
    // Three prompts in a row: the built-in one, "X>" after the first line, and the built-in one
    // again after the empty text.
    EXPECT_EQ(typeAtPrompt("SET PROMPT X>\rSET PROMPT\r"),
              std::string(kPrompt) + "SET PROMPT X>\r" + "\r\nX>" + "SET PROMPT\r" + kPrompt);
    EXPECT_EQ(currentPrompt, kBuiltInPrompt);
}

// ---- Default disk against the drives of the host ----------------------------------

class DefaultDisk : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so the two drives exist just as long
    // as the test that uses them.
    TempDrives drives_{2};
};

TEST_F(DefaultDisk, SelectsAnExistingDriveOnly) {
    struct DiskCase {
        const char* line;
        const char* answer;
        int drive;
    } cases[] = {
        {"SET DEFAULT-DISK B:\r", "", 2},
        {"set default-disk b:\r", "", 2},
        {"SET DEFAULT-DISK A:\r", "", 1},
        {"SET DEFAULT-DISK B:X\r", "\r\nInvalid drive specification", 1},
        {"SET DEFAULT-DISK X\r", "\r\nInvalid drive specification", 1},
        {"SET DEFAULT-DISK\r", "\r\nInvalid drive specification", 1},
        {"SET DEFAULT-DISK B: X\r", "\r\n?Not confirmed", 1},
    };
    for (const DiskCase& c : cases) {
        startedSettings();
        // Each row starts from drive 1, so a refused line must leave 1 and a switch to B: has to
        // move it.
        selectDrive(1);
        std::string line = c.line;
        EXPECT_EQ(typeAtPrompt(line), kPrompt + line + c.answer + kPrompt) << line;
        // The stored setting, the host's current drive and the status entry must agree; a command
        // that changed just one of them fails.
        EXPECT_EQ(defaultDrive, c.drive) << line;
        EXPECT_EQ(currentDrive(), c.drive) << line;
        // Drives count from 1, so '@' + 1 gives 'A' and '@' + 2 gives 'B'.
        EXPECT_TRUE(statusShows(12, std::string("Default disk: ") + char('@' + c.drive) + ':'))
            << line;
    }
    // A drive that does not exist is refused by the parser.
    startedSettings();
    std::string out = typeAtPrompt("SET DEFAULT-DISK Q:\r");
    EXPECT_NE(out.find("\r\n?Invalid drive specificaton"), std::string::npos) << out;
    // No selectDrive call is needed before this case: the last row of the table ended on drive 1.
    EXPECT_EQ(defaultDrive, 1);
    EXPECT_EQ(currentDrive(), 1);
}

// ---- STATUS and SHOW KEY as commands ------------------------------------------------

TEST(StatusCommand, PrintsTheListingAfterALineBreak) {
    // Blanks after the keyword are accepted, another word is not, and in that case the listing is
    // not printed at all.
    startedSettings();
    std::string listing = buildStatusText();
    EXPECT_EQ(typeAtPrompt("STATUS\r"),
              std::string(kPrompt) + "STATUS\r" + "\r\n" + listing + kPrompt);
    EXPECT_EQ(typeAtPrompt("STATUS   \r"),
              std::string(kPrompt) + "STATUS   \r" + "\r\n" + listing + kPrompt);
    EXPECT_EQ(typeAtPrompt("STATUS NOW\r"),
              std::string(kPrompt) + "STATUS NOW\r" + "\r\n?Not confirmed" + kPrompt);
}

TEST(StatusCommand, ShowKeyPrintsItsFixedText) {
    // The text mentions pressing a key, but none is waited for: the keys have run out after the
    // carriage return, and the whole text and the next prompt still appear.
    startedSettings();
    EXPECT_EQ(typeAtPrompt("SHOW KEY\r"),
              std::string(kPrompt) + "SHOW KEY\r" +
                  "\r\nPress key: \r\nSet Key not supported on VICTOR/SIRIUS Drovik\r\n" + kPrompt);
    EXPECT_EQ(typeAtPrompt("SHOW KEY F1\r"),
              std::string(kPrompt) + "SHOW KEY F1\r" + "\r\n?Not confirmed" + kPrompt);
}

// ---- Ctrl-C in the handlers' own readers ------------------------------------------

TEST(SetCommand, CtrlCInANumberOrTheEscapeCharacterStoresNothing) {
    // The '?' ends the first chunk, so the Ctrl-C reaches SET's own reader.
    const std::pair<const char*, const char*> cases[] = {
        {"SET SEND TIMEOUT ?1\x03",
         "\r\nDecimal number between 0 and 94"
         "\r\nDrovik-MS>SET SEND TIMEOUT 1 ^C"},
        {"SET END-OF-LINE ?1\x03",
         "\r\nDecimal number between 0 and 31"
         "\r\nDrovik-MS>SET END-OF-LINE 1 ^C"},
        {"SET ESCAPE ?\x03",
         "\r\nEnter literal value (ex: Cntrl ])  "
         "\r\nDrovik-MS>SET ESCAPE  ^C"},
    };
    startedSettings();
    const std::string startUp = buildStatusText();
    // The Ctrl-C itself echoes as a blank and "^C" follows it, which explains "1 ^C"; after "SET
    // ESCAPE " that makes two blanks in a row.
    for (const auto& [keys, shown] : cases) {
        startedSettings();
        std::string k = keys;
        // No "?Not confirmed" after an interruption: the next prompt follows at once.
        EXPECT_EQ(typeAtPrompt(k), kPrompt + k.substr(0, k.find('?') + 1) + shown + kPrompt) << k;
        // For the two numbers a digit had already been read, so this shows that the unfinished
        // value 1 is thrown away.
        EXPECT_EQ(std::string(buildStatusText()), startUp) << k;
    }
}

// ---- Ports: each keeps its own settings -------------------------------------------

TEST(SetPort, EveryNameOfBothPorts) {
    // Four names for each port; the number beside a name is both the port STATUS shows and, less
    // one, its index in portRecords.
    const std::pair<const char*, int> cases[] = {
        {"1", 1}, {"2", 2}, {"A", 1}, {"B", 2}, {"COM1", 1}, {"COM2", 2}, {"TTY", 1}, {"UL1", 2},
    };
    for (const auto& [name, port] : cases) {
        startedSettings();
        // Start from the other port, so that every name really moves.
        typeAtPrompt(port == 1 ? "SET PORT 2\r" : "SET PORT 1\r");
        std::string line = std::string("SET PORT ") + name + "\r";
        EXPECT_EQ(answerTo(line), "") << line;
        EXPECT_EQ(currentPort, &portRecords[port - 1]) << line;
        // The flag is not the port's number: it is 1 for port 1 and 0 for port 2.
        EXPECT_EQ(sessionFlags.portNumber, port == 1 ? 1 : 0) << line;
        EXPECT_TRUE(statusShows(31, std::string("Communications port: ") + char('0' + port)))
            << line;
    }
}

TEST(SetPort, PortSettingsStayWithTheirPort) {
    startedSettings();
    // All in one call, so the five settings in the middle apply to port 2 and the checks below
    // begin back on port 1, which must still have its start-up values.
    typeAtPrompt(
        "SET PORT 2\r"
        "SET PARITY EVEN\r"
        "SET SPEED 9600\r"
        "SET LOCAL-ECHO ON\r"
        "SET FLOW-CONTROL NONE\r"
        "SET HANDSHAKE LF\r"
        "SET PORT 1\r");
    EXPECT_EQ(currentPort, &portRecords[0]);
    EXPECT_TRUE(statusShows(6, "Parity NONE"));
    EXPECT_TRUE(statusShows(5, "Baud rate is 1200"));
    EXPECT_TRUE(statusShows(2, "Local echo Off"));
    EXPECT_TRUE(statusShows(9, "Flow control: XON/XOFF "));
    EXPECT_TRUE(statusShows(10, "Handshake used: none"));
    // Switching ports leaves the 8-bit prefix of the last SET PARITY.
    EXPECT_TRUE(statusShows(28, "8-bit quoting will be done with: &"));
    // Going back shows that port 2 kept what it was given, and that leaving it did not reset it.
    typeAtPrompt("SET PORT 2\r");
    EXPECT_TRUE(statusShows(6, "Parity EVEN"));
    EXPECT_TRUE(statusShows(5, "Baud rate is 9600"));
    EXPECT_TRUE(statusShows(2, "Local echo On"));
    EXPECT_TRUE(statusShows(9, "No flow control used"));
    EXPECT_TRUE(statusShows(10, "Handshake used: ^J"));
    EXPECT_EQ(portRecords[1].flowChars[0], 0);
    // Read from the records themselves, without switching: port 1 still has XOFF while port 2 has
    // none.
    EXPECT_EQ(portRecords[0].flowChars[0], 0x13);
}

TEST(SetPort, AShownPortWithoutSpeedGetsItsFirstSpeed) {
    startedSettings();
    typeAtPrompt("SET PORT 2\r");
    // Has to come before statusShows: selecting the port leaves it without a speed, and building
    // the listing is what fills it in.
    ASSERT_EQ(portRecords[1].baudIndex, kNoSpeed);
    EXPECT_TRUE(statusShows(5, "Baud rate is 1200"));
    // The listing did more than show 1200 baud: it stored index 8 in the port's record.
    EXPECT_EQ(portRecords[1].baudIndex, 8);
    // A port that was given a speed keeps it.
    typeAtPrompt("SET SPEED 300\rSTATUS\r");
    // 300 baud is index 6. The STATUS typed after it did not put the first speed back, and port 1
    // was not touched.
    EXPECT_EQ(portRecords[1].baudIndex, 6);
    EXPECT_EQ(portRecords[0].baudIndex, 8);
}

}  // namespace

namespace {

// The extensions: packet lengths up to 9024 (above 94 the long format, the plain field
// then asking for 94), the window and attribute packets; each shows in STATUS, whose
// extra line stays away while all are at their start-up values.
TEST(SetCommand, ExtensionsOfTheExchange) {
    struct Case {
        const char* line;
        const char* answer;
        // A long length is kept apart from the plain one: 9024 is stored as the long length and
        // leaves 94 in the plain field, while 80 goes into the plain field with the long length at
        // 0.
        int window, receiveLong, sendLong, attributes, receivePlain, sendPlain;
        // Defaulted so that rows with nothing to say about control prefixing can leave it out.
        int unprefixed = 0;
    } cases[] = {
        {"SET WINDOW 31\r", "", 31, 0, 0, 0, 94, 94},
        {"SET WINDOW 1\r", "", 1, 0, 0, 0, 94, 94},
        {"SET WINDOW 0\r", "\r\nIllegal window size", 1, 0, 0, 0, 94, 94},
        {"SET WINDOW 32\r", "\r\nIllegal window size", 1, 0, 0, 0, 94, 94},
        {"SET WINDOW\r", "\r\n?Not confirmed", 1, 0, 0, 0, 94, 94},
        {"SET RECEIVE PACKET-LENGTH 95\r", "", 1, 95, 0, 0, 94, 94},
        {"SET RECEIVE PACKET-LENGTH 9024\r", "", 1, 9024, 0, 0, 94, 94},
        {"SET SEND PACKET-LENGTH 4000\r", "", 1, 0, 4000, 0, 94, 94},
        {"SET SEND PACKET-LENGTH 80\r", "", 1, 0, 0, 0, 94, 80},
        {"SET ATTRIBUTES ON\r", "", 1, 0, 0, 1, 94, 94},
        {"SET AT OFF\r", "", 1, 0, 0, 0, 94, 94},
        {"SET CONTROL UNPREFIXED\r", "", 1, 0, 0, 0, 94, 94, 1},
        {"SET C U\r", "", 1, 0, 0, 0, 94, 94, 1},
        {"SET CONTROL PREFIXED\r", "", 1, 0, 0, 0, 94, 94, 0},
        {"SET CONTROL\r", "\r\n?Invalid command or operand", 1, 0, 0, 0, 94, 94, 0},
        {"SET CONTROL RAW\r", "\r\n?Invalid command", 1, 0, 0, 0, 94, 94, 0},
        {"SET CONTROL UNPREFIXED NOW\r", "\r\n?Not confirmed", 1, 0, 0, 0, 94, 94, 0},
    };
    for (const Case& c : cases) {
        // Every row starts over, so a refused line is expected to show the start-up values, window
        // 1 and lengths of 94. "SET AT OFF" and "SET C U" show that a keyword may be shortened.
        startedSettings();
        const std::string line = c.line;
        EXPECT_EQ(typeAtPrompt(line), kPrompt + line + c.answer + kPrompt) << line;
        EXPECT_EQ(extensionSettings.window, c.window) << line;
        EXPECT_EQ(extensionSettings.recvLongLength, c.receiveLong) << line;
        EXPECT_EQ(extensionSettings.sendLongLength, c.sendLong) << line;
        EXPECT_EQ(extensionSettings.attributes, c.attributes) << line;
        EXPECT_EQ(extensionSettings.controlUnprefixed, c.unprefixed) << line;
        EXPECT_EQ(activeParams.recvPacketSize, c.receivePlain) << line;
        EXPECT_EQ(activeParams.sendPacketSize, c.sendPlain) << line;
    }
    // A shorter length typed after a long one is the plain format's again.
    startedSettings();
    typeAtPrompt("SET RECEIVE PACKET-LENGTH 5000\r");
    // Typed without a reset in between, so the 5000 is still stored when 60 arrives and must be
    // cleared to 0 by it.
    typeAtPrompt("SET RECEIVE PACKET-LENGTH 60\r");
    EXPECT_EQ(extensionSettings.recvLongLength, 0);
    EXPECT_EQ(activeParams.recvPacketSize, 60);
}

TEST(SetCommand, StatusShowsTheExtensionsOnlyWhenOneIsSet) {
    startedSettings();
    const std::string startUp = buildStatusText();
    EXPECT_EQ(startUp.find("Window"), std::string::npos);
    // 1 is the start-up window, so naming it explicitly must not bring up the extra line.
    typeAtPrompt("SET WINDOW 1\r");
    EXPECT_EQ(std::string(buildStatusText()), startUp);
    typeAtPrompt("SET RECEIVE PACKET-LENGTH 9024\r");
    typeAtPrompt("SET ATTRIBUTES ON\r");
    const std::string extended = buildStatusText();
    // The 32 entries as before, the receive size as typed, one line more.
    std::string expected = startUp;
    // 23 is the length of "Receive packet size: 94"; its replacement is two characters longer and
    // pushes the rest of the line to the right.
    expected.replace(expected.find("Receive packet size: 94"), 23, "Receive packet size: 9024");
    // The entry now takes 25 characters plus the old 17 blanks, 42 in all. Removing the two at
    // offset 40 brings the column back to 40 and the right-hand entry to its place.
    expected.erase(expected.find("Receive packet size: 9024") + 40, 2);  // the padding shrinks
    EXPECT_EQ(extended.substr(0, expected.size()), expected);
    // The window entry fills the left column, 14 characters and 26 blanks, and the attributes
    // stand at the right. The line is shown whole even if just one of the two was changed.
    EXPECT_EQ(extended.substr(expected.size()),
              "Window size: 1" + std::string(26, ' ') + "Attribute packets On\r\n ");
}

// Control characters sent as themselves show in a line of their own, and only then.
TEST(SetCommand, StatusShowsUnprefixedControlCharactersOnlyWhenAsked) {
    startedSettings();
    const std::string startUp = buildStatusText();
    // PREFIXED is the start-up choice, so the listing stays as it was.
    typeAtPrompt("SET CONTROL PREFIXED\r");
    EXPECT_EQ(std::string(buildStatusText()), startUp);
    typeAtPrompt("SET CONTROL UNPREFIXED\r");
    EXPECT_EQ(std::string(buildStatusText()), startUp + "Control characters sent unprefixed\r\n ");
    // UNPREFIXED is still set from the call before. The window line comes first, with attributes
    // shown as Off although they were never touched, and the control line follows it.
    typeAtPrompt("SET WINDOW 4\r");
    EXPECT_EQ(std::string(buildStatusText()),
              startUp + "Window size: 4" + std::string(26, ' ') +
                  "Attribute packets Off\r\n Control characters sent unprefixed\r\n ");
}

}  // namespace
