#include "terminal/connect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cmdline/parser.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen_model.h"
#include "host/clock.h"
#include "host/control_chars.h"
#include "host/system.h"
#include "line/modem_lines.h"
#include "line/serial_port.h"
#include "local/messages.h"
#include "local/run_program.h"
#include "machine/device_return.h"
#include "machine/line_notice.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "settings/settings.h"
#include "settings/status_text.h"
#include "terminal/mode_line.h"
#include "terminal/reconnect.h"
#include "terminal/session_log.h"

namespace {

constexpr char kHelpText[] =
    "\r\n ?  This message"
    "\r\n C  Close the connection"
    "\r\n S  Status of the connection"
    "\r\n B  Send a break"
    "\r\n M  Toggle mode line"
    "\r\n Q  Quit logging"
    "\r\n R  Resume logging"
    "\r\n 0  Send a null"
    "\r\n P  Push to a new command parser"
    "\r\n Typing the escape character will send it to the host"
    // The modem control lines, after the plain list.
    "\r\n D  Pulse DTR (off for a moment, then on)"
    "\r\n E  Raise DTR"
    "\r\n F  Drop DTR"
    "\r\n T  Pulse RTS (off for a moment, then on)"
    "\r\n U  Raise RTS"
    "\r\n V  Drop RTS";
constexpr char kCommandPrompt[] = "Command>";
constexpr char kContinuePrompt[] = "Type space to continue";

// ---- The terminal's state between calls ---------------------------------------------

// The escape-sequence filter's state, kept from one call to the next.
enum class Filter : uint8_t {
    kGround,
    kEscape,         // after ESC, held back
    kParameters,     // inside ESC [, parameter bytes 30h..3Fh
    kIntermediates,  // inside ESC [, after an intermediate byte 20h..2Fh
};
Filter filterState = Filter::kGround;
// The port of the previous call (-1: none yet) and whether the screen it left is saved.
int previousPort = -1;
bool screenSaved = false;
// The flags of the running call.
uint8_t flags = 0;
// How long the partner's XOFF may hold what is typed, in seconds.
int holdLimit = 13;
void (*logHook)(const uint8_t*, size_t) = nullptr;
// A message of the last escape command for the terminal's own screen, written when the
// terminal resumes (what an escape command writes before that is covered by the screen
// it restores); empty when there is none.
char notice[400] = "";

// The port's parity, which takes bit 7 of what is received unless it is NONE.
uint8_t parity = 0;
// The escape commands run while transparent output is paused (see consoleRawPause).
bool rawPaused = false;

/// Without Heath-19 emulation the terminal is transparent: what the line sends reaches
/// the host terminal as it is, and keys go to the line as the host terminal sends them.
bool transparent() { return !(flags & kTermHeath19); }

/// Host cursor and function keys arrive as a Heath-19 sends them while the terminal
/// runs as a Heath-19.
class HostKeysTranslated {
  public:
    explicit HostKeysTranslated(bool on) { keyboardTranslateHostKeys(on); }
    ~HostKeysTranslated() { keyboardTranslateHostKeys(false); }
    HostKeysTranslated(const HostKeysTranslated&) = delete;
    HostKeysTranslated& operator=(const HostKeysTranslated&) = delete;
};

/// Characters the terminal shows: to the log first, when logging, then the console.
/// Received characters come here a chunk at a time, so the log takes them in runs.
void display(const uint8_t* text, size_t length) {
    if ((flags & kTermLoggingActive) && logHook) logHook(text, length);
    if (transparent()) {
        conWriteRaw(text, length);
        return;
    }
    conPrint(std::string_view(reinterpret_cast<const char*>(text), length));
}

void displayChar(uint8_t c) { display(&c, 1); }

// Received characters are taken from the driver in runs of up to this many: all the
// ring holds.
constexpr int kLineChunk = kRxBufferSize;

/// What the filter lets through of one chunk: at most one character more than the
/// chunk holds (an ESC held back from the chunk before, shown with its successor).
struct ShownText {
    uint8_t bytes[kLineChunk + 1];
    size_t length = 0;
    void add(uint8_t c) { bytes[length++] = c; }
};

/// Passes on what a Heath-19 is shown of received characters (bit 7 already cleared):
/// every control sequence ESC [, parameter bytes 30h..3Fh, intermediate bytes
/// 20h..2Fh and one final byte 40h..7Eh, is removed whole; ESC and any other
/// character are shown together, and so is every other character. Within a control
/// sequence, as a terminal does, a control character acts (it is shown) and the
/// sequence goes on, but CAN and SUB end it, and ESC ends it and begins another; DEL
/// there is nothing.
void filterReceived(const uint8_t* in, int n, ShownText& shown) {
    Filter state = filterState;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        if (state == Filter::kGround) {
            // Runs of plain text go in one copy.
            const void* found = std::memchr(in + i, ascii::kEscape, static_cast<size_t>(n - i));
            const int end = found ? static_cast<int>(static_cast<const uint8_t*>(found) - in) : n;
            std::memcpy(shown.bytes + shown.length, in + i, static_cast<size_t>(end - i));
            shown.length += static_cast<size_t>(end - i);
            i = end;
            if (found) state = Filter::kEscape;
            continue;
        }
        if (state == Filter::kEscape) {
            if (c == '[') {
                state = Filter::kParameters;
            } else {
                shown.add(ascii::kEscape);
                shown.add(c);
                state = Filter::kGround;
            }
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {  // the final byte
            state = Filter::kGround;
        } else if (c >= 0x20 && c <= 0x2F) {
            state = Filter::kIntermediates;
        } else if (c >= 0x30 && c <= 0x3F) {
            // A parameter byte after an intermediate is malformed; the sequence still
            // runs to its final byte.
        } else if (c == ascii::kEscape) {
            state = Filter::kEscape;
        } else if (c < 0x20) {
            shown.add(c);
            if (c == 0x18 || c == 0x1A) state = Filter::kGround;
        }
    }
    filterState = state;
}

// While the line keeps sending, what the console holds is shown at the latest when it
// is this old.
constexpr long long kDrawLagMs = 20;

struct LineChunk {
    uint8_t bytes[kLineChunk];
    int count = 0;
};

int takeIntoChunk(void* context, const uint8_t* run, int n, bool* done) {
    auto* chunk = static_cast<LineChunk*>(context);
    const int used = std::min(n, kLineChunk - chunk->count);
    std::memcpy(chunk->bytes + chunk->count, run, static_cast<size_t>(used));
    chunk->count += used;
    *done = chunk->count == kLineChunk;
    return used;
}

/// Shows what the line has sent so far, up to one chunk; false when nothing waited.
bool showReceived() {
    LineChunk chunk;
    serialTakeRuns(takeIntoChunk, &chunk);
    if (chunk.count == 0) return false;
    // Bit 7 is the parity's, or, for a Heath-19, nothing.
    if (!transparent() || parity != kParityNone)
        for (int i = 0; i < chunk.count; ++i) chunk.bytes[i] &= 0x7F;
    if (transparent()) {
        display(chunk.bytes, static_cast<size_t>(chunk.count));
        return true;
    }
    ShownText shown;
    filterReceived(chunk.bytes, chunk.count, shown);
    display(shown.bytes, shown.length);
    return true;
}

/// Keys typed so far and not yet sent, sent in one write with the port's parity.
struct PendingKeys {
    uint8_t bytes[256];
    int count = 0;
    void add(uint8_t c) {
        bytes[count++] = c;
        if (count == sizeof bytes) send();
    }
    void send() {
        // A send that fails loses the keys, as a transmitter that is not ready would.
        if (count > 0 && !serialSendBlock(bytes, count, holdLimit)) tellLineGone();
        count = 0;
    }
};

enum class KeysResult { kNone, kSome, kEscape };

/// Echoes (when local echo is on) and sends every key waiting, until the escape
/// character, which is not sent. While the remote has disabled the keyboard (ESC })
/// typed keys go nowhere, but for the escape character; the console's answers to the
/// remote's requests still go.
KeysResult sendTypedKeys(uint8_t escapeChar) {
    PendingKeys pending;
    KeysResult result = KeysResult::kNone;
    for (;;) {
        int k = pollKey();
        if (k == kNoKey) break;
        if (k == kKeyboardClosed) {
            pending.send();
            throw KeyboardClosedError{};
        }
        result = KeysResult::kSome;
        if (k == 0) continue;  // a key with code 0 is no key
        const bool answer = lastKeyWasAnswer();
        if (k == escapeChar && !answer) {
            pending.send();
            return KeysResult::kEscape;
        }
        if (!answer && !transparent() && !consoleModel().screen().keyboardEnabled()) continue;
        if ((flags & kTermLocalEcho) && !answer) displayChar(static_cast<uint8_t>(k));
        pending.add(static_cast<uint8_t>(k));
    }
    pending.send();
    return result;
}

// ---- CONNECT ------------------------------------------------------------------------

void printEscapeCharName(uint8_t c) {
    if (c < 32) {
        conPrint("Control-");
        conOut(static_cast<char>(c + 64));
    } else {
        conOut(static_cast<char>(c));
    }
}

TerminalParams paramsFromSettings() {
    TerminalParams p;
    p.flags = 0;
    if (currentPort->localEcho) p.flags |= kTermLocalEcho;
    if (sessionFlags.autoWrap) p.flags |= kTermAutoWrap;
    if (!sessionFlags.modeLineOn) p.flags |= kTermModeLineOff;
    if (sessionFlags.debugMode) p.flags |= kTermDebug;
    if (sessionFlags.heath19Emulation) p.flags |= kTermHeath19;
    if (sessionFlags.captureFileOpen) p.flags |= kTermLoggingActive;
    p.port = sessionFlags.portNumber;
    p.logHook = appendRunToLog;
    p.escapeChar = activeParams.escapeChar;
    p.speed = static_cast<uint8_t>(currentPort->baudIndex & 0xFF);
    p.parity = currentPort->parity;
    p.holdLimit = activeParams.recvTimeout;
    return p;
}

int waitForKey() {
    int k = readKey();
    if (k == kKeyboardClosed) throw KeyboardClosedError{};
    return k;
}

void waitForSpace() {
    conPrint(kContinuePrompt);
    while (waitForKey() != ' ') {
    }
}

enum class EscapeResult { kResume, kClose, kNextKey };

/// The escape commands of the modem control lines, by their (folded) letter.
struct ModemKey {
    char letter;
    ModemLine line;
    ModemChange change;
};
constexpr ModemKey kModemKeys[] = {
    {'D', ModemLine::kDtr, ModemChange::kPulse}, {'E', ModemLine::kDtr, ModemChange::kRaise},
    {'F', ModemLine::kDtr, ModemChange::kDrop},  {'T', ModemLine::kRts, ModemChange::kPulse},
    {'U', ModemLine::kRts, ModemChange::kRaise}, {'V', ModemLine::kRts, ModemChange::kDrop},
};

const ModemKey* modemKey(int folded) {
    for (const ModemKey& m : kModemKeys)
        if (m.letter == folded) return &m;
    return nullptr;
}

void changeModemLine(const ModemKey& m) {
    const ModemResult r = serialModemLine(m.line, m.change);
    if (r == ModemResult::kLineGone) tellLineGone();
    if (r != ModemResult::kNotAvailable) return;
    char name[300];
    serialLineName(name, sizeof name);
    std::snprintf(notice, sizeof notice, "\r\n?DTR and RTS are not available on %s\r\n", name);
}

/// Carries out the escape command for key `k`.
EscapeResult runEscapeCommand(int k, TerminalParams& p) {
    // Bit 5 cleared and bit 6 set: a letter counts in either case, and the control
    // character of a letter as that letter.
    const int folded = (k & ~0x20) | 0x40;
    if (k == ' ') return EscapeResult::kResume;
    if (folded == 'C') {
        serialClose();
        return EscapeResult::kClose;
    }
    if (folded == 'S') {
        writeTextLine(buildStatusText());
        waitForSpace();
    } else if (folded == 'B') {
        const BreakResult r = sendBreak();
        if (r == BreakResult::kLineGone) tellLineGone();
        if (r == BreakResult::kNotAvailable) {
            char name[300];
            serialLineName(name, sizeof name);
            std::snprintf(notice, sizeof notice, "\r\n?Break is not available on %s\r\n", name);
        }
    } else if (folded == 'M') {
        p.flags ^= kTermModeLineOff;
        sessionFlags.modeLineOn ^= 1;
    } else if (k == '?') {
        writeTextLine(kHelpText);
        conPrint(kCommandPrompt);
        return EscapeResult::kNextKey;
    } else if (k == p.escapeChar) {
        if (!serialSendChar(p.escapeChar, activeParams.recvTimeout)) tellLineGone();
    } else if (folded == 'Q') {
        if (p.flags & kTermLoggingActive)
            p.flags &= static_cast<uint8_t>(~kTermLoggingActive);
        else
            beep();
    } else if (folded == 'R') {
        if (sessionFlags.captureFileOpen && !(p.flags & kTermLoggingActive))
            p.flags |= kTermLoggingActive;
        else
            beep();
    } else if (k == '0') {
        if (!serialSendChar(0, activeParams.recvTimeout)) tellLineGone();
    } else if (folded == 'P') {
        if (dosMajorVersion == 0)
            conPrint(local_text::kDos2Only);
        else
            runCommandInterpreter();
        waitForSpace();
    } else if (const ModemKey* m = modemKey(folded)) {
        changeModemLine(*m);
    } else {
        beep();
    }
    return EscapeResult::kResume;
}

/// The screen of the Heath-19 when the terminal starts: the one this port left, else
/// a clear one, and the mode line.
void enterHeath19Screen(const TerminalParams& params) {
    if (params.port != previousPort) screenSaved = false;
    previousPort = params.port;
    if (screenSaved)
        restoreScreen();
    else
        clearScreen();
    screenSaved = true;
    clearStatusLine();
    if (!(flags & kTermModeLineOff)) showModeLine(params);
}

/// The escape character was typed: the screen is put aside for the escape commands,
/// which write on a clear one.
void leaveForEscapeCommands() {
    if (transparent()) {
        consoleRawPause();
        clearScreen();
        rawPaused = true;
    } else {
        clearStatusLine();
        saveScreen();
    }
}

}  // namespace

TerminalEnd runTerminal(const TerminalParams& params) {
    flags = params.flags;
    holdLimit = params.holdLimit;
    logHook = params.logHook;
    parity = params.parity;
    if (!transparent()) {
        enterHeath19Screen(params);
    } else if (rawPaused) {
        consoleRawResume();
        rawPaused = false;
    } else {
        consoleRawStart();
    }
    if (notice[0] != '\0') {
        conPrint(notice);
        notice[0] = '\0';
    }

    HostKeysTranslated translated(!transparent());
    for (;;) {
        bool busy = showReceived();
        switch (sendTypedKeys(params.escapeChar)) {
            case KeysResult::kEscape:
                leaveForEscapeCommands();
                return TerminalEnd::kEscape;
            case KeysResult::kSome:
                busy = true;
                break;
            case KeysResult::kNone:
                break;
        }
        if (busy) continue;
        // Nothing waits. While the line keeps sending, the screen is drawn in large
        // pieces (the console draws every so many characters, and at the latest when
        // what it holds is kDrawLagMs old); once the line is quiet everything is shown
        // at once, and the terminal sleeps until the line or a key wakes it (or a
        // resize, which the flush draws).
        WaitResult w = waitForLineOrKey(0);
        if (w == WaitResult::kLine || w == WaitResult::kKey) {
            const long long since = conPendingSinceMs();
            if (since >= 0 && monotonicMs() - since >= kDrawLagMs) conFlush();
            continue;
        }
        if (w != WaitResult::kLineGone) {
            conFlush();
            w = waitForLineOrKey(-1);
        }
        if (w == WaitResult::kLineGone && serialWaiting() == 0) {
            // What the remote sent last stays on the screen, with the driver's message.
            if (transparent()) {
                consoleRawStop(true);
            } else {
                clearStatusLine();
                screenSaved = false;
            }
            return TerminalEnd::kLineGone;
        }
    }
}

void showLineText(const uint8_t* received, size_t count, bool toLog) {
    while (count > 0) {
        const size_t n = std::min(count, static_cast<size_t>(kLineChunk));
        uint8_t masked[kLineChunk];
        for (size_t i = 0; i < n; ++i) masked[i] = received[i] & 0x7F;
        ShownText shown;
        filterReceived(masked, static_cast<int>(n), shown);
        if (toLog) appendRunToLog(shown.bytes, shown.length);
        for (size_t i = 0; i < shown.length; ++i) conOut(static_cast<char>(shown.bytes[i]));
        received += n;
        count -= n;
    }
}

void resetTerminalState() {
    rawPaused = false;
    filterState = Filter::kGround;
    previousPort = -1;
    screenSaved = false;
    flags = 0;
    logHook = nullptr;
    notice[0] = '\0';
}

namespace {

/// --reconnect: waits for the line's device (see terminal/reconnect.h) over the screen
/// the terminal left, which `restore` brings back after an escape command. True when
/// the line is back; false when the escape character was typed. Either way the screen
/// is saved for the terminal, or the escape commands, to go on over.
bool waitForLine(const TerminalParams& p, bool restore) {
    if (restore) restoreScreen();
    const bool back = awaitDevice(p.escapeChar);
    clearStatusLine();
    saveScreen();
    screenSaved = true;
    previousPort = p.port;
    if (back) {
        char name[300];
        serialLineName(name, sizeof name);
        std::snprintf(notice, sizeof notice, "\r\n[Connected again to %s]\r\n", name);
    }
    return back;
}

}  // namespace

CommandOutcome connectCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint("\r\n");
    conPrint("\r\n[Connecting to host, type ");
    printEscapeCharName(activeParams.escapeChar);
    conPrint(" C to return to PC]\r\n\r\n\r\n");
    TerminalParams p = paramsFromSettings();
    // Waiting for the device (--reconnect) rather than in the terminal; and whether
    // the wait goes on over a screen saved for an escape command.
    bool waiting = false;
    bool restoreWait = false;
    if (!serialOpen()) {
        if (!reconnectWanted() || !serialDeviceMissing()) return commandOutcome(false);
        waiting = true;
    }
    for (;;) {
        TerminalEnd end = TerminalEnd::kEscape;
        if (waiting) {
            waiting = !waitForLine(p, restoreWait);
            if (!waiting) continue;
        } else {
            end = runTerminal(p);
        }
        sessionFlags.modeLineOn = (p.flags & kTermModeLineOff) ? 0 : 1;
        sessionFlags.autoWrap = (p.flags & kTermAutoWrap) ? 1 : 0;
        // A log closed while the terminal ran (a record could not be written) logs
        // nothing more: Q has no logging to stop, as R has none to resume.
        if (!sessionFlags.captureFileOpen) p.flags &= static_cast<uint8_t>(~kTermLoggingActive);
        if (end == TerminalEnd::kLineGone) {
            if (reconnectWanted()) {
                waiting = true;
                restoreWait = false;
                continue;
            }
            // The driver has said why; the session did not end as the user asked.
            serialClose();
            return CommandOutcome::kEndedShort;
        }
        EscapeResult r;
        do {
            r = runEscapeCommand(waitForKey(), p);
        } while (r == EscapeResult::kNextKey);
        if (r == EscapeResult::kClose) {
            // Without Heath-19 emulation the prompt screen comes back as it was.
            if (rawPaused) consoleRawStop(false);
            rawPaused = false;
            return commandOutcome(true);
        }
        restoreWait = waiting;
    }
}
