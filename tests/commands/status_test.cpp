// The status listing: its layout, every label and every way a value is shown.
#include "commands/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commands/status_listing.h"
#include "console/console.h"
#include "settings/settings.h"
#include "settings/status_text.h"
#include "support/program_state.h"

namespace {

// A port that has been given its speed, as after start-up.
void startedSettings() {
    // The reset comes first, so the speeds written below stand whatever it puts there. Index 8 is
    // 1200 baud in the rate table of the speed test, and both port records get it, so a test may
    // switch ports and still find a known rate.
    resetProgramState();
    portRecords[0].baudIndex = 8;
    portRecords[1].baudIndex = 8;
}

/// The status text split into its sixteen lines (without the CR LF), after checking
/// the frame every line shares: a leading space, CR LF at the end, one space after the
/// last line.
std::vector<std::string> statusLines() {
    std::string text = buildStatusText();
    std::vector<std::string> lines;
    size_t pos = 0;
    // Each pass cuts one line and moves `pos` past its CR LF, so after the last one `pos` stands
    // on whatever follows the final line break. A text without any CR LF gives an empty vector.
    for (;;) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one. The number of lines is not checked here; callers compare it
    // with 16 where they need that.
    EXPECT_EQ(text.substr(pos), " ") << "the text ends with CR LF and one space";
    return lines;
}

/// Entry `n` (1..32) of the listing: the left column of a line is the 40 characters
/// after the leading space, with the padding removed; the right column is the rest.
std::string entry(const std::vector<std::string>& lines, int n) {
    // Two entries share a line: 1 and 2 give index 0, 5 gives index 2, and 31 and 32 give index
    // 15. With too few lines `at` throws, which fails the test instead of reading past the vector.
    const std::string& line = lines.at(size_t((n - 1) / 2));
    if (n % 2 == 1) {
        std::string left = line.substr(1, 40);
        // For a blank column `find_last_not_of` returns npos, and adding 1 wraps it to 0, so the
        // result is an empty string.
        return left.substr(0, left.find_last_not_of(' ') + 1);
    }
    // The right column is not trimmed, so stray spaces after its value make a comparison fail.
    return line.substr(41);
}

TEST(StatusText, StartUpListingByteForByte) {
    startedSettings();
    // The expected text comes from the support helpers, so a mistake in their padding could go
    // unnoticed; hence the literal line that follows. Its 57 characters are the leading space, 40
    // for the left column, 14 for "Local echo Off" and 2 for CR LF.
    EXPECT_EQ(std::string(buildStatusText()), listingOf(startUpEntries()));
    // The first line written out, as a check on the padding rule itself.
    EXPECT_EQ(std::string(buildStatusText()).substr(0, 57),
              " HEATH-19 emulation On                   Local echo Off\r\n");
}

// Long names add a line of their own after the listing, only while they are on.
TEST(StatusText, LongNamesLineOnlyWhenOn) {
    startedSettings();
    const std::string plain = buildStatusText();
    sessionFlags.longNames = 1;
    EXPECT_EQ(std::string(buildStatusText()),
              plain + "File names: long, as typed on this system\r\n ");
    EXPECT_EQ(statusLines().size(), 17u);
    resetProgramState();
}

TEST(StatusText, ServerFileCommandsAreALineOfTheirOwnOnlyWhenOn) {
    startedSettings();
    const std::string startUp = buildStatusText();
    EXPECT_EQ(startUp.find("Server"), std::string::npos);
    serverFileCommands = true;
    EXPECT_EQ(std::string(buildStatusText()), startUp + "Server answers file commands: On\r\n ");
    resetProgramState();
    EXPECT_FALSE(serverFileCommands);
}

TEST(StatusText, EveryLineHasTheTwoColumnFrame) {
    startedSettings();
    // Long values in both columns must not move the right column.
    activeParams.eightBitQuote = '&';
    activeParams.blockCheck = 3;
    std::vector<std::string> lines = statusLines();
    ASSERT_EQ(lines.size(), 16u);
    for (const std::string& line : lines) {
        // This must stop the test before index 41 is read. In a line of exactly 41 characters,
        // `line[41]` is the string's terminating null, which is not a space and would pass the
        // column check with an empty right column.
        ASSERT_GT(line.size(), 41u) << line;
        EXPECT_EQ(line[0], ' ') << line;
        EXPECT_NE(line[41], ' ') << "right column starts at the 42nd character: " << line;
    }
}

// One row of the table: `change` alters the global settings after they have been reset, and
// `shown` is the complete text then expected in entry `entryNumber`. `name` only labels a failure.
struct ValueCase {
    const char* name;
    std::function<void()> change;
    // From 1 to 32 as `entry` counts them: odd numbers are in the left column, even ones in the
    // right.
    int entryNumber;
    const char* shown;
};

TEST(StatusText, ShowsEachKindOfValue) {
    const ValueCase cases[] = {
        // on/off: anything but 0 is On
        {"heath off", [] { sessionFlags.heath19Emulation = 0; }, 1, "HEATH-19 emulation Off"},
        {"local echo", [] { currentPort->localEcho = 1; }, 2, "Local echo On"},
        {"mode line", [] { sessionFlags.modeLineOn = 0; }, 3, "Mode line Off"},
        {"autowrap", [] { sessionFlags.autoWrap = 1; }, 4, "Auto wrap On"},
        {"logging open", [] { sessionFlags.captureFileOpen = 0xFF; }, 8, "Session logging On"},
        {"warning", [] { sessionFlags.fileWarning = 0; }, 13, "Warning Off"},
        {"timer", [] { sessionFlags.timerOn = 1; }, 27, "Timer On"},
        {"debug", [] { sessionFlags.debugMode = 1; }, 32, "Debug mode On"},
        // keyword: from the value tables, unknown values flagged
        {"parity even", [] { currentPort->parity = 0; }, 6, "Parity EVEN"},
        {"parity mark", [] { currentPort->parity = 1; }, 6, "Parity MARK"},
        {"parity odd", [] { currentPort->parity = 3; }, 6, "Parity ODD"},
        {"parity space", [] { currentPort->parity = 4; }, 6, "Parity SPACE"},
        {"parity unknown", [] { currentPort->parity = 9; }, 6, "Parity ?Unrecognized value"},
        {"printer", [] { sessionFlags.fileDestination = 0; }, 11, "File destination: PRINTER"},
        {"screen", [] { sessionFlags.fileDestination = 2; }, 11, "File destination: SCREEN"},
        {"eof ctrl-z", [] { sessionFlags.eofCtrlZ = 1; }, 16, "EOF mode: CTRL-Z"},
        {"block check 2", [] { activeParams.blockCheck = 2; }, 30,
         "Block check used: 2-CHARACTER-CHECKSUM"},
        {"block check 3", [] { activeParams.blockCheck = 3; }, 30,
         "Block check used: 3-CHARACTER-CRC-CCITT"},
        {"block check 0", [] { activeParams.blockCheck = 0; }, 30,
         "Block check used: ?Unrecognized value"},
        // character: below 32 as ^ and the character plus 64
        {"escape ctrl-a", [] { activeParams.escapeChar = 1; }, 7, "Escape character: ^A"},
        {"escape nul", [] { activeParams.escapeChar = 0; }, 7, "Escape character: ^@"},
        {"escape printable", [] { activeParams.escapeChar = '~'; }, 7, "Escape character: ~"},
        {"escape dollar", [] { activeParams.escapeChar = '$'; }, 7, "Escape character: $"},
        {"send quote", [] { activeParams.sendQuote = '!'; }, 17, "Send cntrl char prefix: !"},
        {"recv quote is the override",
         [] {
             // The two records get different characters, so the result tells which one is read:
             // '~' comes from `defaultParams`, while '!' would mean `activeParams`.
             defaultParams.recvQuote = '~';
             activeParams.recvQuote = '!';
         },
         18, "Receive cntrl char prefix: ~"},
        {"recv sop", [] { activeParams.recvSop = 31; }, 19, "Receive start-of-packet char: ^_"},
        {"send sop", [] { activeParams.sendSop = 2; }, 20, "Send start-of-packet char: ^B"},
        {"eol is the override",
         [] {
             // Character 10 is shown as ^J, since 10 + 64 is 74, the code of J. Had the active
             // value 13 been used, ^M would appear.
             defaultParams.sendEol = 10;
             activeParams.sendEol = 13;
         },
         29, "End-of-line character: ^J"},
        // number: decimal, no leading zeros
        {"recv timeout", [] { activeParams.recvTimeout = 0; }, 21, "Receive timeout (seconds): 0"},
        {"send timeout is the override",
         [] {
             // Different numbers again tell the sources apart: 94 is the override, 5 the active
             // value.
             defaultParams.sendTimeout = 94;
             activeParams.sendTimeout = 5;
         },
         22, "Send timeout (seconds): 94"},
        {"recv size", [] { activeParams.recvPacketSize = 20; }, 23, "Receive packet size: 20"},
        {"send size", [] { activeParams.sendPacketSize = 255; }, 24, "Send packet size: 255"},
        {"send pad count", [] { defaultParams.sendPadCount = 99; }, 25, "# of send pad chars: 99"},
        {"recv pad count", [] { activeParams.recvPadCount = 7; }, 26, "# of receive pad chars: 7"},
        // two texts: the first for 0
        {"no flow control", [] { currentPort->flowControl = 0; }, 9, "No flow control used"},
        {"no bell", [] { sessionFlags.bellAfterTransfer = 0; }, 14, "No bell after transfer"},
        {"keep", [] { sessionFlags.discardIncomplete = 0; }, 15, "Keep incomplete file"},
        {"port 2", [] { sessionFlags.portNumber = 0; }, 31, "Communications port: 2"},
        // handshake, drive, 8-bit
        {"handshake cr",
         [] {
             currentPort->handshakeOn = 1;
             currentPort->handshakeChar = 13;
         },
         10, "Handshake used: ^M"},
        {"handshake off keeps char",
         [] {
             // The character is set although the handshake is off: a listing that ignored the flag
             // would show ^G instead of "none".
             currentPort->handshakeOn = 0;
             currentPort->handshakeChar = 7;
         },
         10, "Handshake used: none"},
        {"drive b", [] { defaultDrive = 2; }, 12, "Default disk: B:"},
        {"8-bit &", [] { activeParams.eightBitQuote = '&'; }, 28,
         "8-bit quoting will be done with: &"},
        {"8-bit N", [] { activeParams.eightBitQuote = 'N'; }, 28,
         "8-bit quoting will be done with: N"},
    };
    for (const ValueCase& c : cases) {
        // Every case starts from fresh settings, so a change made by one row cannot affect the
        // next and rows can be added or moved freely.
        startedSettings();
        c.change();
        std::vector<std::string> lines = statusLines();
        // A wrong line count ends the whole test, since entry numbers would no longer match; a
        // wrong text below is only recorded and the remaining cases still run.
        ASSERT_EQ(lines.size(), 16u) << c.name;
        EXPECT_EQ(entry(lines, c.entryNumber), c.shown) << c.name;
    }
}

TEST(StatusText, SpeedTextForEveryIndex) {
    // The sixteen rates of the original machine, then those of modern serial hardware.
    const char* const rates[] = {"45.5",  "50",    "75",    "110",    "134.5",  "150",    "300",
                                 "600",   "1200",  "1800",  "2000",   "2400",   "4800",   "9600",
                                 "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
    // The position in `rates` is the `baudIndex` itself, from 0 for 45.5 to 20 for 921600, so the
    // order of the table matters. A rate added at its end is tested without changing the loop.
    for (uint16_t index = 0; index < std::size(rates); ++index) {
        startedSettings();
        currentPort->baudIndex = index;
        EXPECT_EQ(entry(statusLines(), 5), std::string("Baud rate is ") + rates[index]) << index;
    }
}

TEST(StatusText, PortSettingsComeFromTheCurrentPort) {
    startedSettings();
    // The second record gets values that differ from those the first is later seen to have, so a
    // listing that read the wrong record would show it.
    portRecords[1].parity = kParityOdd;
    portRecords[1].localEcho = 1;
    portRecords[1].baudIndex = 13;
    portRecords[1].flowControl = 0;
    portRecords[1].handshakeOn = 1;
    portRecords[1].handshakeChar = 27;
    // Only the pointer moves; the listing has to follow it. Index 13 then reads as 9600, and
    // handshake character 27 as ^[ because 27 + 64 is 91.
    currentPort = &portRecords[1];
    std::vector<std::string> lines = statusLines();
    EXPECT_EQ(entry(lines, 2), "Local echo On");
    EXPECT_EQ(entry(lines, 5), "Baud rate is 9600");
    EXPECT_EQ(entry(lines, 6), "Parity ODD");
    EXPECT_EQ(entry(lines, 9), "No flow control used");
    EXPECT_EQ(entry(lines, 10), "Handshake used: ^[");
    // Going back shows that the first record kept its own speed and parity, and that the listing
    // is built anew from the current port on each call.
    currentPort = &portRecords[0];
    lines = statusLines();
    EXPECT_EQ(entry(lines, 5), "Baud rate is 1200");
    EXPECT_EQ(entry(lines, 6), "Parity NONE");
}

// The switches of the options get a line after the listing once one of them is on;
// with all off the listing is as it always was.
TEST(StatusText, HostSwitchesLineOnlyWhenOneIsOn) {
    struct Case {
        HostSwitches switches;
        std::string line;  // the line after the sixteen; empty: none
    } cases[] = {
        {{0, 0, 0}, ""},
        {{1, 0, 0}, "Reconnect On" + std::string(28, ' ') + "Log: new file"},
        {{0, 1, 0}, "Reconnect Off" + std::string(27, ' ') + "Log: new file, timestamps"},
        {{0, 0, 1}, "Reconnect Off" + std::string(27, ' ') + "Log: appended"},
        {{1, 1, 1}, "Reconnect On" + std::string(28, ' ') + "Log: appended, timestamps"},
    };
    for (const Case& c : cases) {
        startedSettings();
        const std::string plain = buildStatusText();
        hostSwitches = c.switches;
        const std::vector<std::string> lines = statusLines();
        EXPECT_EQ(std::string(buildStatusText()).substr(0, plain.size()), plain);
        ASSERT_EQ(lines.size(), c.line.empty() ? 16u : 17u) << c.line;
        if (!c.line.empty()) {
            EXPECT_EQ(lines[16], " " + c.line);
        }
    }
    startedSettings();
}

TEST(KeyDefinitionDisplay, ControlCharactersInOctal) {
    // Control characters appear as a backslash and three octal digits: 27 becomes \033 and 127
    // becomes \177. The null case gives its length explicitly, as a plain literal would end at the
    // null and make an empty string. In CR CR LF the first CR is escaped and the second pairs with
    // the LF.
    const std::pair<std::string, std::string> cases[] = {
        {"Set Key not supported", "Set Key not supported"},
        {"\x01", "\\001"},
        {std::string("\0", 1), "\\000"},
        {"\x1b[A", "\\033[A"},
        {"\x7f", "\\177"},
        {"a\r\nb", "a\r\nb"},  // CR LF is one line break
        {"a\rb", "a\\015b"},   // a CR alone is not
        {"a\nb", "a\\012b"},
        {"\r\r\n", "\\015\r\n"},
        {"end\r", "end\\015"},
        {"~ $", "~ $"},
    };
    for (const auto& [text, shown] : cases) {
        std::string out;
        consoleCaptureForTest(&out);
        printKeyDefinition(text);
        // Capturing ends before `out` goes out of scope at the end of this round, so no later
        // console output is directed to a destroyed string.
        consoleCaptureForTest(nullptr);
        EXPECT_EQ(out, shown) << text;
    }
}

}  // namespace
