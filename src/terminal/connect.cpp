#include "terminal/connect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cmdline/parser.h"
#include "host/clock.h"
#include "host/control_chars.h"
#include "host/system.h"
#include "local/messages.h"
#include "local/run_program.h"
#include "machine/console.h"
#include "machine/keyboard.h"
#include "machine/line_wait.h"
#include "machine/serial_port.h"
#include "settings/settings.h"
#include "settings/status_text.h"
#include "terminal/mode_line.h"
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
    "\r\n Typing the escape character will send it to the host";
constexpr char kCommandPrompt[] = "Command>";
constexpr char kContinuePrompt[] = "Type space to continue";

// ---- The terminal's state between calls ---------------------------------------------

// The escape-sequence filter: 0 ground, 1 after ESC, 2 inside ESC [ ... .
int csiState = 0;
// The port of the previous call (-1: none yet) and whether the screen it left is saved.
int previousPort = -1;
bool screenSaved = false;
// The flags of the running call.
uint8_t flags = 0;
// How long typed keys wait for the partner's XON.
int holdLimit = 13;
void (*logHook)(const uint8_t*, size_t) = nullptr;
// A message of the last escape command for the terminal's own screen, written when the
// terminal resumes (what an escape command writes before that is covered by the screen
// it restores); empty when there is none.
char notice[400] = "";

/// Host cursor and function keys arrive as a Heath-19 sends them while the terminal runs.
class HostKeysTranslated {
  public:
    HostKeysTranslated() { keyboardTranslateHostKeys(true); }
    ~HostKeysTranslated() { keyboardTranslateHostKeys(false); }
    HostKeysTranslated(const HostKeysTranslated&) = delete;
    HostKeysTranslated& operator=(const HostKeysTranslated&) = delete;
};

/// Characters the terminal shows: to the log first, when logging, then the console.
/// Received characters come here a chunk at a time, so the log takes them in runs.
void display(const uint8_t* text, size_t length) {
    if ((flags & kTermLoggingActive) && logHook) logHook(text, length);
    for (size_t i = 0; i < length; ++i) conOut(static_cast<char>(text[i]));
}

void displayChar(uint8_t c) { display(&c, 1); }

// Received characters are taken from the driver in runs of up to this many.
constexpr int kLineChunk = 1024;

/// What the filter lets through of one chunk: at most one character more than the
/// chunk holds (an ESC held back from the chunk before, shown with its successor).
struct ShownText {
    uint8_t bytes[kLineChunk + 1];
    size_t length = 0;
    void add(uint8_t c) { bytes[length++] = c; }
};

/// Removes every ESC [ sequence (ESC, '[', digits and semicolons, one final character);
/// every other character, other ESC sequences included, is shown.
void filterChar(uint8_t c, ShownText& shown) {
    switch (csiState) {
        case 0:
            if (c == ascii::kEscape)
                csiState = 1;
            else
                shown.add(c);
            break;
        case 1:
            if (c == '[') {
                csiState = 2;
            } else {
                shown.add(27);
                shown.add(c);
                csiState = 0;
            }
            break;
        default:
            if (!((c >= '0' && c <= '9') || c == ';')) csiState = 0;
            break;
    }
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
    ShownText shown;
    for (int i = 0; i < chunk.count; ++i) filterChar(chunk.bytes[i] & 0x7F, shown);
    display(shown.bytes, shown.length);
    return chunk.count > 0;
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
        if (count > 0) serialSendBlock(bytes, count, holdLimit);
        count = 0;
    }
};

enum class KeysResult { kNone, kSome, kEscape };

/// Echoes (when local echo is on) and sends every key waiting, until the escape
/// character, which is not sent.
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
        if (k == escapeChar) {
            pending.send();
            return KeysResult::kEscape;
        }
        if (flags & kTermLocalEcho) displayChar(static_cast<uint8_t>(k));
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
        if (sendBreak() == BreakResult::kNotAvailable) {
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
        serialSendChar(p.escapeChar, activeParams.recvTimeout);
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
        serialSendChar(0, activeParams.recvTimeout);
    } else if (folded == 'P') {
        if (dosMajorVersion == 0)
            conPrint(local_text::kDos2Only);
        else
            runCommandInterpreter();
        waitForSpace();
    } else {
        beep();
    }
    return EscapeResult::kResume;
}

}  // namespace

TerminalEnd runTerminal(const TerminalParams& params) {
    flags = params.flags;
    holdLimit = params.holdLimit;
    logHook = params.logHook;
    if (params.port != previousPort) screenSaved = false;
    previousPort = params.port;
    if (screenSaved)
        restoreScreen();
    else
        clearScreen();
    screenSaved = true;
    clearStatusLine();
    if (!(flags & kTermModeLineOff)) showModeLine(params);
    if (notice[0] != '\0') {
        conPrint(notice);
        notice[0] = '\0';
    }

    HostKeysTranslated translated;
    for (;;) {
        bool busy = showReceived();
        switch (sendTypedKeys(params.escapeChar)) {
            case KeysResult::kEscape:
                clearStatusLine();
                saveScreen();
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
            clearStatusLine();
            screenSaved = false;
            return TerminalEnd::kLineGone;
        }
    }
}

void resetTerminalState() {
    csiState = 0;
    previousPort = -1;
    screenSaved = false;
    flags = 0;
    logHook = nullptr;
    notice[0] = '\0';
}

CommandOutcome connectCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint("\r\n");
    conPrint("\r\n[Connecting to host, type ");
    printEscapeCharName(activeParams.escapeChar);
    conPrint(" C to return to PC]\r\n\r\n\r\n");
    TerminalParams p = paramsFromSettings();
    if (!serialOpen()) return commandOutcome(false);
    for (;;) {
        const TerminalEnd end = runTerminal(p);
        sessionFlags.modeLineOn = (p.flags & kTermModeLineOff) ? 0 : 1;
        sessionFlags.autoWrap = (p.flags & kTermAutoWrap) ? 1 : 0;
        // A log closed while the terminal ran (a record could not be written) logs
        // nothing more: Q has no logging to stop, as R has none to resume.
        if (!sessionFlags.captureFileOpen) p.flags &= static_cast<uint8_t>(~kTermLoggingActive);
        if (end == TerminalEnd::kLineGone) {
            // The driver has said why; the session did not end as the user asked.
            serialClose();
            return CommandOutcome::kEndedShort;
        }
        EscapeResult r;
        do {
            r = runEscapeCommand(waitForKey(), p);
        } while (r == EscapeResult::kNextKey);
        if (r == EscapeResult::kClose) return commandOutcome(true);
    }
}
