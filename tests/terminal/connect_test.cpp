// CONNECT and its terminal loop, with the console captured, keys from a pipe and the
// line on a pseudo-terminal that the test plays the remote computer on.
#include "terminal/connect.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/screen_model.h"
#include "host/fcb.h"
#include "host/system.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "program/command_loop.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "settings/status_text.h"
#include "support/fake_clock.h"
#include "support/loopback.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"
#include "support/temp_drives.h"

namespace {

const std::string kClearStatusLine = "\033j\033x1\033Y8 \033l\033k\033y1";
const std::string kStartUpModeLineText =
    " Esc chr: ^], Port: 1, Speed: 1200, Parity: None, Echo: Rem, Type ^]? for Help ";
const std::string kStartUpModeLine =
    "\033j\033x1\033Y8 \033p" + kStartUpModeLineText + "\033q\033k\033y1";
/// What the terminal writes when it starts without a saved screen, mode line on.
const std::string kEntry = "\033E" + kClearStatusLine + kStartUpModeLine;
/// What it writes when the escape character is typed: the 25th line blanked, the screen
/// saved (the cursor asked for with ESC n) and cleared.
const std::string kLeave = kClearStatusLine + "\033n\033E";
/// What it writes when it comes back to a saved screen that was blank.
const std::string kRestoreBlank = "\033E\033Y  ";
const std::string kHelp =
    "\r\n ?  This message\r\n C  Close the connection\r\n S  Status of the connection"
    "\r\n B  Send a break\r\n M  Toggle mode line\r\n Q  Quit logging\r\n R  Resume logging"
    "\r\n 0  Send a null\r\n P  Push to a new command parser"
    "\r\n Typing the escape character will send it to the host"
    // The modem control lines follow the plain list.
    "\r\n D  Pulse DTR (off for a moment, then on)\r\n E  Raise DTR\r\n F  Drop DTR"
    "\r\n T  Pulse RTS (off for a moment, then on)\r\n U  Raise RTS\r\n V  Drop RTS\r\n";

std::string banner(const std::string& escapeName) {
    return "\r\n\r\n[Connecting to host, type " + escapeName + " C to return to PC]\r\n\r\n\r\n";
}

/// What a log hook received.
std::string logged;
void recordLog(const uint8_t* run, size_t length) {
    logged.append(reinterpret_cast<const char*>(run), length);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class ConnectTest : public SerialLineFixture {
  protected:
    void SetUp() override {
        SerialLineFixture::SetUp();
        started();
    }
    /// Settings at their start-up values with the ports given their first speed, an
    /// empty log, the terminal without its state.
    void started() {
        resetTerminalState();
        portRecords[0].baudIndex = 8;
        portRecords[1].baudIndex = 8;
        logged.clear();
    }
    /// A new keyboard, an empty output and the start-up settings, for the next case of a
    /// test; the line stays as it is.
    void nextCase() {
        ConsoleFixture::TearDown();
        ConsoleFixture::SetUp();
        started();
    }
    void TearDown() override {
        resetTerminalState();
        SerialLineFixture::TearDown();
    }

    /// Types CONNECT at the prompt, then `keys`; the keyboard closes after them.
    ParseEnd connect(const std::string& keys) {
        feedKeys("connect\r" + keys);
        return runConnect();
    }
    /// Runs the command typed at the prompt; `ended` is set to its outcome.
    static ParseEnd runConnect(CommandOutcome* ended = nullptr) {
        try {
            const CommandOutcome outcome = runOneCommand();
            if (ended) *ended = outcome;
            return outcome == CommandOutcome::kSucceeded ? ParseEnd::kSucceeded : ParseEnd::kFailed;
        } catch (const KeyboardClosedError&) {
            return ParseEnd::kKeysRanOut;
        }
    }
    /// The output from CONNECT's banner on.
    std::string fromBanner() {
        size_t at = output().find("\r\n\r\n[Connecting");
        return at == std::string::npos ? "no banner in: " + visible(output()) : output().substr(at);
    }
    /// Sends `bytes` as the remote and waits until the driver holds `expect` characters.
    void remoteSends(const std::string& bytes, int expect) {
        partner().send(bytes);
        ASSERT_TRUE(eventually([&] { return serialWaiting() == expect; }))
            << serialWaiting() << " of " << expect;
    }
    /// Runs the terminal loop alone, the line already open; the keys end with the
    /// escape character.
    TerminalEnd terminal(const TerminalParams& p, const std::string& keys) {
        feedKeys(keys);
        return runTerminal(p);
    }
    /// A Heath-19 terminal with `flags`; without `heath19`, transparent.
    static TerminalParams params(uint8_t flags = 0, bool heath19 = true) {
        TerminalParams p;
        p.flags = heath19 ? flags | kTermHeath19 : flags;
        p.port = 1;
        p.logHook = recordLog;
        p.speed = 8;
        p.parity = kParityNone;
        return p;
    }
};

/// The screen a Heath-19 would show after the first `length` bytes of `bytes`.
ScreenModel screenAfter(const std::string& bytes, size_t length) {
    ScreenModel m;
    m.feed(std::string_view(bytes).substr(0, length));
    return m;
}

TEST_F(ConnectTest, BannerSpellsTheEscapeCharacter) {
    struct {
        uint8_t escape;
        std::string name;
        std::string closeKeys;
    } cases[] = {
        {0x1D, "Control-]",
         "\x1d"
         "C"},
        {0x01, "Control-A",
         "\x01"
         "c"},
        {'~', "~", "~C"},
    };
    for (const auto& c : cases) {
        nextCase();
        activeParams.escapeChar = c.escape;
        EXPECT_EQ(connect(c.closeKeys), ParseEnd::kSucceeded) << c.name;
        std::string modeLine = kStartUpModeLine;
        std::string field = c.escape < 32 ? std::string("^") + char(c.escape + 64)
                                          : std::string(" ") + char(c.escape);
        for (size_t at = 0; (at = modeLine.find("^]", at)) != std::string::npos; at += 2)
            modeLine.replace(at, 2, field);
        EXPECT_EQ(visible(fromBanner()),
                  visible(banner(c.name) + "\033E" + kClearStatusLine + modeLine + kLeave))
            << c.name;
    }
}

TEST_F(ConnectTest, HelpThenCloseByteForByte) {
    EXPECT_EQ(connect("\x1d?C"), ParseEnd::kSucceeded);
    EXPECT_EQ(visible(fromBanner()),
              visible(banner("Control-]") + kEntry + kLeave + kHelp + "Command>"));
}

// Each escape command by the key typed after the escape character, with the folding
// of bit 5 and bit 6: what goes to the line and what the screen gets.
TEST_F(ConnectTest, EscapeCommandsFoldTheirKey) {
    struct Case {
        std::string keys;  // after the first escape character
        std::string line;  // what the remote receives
        bool closes;       // CONNECT ends with success on these keys alone
        int beeps;
    } cases[] = {
        {"C", "", true, 0},
        {"c", "", true, 0},
        {"\x03", "", true, 0},
        {"#", "", true, 0},
        {" \x1d"
         "C",
         "", true, 0},  // space resumes, sending nothing
        {"\x1d\x1d"
         "C",
         "\x1d", true, 0},  // the escape character itself
        {"0\x1d"
         "C",
         std::string(1, '\0'), true, 0},  // a NUL
        {"x\x1d"
         "C",
         "", true, 1},  // no escape command: the bell
        {"q\x1d"
         "C",
         "", true, 1},  // Q while not logging
        {"1\x1d"
         "C",
         "", true, 1},  // '1' folds to Q
        {"R\x1d"
         "2\x1d"
         "C",
         "", true, 2},  // R, and '2', with no log open
        {"?x\x1d"
         "C",
         "", true, 1},  // after the help, the next key counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        nextCase();
        ParseEnd end = connect("\x1d" + c.keys);
        EXPECT_EQ(end, c.closes ? ParseEnd::kSucceeded : ParseEnd::kKeysRanOut);
        EXPECT_EQ(hexBytes(partner().receiveFor(100)), hexBytes(c.line));
        std::string out = fromBanner();
        int bells = 0;
        for (char ch : out) bells += ch == '\a';
        EXPECT_EQ(bells, c.beeps) << visible(out);
    }
}

// The escape commands of the modem control lines, folded as the others are, on a line
// that has none (a pseudo-terminal): each says so once the terminal is back, with no
// bell, and nothing reaches the line.
TEST_F(ConnectTest, ModemLineCommandsSayWhenTheLineHasNone) {
    const std::string message =
        "\r\n?DTR and RTS are not available on " + partner().devicePath() + " (DROVIK_PORT1)\r\n";
    struct Case {
        std::string keys;  // after the first escape character
        int notices;
    } cases[] = {
        {"D", 1},           {"e", 1}, {"\x06", 1},  // D, E and F: DTR pulsed, raised, dropped
        {"4", 1},           {"u", 1}, {"V", 1},     // T ('4' folds to it), U and V: RTS
        {"d\x1dt\x1d$", 3},                         // '$' folds to D
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        nextCase();
        EXPECT_EQ(connect("\x1d" + c.keys + "\x1d" + "C"), ParseEnd::kSucceeded);
        EXPECT_EQ(partner().receiveFor(50), "");
        const std::string out = fromBanner();
        int count = 0;
        for (size_t at = out.find(message); at != std::string::npos; at = out.find(message, at + 1))
            ++count;
        EXPECT_EQ(count, c.notices) << visible(out);
        EXPECT_EQ(out.find('\a'), std::string::npos) << visible(out);
    }
}

TEST_F(ConnectTest, QuitAndResumeLoggingWhileALogIsOpen) {
    sessionFlags.captureFileOpen = 0xFF;
    // Logging starts on: Q stops it, a second Q beeps; R resumes it, a second R beeps.
    EXPECT_EQ(connect("\x1dQ\x1dQ\x1dR\x1dR\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    std::string out = fromBanner();
    int bells = 0;
    for (char ch : out) bells += ch == '\a';
    EXPECT_EQ(bells, 2) << visible(out);
    // A later CONNECT starts logging again while the file is open: Q does not beep.
    nextCase();
    sessionFlags.captureFileOpen = 0xFF;
    EXPECT_EQ(connect("\x1d"
                      "1\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_EQ(fromBanner().find('\a'), std::string::npos);
}

// A record of the log that cannot be written closes the log: the terminal goes on,
// logs nothing more, and both Q and R then find no logging to stop or resume.
TEST_F(ConnectTest, AFailedLogWriteEndsLoggingAndQAndRThenBeep) {
    TempDrives drives;
    ASSERT_TRUE(serialOpen());
    const std::string sent(300, 'x');
    remoteSends(sent, static_cast<int>(sent.size()));
    fcbFailWritesForTest(ENOSPC, 1);
    feedKeys(
        "log s.log\rconnect\r\x1dQ\x1dR\x1d"
        "C");
    EXPECT_EQ(runConnect(), ParseEnd::kSucceeded);
    EXPECT_EQ(runConnect(), ParseEnd::kSucceeded);
    fcbFailWritesForTest(0, 0);
    EXPECT_EQ(sessionFlags.captureFileOpen, 0);
    const std::string out = fromBanner();
    const std::string message =
        "\r\n?Unable to write log file S.LOG: No space left on device; logging stopped";
    ASSERT_NE(out.find(message), std::string::npos) << visible(out);
    EXPECT_EQ(out.find(message), out.rfind(message)) << "reported once";
    // The message is a line of its own: the remote's text goes on on the next.
    EXPECT_NE(out.find(message + "\r\nx"), std::string::npos) << visible(out);
    int bells = 0;
    for (char ch : out) bells += ch == '\a';
    EXPECT_EQ(bells, 2) << visible(out);
    EXPECT_EQ(drives.readFile("S.LOG"), sent.substr(0, 128)) << "the record written stays";
}

TEST_F(ConnectTest, StatusShowsTheListingAndWaitsForSpace) {
    currentPort->localEcho = 1;
    EXPECT_EQ(connect("hello\x1dS"
                      "ab \x1d"
                      "C"),
              ParseEnd::kSucceeded);
    std::string out = fromBanner();
    std::string status = std::string(buildStatusText()) + "\r\nType space to continue";
    size_t at = out.find(kLeave + status);
    ASSERT_NE(at, std::string::npos) << visible(out);
    // 'a' and 'b' were no space: they were swallowed. The terminal came back with the
    // screen as it was, cursor included, and the mode line.
    ScreenModel shown = screenAfter(out, out.rfind(kLeave));
    EXPECT_EQ(trimmed(shown.screen().rowText(0)), "hello");
    EXPECT_EQ(shown.screen().row(), 0);
    EXPECT_EQ(shown.screen().column(), 5);
    std::string modeLine = trimmed(kStartUpModeLineText);
    modeLine.replace(modeLine.find("Rem"), 3, "Lcl");
    EXPECT_EQ(trimmed(shown.screen().rowText(kStatusRow)), modeLine);
    EXPECT_EQ(partner().receiveFor(100), "hello");
}

TEST_F(ConnectTest, ModeLineToggledByTheEscapeCommandAndTheSetting) {
    // Escape command M, and '-' which folds to it: off, then on again.
    EXPECT_EQ(connect("\x1dM\x1d-\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_EQ(sessionFlags.modeLineOn, 1);
    std::string out = fromBanner();
    std::string off = kClearStatusLine + kLeave;  // entered without the mode line, left
    EXPECT_NE(out.find(kLeave + kRestoreBlank + off), std::string::npos) << visible(out);

    nextCase();
    sessionFlags.modeLineOn = 0;
    EXPECT_EQ(connect("\x1dm\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_EQ(sessionFlags.modeLineOn, 1) << "M shows it and sets the setting";
    EXPECT_EQ(visible(fromBanner()),
              visible(banner("Control-]") + "\033E" + kClearStatusLine + kLeave + kRestoreBlank +
                      kClearStatusLine + kStartUpModeLine + kLeave));
}

TEST_F(ConnectTest, PushRunsTheCommandInterpreterOrRefusesUnderDos1) {
    dosMajorVersion = 0;
    EXPECT_EQ(connect("\x1dP \x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_NE(fromBanner().find(kLeave + "\r\nThis command works only for DOS 2.0 and above" +
                                "Type space to continue"),
              std::string::npos)
        << visible(fromBanner());
    nextCase();
    dosMajorVersion = 2;
    char savedComspec[sizeof comspecValue];
    std::memcpy(savedComspec, comspecValue, sizeof comspecValue);
    std::strcpy(comspecValue, "/bin/true");
    EXPECT_EQ(connect("\x1dp \x1d"
                      "C"),
              ParseEnd::kSucceeded);
    std::memcpy(comspecValue, savedComspec, sizeof comspecValue);
    std::string out = fromBanner();
    EXPECT_EQ(out.find("This command works only"), std::string::npos);
    EXPECT_NE(out.find("Type space to continue"), std::string::npos) << visible(out);
}

TEST_F(ConnectTest, TypedKeysGoToTheLineWithAllEightBitsAndTheParity) {
    struct {
        uint8_t parity;
        std::string typed;
        std::string sent;
    } cases[] = {
        {kParityNone, "A\xe9\x7f", "A\xe9\x7f"},
        {kParityEven, "AC", "A\xc3"},
        {kParityMark, "A", "\xc1"},
    };
    for (const auto& c : cases) {
        nextCase();
        currentPort->parity = c.parity;
        handPortsToLine();  // as SET PARITY does
        EXPECT_EQ(connect(c.typed + "\x1d"
                                    "C"),
                  ParseEnd::kSucceeded);
        EXPECT_EQ(hexBytes(partner().receiveFor(100)), hexBytes(c.sent));
    }
}

// What the remote sends and what of it reaches the Heath-19 (and the log).
struct Filtered {
    const char* name;
    std::string sent;
    std::string shown;
};
const Filtered kFiltered[] = {
    {"ClearScreenOfAnsiTerminals", "ab\033[2Jc", "abc"},
    {"BitSevenCleared", "\xc1\xe2", "Ab"},
    {"OtherEscapeSequencesPass", "\033Hx\033\033Bz", "\033Hx\033\033Bz"},
    {"PrivateParameters", "\033[?2004hprompt$ \033[?2004l", "prompt$ "},
    {"ManyModes", "\033[1l\033[3l\033[4l\033[5l\033[6l\033[7l\033[8lmenu", "menu"},
    {"ParametersOfEveryKind", "\033[>0;1:2<=c\033[38;5;196mred", "red"},
    {"Intermediates", "\033[2 qa\033[!pb\033[1 \"qc", "abc"},
    {"ControlCharacterInsideActs", "\033[1\r2Hx", "\rx"},
    {"CancelEndsIt", "\033[12\x18x\033[3\x1ay", "\x18x\x1ay"},
    {"EscapeInsideBeginsAnother", "\033[1\033Hx\033[2\033[3Jy", "\033Hxy"},
    {"DeleteInsideIsNothing", "\033[1\x7f;2Hx", "x"},
    {"MalformedRunsToItsFinal", "\033[1 2 3Hx", "x"},
};

TEST_F(ConnectTest, ReceivedCharactersAreFilteredAndShownWithoutBitSeven) {
    ASSERT_TRUE(serialOpen());
    TerminalParams p = params(kTermModeLineOff | kTermLoggingActive);
    for (const Filtered& f : kFiltered) {
        SCOPED_TRACE(f.name);
        nextCase();
        remoteSends(f.sent, static_cast<int>(f.sent.size()));
        EXPECT_EQ(terminal(p, "\x1d"), TerminalEnd::kEscape);
        EXPECT_EQ(visible(logged), visible(f.shown)) << "the log gets what is shown, no more";
        EXPECT_EQ(visible(takeOutput()), visible("\033E" + kClearStatusLine + f.shown + kLeave));
    }
    // A sequence not finished yet stays held across the escape command; it goes on in
    // the next call, and its final character is dropped too.
    nextCase();
    remoteSends("a\033[1;2", 6);
    EXPECT_EQ(terminal(p, "\x1d"), TerminalEnd::kEscape);
    EXPECT_EQ(logged, "a");
    remoteSends(" 3Hy", 4);
    ConsoleFixture::TearDown();
    ConsoleFixture::SetUp();
    logged.clear();
    EXPECT_EQ(terminal(p, "\x1d"), TerminalEnd::kEscape);
    EXPECT_EQ(logged, "y");
}

TEST_F(ConnectTest, LocalEchoShowsAndLogsTypedKeys) {
    ASSERT_TRUE(serialOpen());
    TerminalParams p = params(kTermModeLineOff | kTermLoggingActive | kTermLocalEcho);
    EXPECT_EQ(terminal(p, std::string("hi\0!", 4) + "\x1d"), TerminalEnd::kEscape);
    EXPECT_EQ(logged, "hi!") << "a key of code 0 is no key";
    EXPECT_EQ(partner().receiveFor(100), "hi!");
    EXPECT_EQ(visible(takeOutput()), visible("\033E" + kClearStatusLine + "hi!" + kLeave));

    // Without echo nothing typed is shown; without loggingActive nothing is logged.
    nextCase();
    p.flags = kTermHeath19 | kTermModeLineOff | kTermLoggingActive;
    EXPECT_EQ(terminal(p, "hi\x1d"), TerminalEnd::kEscape);
    EXPECT_EQ(logged, "");
    EXPECT_EQ(visible(takeOutput()), visible("\033E" + kClearStatusLine + kLeave));
}

// The remote's requests are answered on the line, in order, never shown by local echo;
// while the remote has the keyboard disabled, typed keys go nowhere, but the escape
// character still leaves the terminal.
TEST_F(ConnectTest, RequestsAreAnsweredAndTheRemoteMayDisableTheKeyboard) {
    ASSERT_TRUE(serialOpen());
    TerminalParams p = params(kTermModeLineOff | kTermLoggingActive | kTermLocalEcho);
    auto run = [&](const std::string& keys) {
        typeKeys(keys);  // the keyboard stays open: the calls share the console
        EXPECT_EQ(runTerminal(p), TerminalEnd::kEscape);
    };
    remoteSends("\033Z\033Y%*\033n\033}\033Y!!\033n", 16);
    run("typed\x1d");
    EXPECT_EQ(visible(partner().receiveFor(100)), visible("\033/K\033Y%*\033Y!!"));
    EXPECT_EQ(visible(logged), visible("\033Z\033Y%*\033n\033}\033Y!!\033n"))
        << "nothing typed is echoed, nor the answers";
    // Still disabled in the next call, until the remote enables the keyboard again.
    run("more\x1d");
    EXPECT_EQ(partner().receiveFor(100), "");
    remoteSends("\033{", 2);
    logged.clear();
    run("ok\x1d");
    EXPECT_EQ(partner().receiveFor(100), "ok");
    EXPECT_EQ(visible(logged), visible("\033{ok"));
}

// A partner that holds our output with XOFF cannot freeze the terminal: it goes on
// showing the line, the escape character acts at once, and what was held (answers and
// typed keys) goes in the order produced once the partner sends XON. On the fake clock:
// nothing waits.
TEST_F(ConnectTest, HeldOutputNeverHoldsTheTerminal) {
    ASSERT_TRUE(serialOpen());
    FakeClock clock;
    const std::string requests = "\033Y!!\033n\033Y\"\"\033n\033Y##\033nshown";
    partner().send("\x13" + requests);
    ASSERT_TRUE(eventually([&] { return serialWaiting() == static_cast<int>(requests.size()); }));
    // Typed keys, the escape character sent by its escape command, a NUL, then C.
    EXPECT_EQ(connect("ab\x1d\x1d\x1d"
                      "0\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_EQ(clock.elapsed(), 0) << "nothing waited for the hold";
    EXPECT_NE(output().find("shown"), std::string::npos) << "the line was shown";
    EXPECT_EQ(partner().receiveFor(50), "");
    // The line is no longer read after C: the hold ends by its time-out.
    EXPECT_EQ(waitForLineOrKey(60000, false), WaitResult::kTimeout);
    EXPECT_EQ(clock.elapsed(), 13000);
    EXPECT_EQ(hexBytes(partner().receive(16)),
              hexBytes(std::string("\033Y!!\033Y\"\"\033Y##ab\x1d\0", 16)));
}

// XON ends the hold at once while the terminal runs (long before the hold's 13
// seconds); the keys typed after it go straight to the line.
TEST_F(ConnectTest, XonReleasesHeldKeysWhileTheTerminalRuns) {
    ASSERT_TRUE(serialOpen());
    partner().send("\x13");
    ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
    ParseEnd end = ParseEnd::kFailed;
    typeKeys("connect\rheld");
    std::thread session([&] { end = runConnect(); });
    EXPECT_EQ(partner().receiveFor(100), "");
    partner().send("\x11");
    EXPECT_EQ(partner().receive(4), "held");
    typeKeys("free");
    EXPECT_EQ(partner().receive(4), "free");
    typeKeys(
        "\x1d"
        "C");
    closeKeyboard();
    session.join();
    EXPECT_EQ(end, ParseEnd::kSucceeded);
}

// Without Heath-19 emulation the terminal is transparent: what arrives is shown and
// logged as it came (bit 7 kept unless a parity takes it), nothing filtered, no mode
// line; keys go to the line as typed, host key sequences included; the escape
// character still leaves the terminal.
TEST_F(ConnectTest, TransparentTerminalPassesBothWaysAsItIs) {
    struct {
        uint8_t parity;
        std::string sent;
        std::string shown;
    } cases[] = {
        {kParityNone, "\033[1;31mred\033[m \xc3\xa9\033]0;title\a\033[?1049h\033Zz",
         "\033[1;31mred\033[m \xc3\xa9\033]0;title\a\033[?1049h\033Zz"},
        {kParityEven, "\xc1\xe2\033[2J", "Ab\033[2J"},
    };
    for (const auto& c : cases) {
        nextCase();
        ASSERT_TRUE(serialOpen());
        currentPort->parity = c.parity;
        handPortsToLine();
        TerminalParams p = params(kTermLoggingActive | kTermLocalEcho, false);
        p.parity = c.parity;
        remoteSends(c.sent, static_cast<int>(c.sent.size()));
        const std::string typed = "k\033[A\033[3~\033[24~";
        EXPECT_EQ(terminal(p, typed + "\x1d"), TerminalEnd::kEscape);
        EXPECT_EQ(visible(logged), visible(c.shown + typed));
        // What the escape commands write comes on a clear screen of their own.
        EXPECT_EQ(visible(takeOutput()), visible(c.shown + typed + "\033E"));
        std::string sent;
        for (char k : typed)
            sent += static_cast<char>(withParity(static_cast<uint8_t>(k), c.parity));
        EXPECT_EQ(hexBytes(partner().receiveFor(100)), hexBytes(sent));
        EXPECT_EQ(consoleModel().screen().rowText(0).find("red"), std::string::npos)
            << "the Heath-19 saw none of it";
    }
}

// Leaving a transparent CONNECT gives the prompt screen back as it was when CONNECT
// began, whatever the escape commands wrote meanwhile.
TEST_F(ConnectTest, TransparentConnectGivesThePromptScreenBack) {
    sessionFlags.heath19Emulation = 0;
    feedKeys("connect\rtyped\x1d?C");
    const std::string before = "the screen at the prompt";
    conPrint(before);
    EXPECT_EQ(runConnect(), ParseEnd::kSucceeded);
    EXPECT_EQ(partner().receiveFor(100), "typed");
    const std::string out = fromBanner();
    EXPECT_NE(out.find(" ?  This message"), std::string::npos) << "the help was shown";
    EXPECT_EQ(out.find(kStartUpModeLineText), std::string::npos) << "no mode line";
    const Framebuffer& screen = consoleModel().screen();
    const ScreenModel prompt =
        screenAfter(before + "\r\nDrovik-MS>connect" + banner("Control-]"), std::string::npos);
    for (int r = 0; r < kModelRows; ++r)
        EXPECT_EQ(trimmed(screen.rowText(r)), trimmed(prompt.screen().rowText(r))) << "row " << r;
    EXPECT_EQ(screen.row(), prompt.screen().row());
    EXPECT_EQ(screen.column(), prompt.screen().column());
}

TEST_F(ConnectTest, ScreenIsRestoredForTheSamePortAndForgottenForTheOther) {
    ASSERT_TRUE(serialOpen());
    remoteSends("line one\r\nline two", 18);
    TerminalParams p = params(kTermModeLineOff);
    EXPECT_EQ(terminal(p, "\x1d"), TerminalEnd::kEscape);
    ConsoleFixture::TearDown();
    ConsoleFixture::SetUp();
    // Entered again on the same port: the screen comes back, cursor included.
    feedKeys("\x1d");
    EXPECT_EQ(runTerminal(p), TerminalEnd::kEscape);
    std::string out = takeOutput();
    ScreenModel back = screenAfter(out, out.rfind("\033n"));
    EXPECT_EQ(trimmed(back.screen().rowText(0)), "line one");
    EXPECT_EQ(trimmed(back.screen().rowText(1)), "line two");
    EXPECT_EQ(back.screen().row(), 1);
    EXPECT_EQ(back.screen().column(), 8);
    // Another port: a clear screen.
    ConsoleFixture::TearDown();
    ConsoleFixture::SetUp();
    p.port = 0;
    feedKeys("\x1d");
    EXPECT_EQ(runTerminal(p), TerminalEnd::kEscape);
    EXPECT_EQ(visible(takeOutput()), visible("\033E" + kClearStatusLine + kLeave));
}

// A line that hangs up ends CONNECT with the driver's message, and the command counts
// as failed (without "?Not confirmed" after the message); C ends it as the user asked.
TEST_F(ConnectTest, LineThatHangsUpEndsConnectAndFailsIt) {
    setLastCommandFailed(false);
    CommandOutcome end = CommandOutcome::kFailed;
    typeKeys("connect\rk");  // the keyboard stays open: the line ends the command
    std::thread session([&] { runConnect(&end); });
    // The terminal runs once the typed key arrives (until the device is open, the
    // partner's side reports a hang-up at once).
    std::string got;
    EXPECT_TRUE(eventually([&] { return (got += partner().receive(1, 10)) == "k"; })) << got;
    partner().hangUp();
    session.join();
    EXPECT_EQ(end, CommandOutcome::kEndedShort);
    EXPECT_TRUE(lastCommandFailed());
    const std::string out = output();
    EXPECT_NE(out.find("has hung up"), std::string::npos) << visible(out);
    EXPECT_EQ(out.find("?Not confirmed"), std::string::npos) << visible(out);

    newLine();
    nextCase();
    EXPECT_EQ(connect("\x1d"
                      "C"),
              ParseEnd::kSucceeded);
    EXPECT_FALSE(lastCommandFailed());
}

// Break on a line that has none says so on a line of its own, on the terminal's screen
// as it comes back (each time), and the remote's text goes on below it.
TEST_F(ConnectTest, BreakOnANetworkLineSaysOnTheScreenThatItIsNotAvailable) {
    LoopbackListener listener;
    const std::string device = "tcp:127.0.0.1:" + std::to_string(listener.port());
    setenv("DROVIK_PORT1", device.c_str(), 1);
    serialReleaseAll();
    ParseEnd end = ParseEnd::kFailed;
    typeKeys(
        "connect\r\x1d"
        "B");
    std::thread session([&] { end = runConnect(); });
    const int remote = listener.accept();
    ASSERT_GE(remote, 0);
    const std::string message = "?Break is not available on " + device + " (DROVIK_PORT1)";
    ASSERT_TRUE(eventually([&] { return output().find(message) != std::string::npos; }));
    sendAll(remote, "after");
    ASSERT_TRUE(eventually([&] { return output().find("after") != std::string::npos; }));
    typeKeys(
        "\x1d"
        "B\x1d"
        "C");
    session.join();
    close(remote);
    EXPECT_EQ(end, ParseEnd::kSucceeded);
    const std::string out = fromBanner();
    // Written twice (a restored screen draws it again, without its line ends).
    const std::string line = "\r\n" + message + "\r\n";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << visible(out);
    // The screen as the second B left it, once the terminal came back.
    ScreenModel shown = screenAfter(out, out.rfind(kLeave));
    EXPECT_EQ(trimmed(shown.screen().rowText(1)), message);
    EXPECT_EQ(trimmed(shown.screen().rowText(2)), "after");
    EXPECT_EQ(trimmed(shown.screen().rowText(3)), message);
    EXPECT_EQ(shown.screen().row(), 4);
    EXPECT_EQ(shown.screen().column(), 0);
    EXPECT_EQ(trimmed(shown.screen().rowText(kStatusRow)), trimmed(kStartUpModeLineText));
}

// Characters keep arriving while an escape command waits, and are shown when the
// terminal resumes; while nothing happens the terminal sleeps.
TEST_F(ConnectTest, LineKeepsCollectingDuringEscapeCommandsAndIdleCostsNothing) {
    ParseEnd end = ParseEnd::kFailed;
    typeKeys("connect\r");
    std::thread session([&] { end = runConnect(); });
    // Idle in the terminal.
    ASSERT_TRUE(eventually([] { return serialFd() >= 0; }));
    poll(nullptr, 0, 100);
    double cpuBefore = processCpuMs();
    poll(nullptr, 0, 500);
    EXPECT_LT(processCpuMs() - cpuBefore, 50.0) << "an idle terminal must not spin";
    // At the escape command prompt the remote talks; the driver collects.
    typeKeys("\x1d?");
    poll(nullptr, 0, 100);
    partner().send("while waiting");
    ASSERT_TRUE(eventually([] { return serialWaiting() == 13; }));
    typeKeys(" ");
    partner().send("!");
    typeKeys("abc");
    EXPECT_EQ(partner().receive(3), "abc") << "the terminal runs again";
    typeKeys(
        "\x1d"
        "C");
    closeKeyboard();
    session.join();
    EXPECT_EQ(end, ParseEnd::kSucceeded);
    std::string out = output();
    size_t help = out.find("Command>");
    ASSERT_NE(help, std::string::npos);
    EXPECT_NE(out.find("while waiting!", help), std::string::npos) << visible(out);
}

}  // namespace
