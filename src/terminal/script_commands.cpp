#include "terminal/script_commands.h"

#include <algorithm>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/clock.h"
#include "host/control_chars.h"
#include "line/serial_port.h"
#include "machine/line_notice.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "settings/settings.h"
#include "settings/value_tables.h"
#include "terminal/connect.h"

namespace {

// The texts of INPUT and OUTPUT, in one place.
constexpr char kOutputHelp[] = " Text to send, \\ddd for any character, \\\\ for a backslash ";
constexpr char kInputTextHelp[] =
    " Text to wait for, \\ddd for any character, \\\\ for a backslash ";
constexpr char kSecondsHelp[] = "\r\nSeconds to wait, a decimal number between 0 and 65535";
constexpr char kBadSeconds[] = "\r\n?Seconds to wait must be a decimal number from 0 to 65535";
constexpr char kBadCode[] = "\r\n?Character code above 255";
constexpr char kNotSent[] = "\r\n?The line did not take the text";
constexpr char kInputTimedOut[] = "\r\n?Input timed out";
constexpr char kCtrlCShown[] = "^C";

constexpr unsigned kMaxSeconds = 65535;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

/// The number of seconds INPUT waits, ended by a blank or the end of the line. '?'
/// shows the range; anything else abandons the line with its message. False only after
/// Ctrl-C.
bool readSeconds(unsigned& seconds) {
    unsigned value = 0;
    bool anyDigit = false;
    for (;;) {
        const CommandChar ch = nextCommandChar();
        if (ch.c < 0) return false;
        if (!ch.terminator && isDigit(ch.c)) {
            value = std::min(value * 10 + unsigned(ch.c - '0'), kMaxSeconds + 1);
            anyDigit = true;
            continue;
        }
        if (ch.terminator && ch.c == '?') {
            conPrint(kSecondsHelp);
            redisplayLine();
        }
        const bool ends = ch.terminator && (ch.c == ' ' || ch.c == '\r' || ch.c == '\n');
        if (!ends || !anyDigit || value > kMaxSeconds) {
            conPrint(kBadSeconds);
            abandonLine();
        }
        seconds = value;
        return true;
    }
}

/// The rest of the line as a script text. False after Ctrl-C; `decoded` false when a
/// code is above 255 (reported).
bool readScriptText(const char* help, ScriptText& text, bool& decoded) {
    char typed[kCommandLineSize];
    int length = 0;
    if (!parseText(typed, help, length)) return false;
    decoded = decodeScriptText(std::string_view(typed, static_cast<size_t>(length)), text);
    if (!decoded) conPrint(kBadCode);
    return true;
}

// ---- Watching the line ------------------------------------------------------------

constexpr int kChunk = 1024;

/// What one look at the line took: the characters up to the end of the text, when it
/// arrived among them.
struct Taken {
    TextWatch* watch = nullptr;
    uint8_t bytes[kChunk];
    int count = 0;
};

int takeUntilArrived(void* context, const uint8_t* run, int n, bool* done) {
    auto* taken = static_cast<Taken*>(context);
    int used = 0;
    while (used < n && taken->count < kChunk) {
        const uint8_t c = run[used++];
        taken->bytes[taken->count++] = c;
        if (taken->watch->feed(c)) break;
    }
    *done = taken->count == kChunk || taken->watch->arrived();
    return used;
}

/// Takes and shows what waits, up to one chunk, leaving what follows the text in the
/// ring for the next command; false when nothing waited.
bool takeAndShow(TextWatch& watch) {
    Taken taken;
    taken.watch = &watch;
    serialTakeRuns(takeUntilArrived, &taken);
    showLineText(taken.bytes, static_cast<size_t>(taken.count), sessionFlags.captureFileOpen != 0);
    return taken.count > 0;
}

enum class InputEnd { kArrived, kTimedOut, kInterrupted, kLineGone };

/// What a key typed during the wait does: Ctrl-C ends it. Any other key is put back for
/// the command line and the keyboard is left alone from then on, so that the keys
/// stay there in their order (commands piped in among them). A request to end the
/// program ends it.
bool interruptedByKey(bool& watchKeys) {
    const int k = pollKey();
    if (k == kNoKey) return false;
    if (k == kKeyboardClosed) {
        if (hostTerminalTerminateRequested()) throw KeyboardClosedError{};
        watchKeys = false;
        return false;
    }
    if (k == ascii::kCtrlC) return true;
    const char key = static_cast<char>(k);
    keyboardInject(&key, 1);
    watchKeys = false;
    return false;
}

/// Shows what arrives until `watch` sees its text or `ms` milliseconds have passed.
InputEnd watchLine(TextWatch& watch, long long ms) {
    const long long end = monotonicMs() + ms;
    bool watchKeys = true;
    for (;;) {
        const bool took = takeAndShow(watch);
        if (watch.arrived()) return InputEnd::kArrived;
        const long long left = end - monotonicMs();
        if (left <= 0) return InputEnd::kTimedOut;
        if (watchKeys && interruptedByKey(watchKeys)) return InputEnd::kInterrupted;
        if (took) continue;
        const WaitResult w = waitForLineOrKey(static_cast<int>(left), watchKeys);
        if (w == WaitResult::kLineGone && serialWaiting() == 0) return InputEnd::kLineGone;
        if (w == WaitResult::kInterrupted && hostTerminalTerminateRequested())
            throw KeyboardClosedError{};
    }
}

}  // namespace

bool decodeScriptText(std::string_view typed, ScriptText& out) {
    out.length = 0;
    size_t i = 0;
    while (i < typed.size() && out.length < kCommandLineSize) {
        const char c = typed[i++];
        if (c != '\\' || i == typed.size() || !(typed[i] == '\\' || isDigit(typed[i]))) {
            out.bytes[out.length++] = static_cast<uint8_t>(c);
            continue;
        }
        if (typed[i] == '\\') {
            out.bytes[out.length++] = '\\';
            ++i;
            continue;
        }
        unsigned code = 0;
        for (int digits = 0; digits < 3 && i < typed.size() && isDigit(typed[i]); ++digits)
            code = code * 10 + unsigned(typed[i++] - '0');
        if (code > 255) return false;
        out.bytes[out.length++] = static_cast<uint8_t>(code);
    }
    return true;
}

TextWatch::TextWatch(const ScriptText& text, bool sevenBit)
    : length_(text.length), mask_(sevenBit ? 0x7F : 0xFF) {
    for (int i = 0; i < length_; ++i) text_[i] = text.bytes[i] & mask_;
    if (length_ > 0) fallback_[0] = 0;
    int k = 0;
    for (int i = 1; i < length_; ++i) {
        while (k > 0 && text_[i] != text_[k]) k = fallback_[k - 1];
        if (text_[i] == text_[k]) ++k;
        fallback_[i] = static_cast<uint8_t>(k);
    }
}

bool TextWatch::feed(uint8_t c) {
    if (length_ == 0 || arrived()) return arrived();
    c &= mask_;
    while (matched_ > 0 && text_[matched_] != c) matched_ = fallback_[matched_ - 1];
    if (text_[matched_] == c) ++matched_;
    return arrived();
}

CommandOutcome outputCommand() {
    ScriptText text;
    bool decoded = false;
    if (!readScriptText(kOutputHelp, text, decoded)) return commandOutcome(false);
    if (!decoded || !serialOpen()) return CommandOutcome::kEndedShort;
    if (!serialSendBlock(text.bytes, text.length, activeParams.recvTimeout)) {
        // A line that has gone has said so itself.
        if (!lineHasGone()) conPrint(kNotSent);
        return CommandOutcome::kEndedShort;
    }
    return CommandOutcome::kSucceeded;
}

CommandOutcome inputCommand() {
    unsigned seconds = 0;
    if (!readSeconds(seconds)) return commandOutcome(false);
    ScriptText text;
    bool decoded = false;
    if (!readScriptText(kInputTextHelp, text, decoded)) return commandOutcome(false);
    if (!decoded || !serialOpen()) return CommandOutcome::kEndedShort;
    TextWatch watch(text, currentPort->parity != kParityNone);
    switch (watchLine(watch, seconds * 1000LL)) {
        case InputEnd::kArrived:
            return CommandOutcome::kSucceeded;
        case InputEnd::kTimedOut:
            // With no text to wait for, the whole time was what was asked for.
            if (text.length == 0) return CommandOutcome::kSucceeded;
            conPrint(kInputTimedOut);
            break;
        case InputEnd::kInterrupted:
            conPrint(kCtrlCShown);
            return CommandOutcome::kInterrupted;
        case InputEnd::kLineGone:
            break;  // the driver has said so
    }
    return CommandOutcome::kEndedShort;
}
