#include "console/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/alternate_screen.h"
#include "console/ansi_renderer.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "console/screen_model.h"
#include "host/clock.h"
#include "host/control_chars.h"
#include "host/drives.h"
#include "host/retry.h"

const char kMachineName[] = "VICTOR/SIRIUS";

namespace {

// Writes all of it, retrying after signals and waiting while the descriptor is full;
// gives up on any other error (the host terminal has gone).
void writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t n = retryEintr([&] { return write(fd, data, count); });
        if (n > 0) {
            data += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return;
        } else {
            return;
        }
    }
}

/// The bytes on their way to standard output, written in one go per flush.
class HostOutput final : public ByteSink {
  public:
    using ByteSink::put;
    void put(const char* data, size_t count) override {
        while (count > 0) {
            if (length_ == sizeof buffer_) flush();
            size_t n = std::min(count, sizeof buffer_ - length_);
            std::memcpy(buffer_ + length_, data, n);
            length_ += n;
            data += n;
            count -= n;
        }
    }
    void flush() {
        if (length_ == 0) return;
        writeAll(1, buffer_, length_);
        length_ = 0;
    }

  private:
    char buffer_[16384];
    size_t length_ = 0;
};

// In ansi mode a long burst of output is drawn every so many bytes, so the screen
// keeps up even when the program does not wait for anything for a while; and at the
// latest when the model keeps no more of the lines that left its top, so that every
// one of them reaches the host terminal's history.
constexpr int kRenderEvery = 8192;

ScreenModel model;
AnsiRenderer renderer;
HostOutput hostOut;
ConsoleMode mode = ConsoleMode::kH19;
std::string* capture = nullptr;
bool started = false;
bool suspended = false;
int fedSinceRender = 0;
// When the oldest output not yet sent to the host was written; -1: none is pending.
long long pendingSince = -1;

// Transparent output (consoleRawStart .. consoleRawStop).
enum class Raw { kOff, kOn, kPaused };
Raw raw = Raw::kOff;
// Which of the host's screens the remote's bytes have put it on.
AlternateScreenTracker remoteScreen;
// The escape commands are shown on the host's alternate screen, which keeps the normal
// one, the remote's, for their end. (When the remote itself is on the alternate screen,
// a full-screen program, they are shown over it: its screen is not kept.)
bool pausedOnAlternate = false;
// The model as it was when transparent output began: the prompt screen.
Framebuffer promptScreen;
// What the host terminal is given back when the remote's bytes have reached it: every
// mode a remote program may have left on (scrolling region, origin, insert, keypad and
// cursor keys, mouse reports, bracketed paste, another character set, colours, a
// hidden or shaped cursor), autowrap on, the cursor where it was.
constexpr char kHostModesBack[] =
    "\033[r\033[?6l\033[4l\033>\033[?1l\033[?1000l\033[?1002l\033[?1003l\033[?1006l"
    "\033[?2004l\033(B\033[m\033[?7h\033[?25h\033[0 q";
// The host terminal's alternate screen on (the normal one kept, with the cursor) and off.
constexpr char kAlternateScreen[] = "\033[?1049h";
constexpr char kNormalScreen[] = "\033[?1049l";

// saveScreen's copy of the 24 lines and the cursor.
Cell savedCells[kScreenRows][kScreenColumns];
int savedRow = 0;
int savedColumn = 0;
bool savedValid = false;

// The process that started the console: a child forked to run another program must not
// hand the terminal back, nor write the parent's buffered output, if it exits early.
pid_t consolePid = 0;

void answerToKeyboard(const char* bytes, int count) { keyboardAnswer(bytes, count); }

struct ModelSetUp {
    ModelSetUp() { model.setAnswer(answerToKeyboard); }
} modelSetUp;

void measureHost() {
    int rows = 25;
    int columns = 80;
    if (!hostTerminalSize(1, &rows, &columns) && !hostTerminalSize(0, &rows, &columns)) {
        rows = 25;
        columns = 80;
    }
    renderer.setGeometry(rows, columns);
}

void armReset() {
    std::string_view text = AnsiRenderer::resetText();
    hostTerminalSetResetText(text.data(), static_cast<int>(text.size()));
}

void stopAtExit() {
    if (getpid() == consolePid) consoleStop();
}

void render() {
    if (hostTerminalTakeRedraw()) measureHost();
    renderer.render(model.screen(), hostOut);
    fedSinceRender = 0;
}

bool drawing() { return mode == ConsoleMode::kAnsi && started && !suspended && raw != Raw::kOn; }

// The host terminal holds the remote's bytes: `ansi` mode on a terminal that is ours.
bool hostShowsRaw() { return mode == ConsoleMode::kAnsi && started && !suspended && !capture; }

// The host cursor as the terminal reports it, else the bottom row; then the model
// takes over the host screen as it stands (renderer.adopt).
void adoptHostScreen() {
    int row = renderer.rows() - 1;
    int column = 0;
    if (isatty(0) && isatty(1) && hostTerminalIsRaw()) {
        writeAll(1, "\033[6n", 4);
        if (!keyboardCursorReport(&row, &column, 500)) {
            row = renderer.rows() - 1;
            column = 0;
        }
    }
    renderer.adopt(model.screen(), row, column, hostOut);
}

}  // namespace

void consoleStart() {
    if (started) return;
    started = true;
    suspended = false;
    consolePid = getpid();
    const char* v = std::getenv("DROVIK_CONSOLE");
    if (v && std::strcmp(v, "ansi") == 0)
        mode = ConsoleMode::kAnsi;
    else if (v && std::strcmp(v, "h19") == 0)
        mode = ConsoleMode::kH19;
    else
        mode = isatty(1) ? ConsoleMode::kAnsi : ConsoleMode::kH19;
    hostTerminalInstallSignals();
    if (isatty(0)) hostTerminalRaw(0);
    if (mode == ConsoleMode::kAnsi) {
        renderer.setUtf8(hostLocaleIsUtf8());
        measureHost();
        armReset();
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(stopAtExit);
    }
}

void consoleStop() {
    if (!started) {
        conFlush();
        return;
    }
    conFlush();
    if (hostShowsRaw() && raw != Raw::kOff) {
        // The remote's screen stays, with the host terminal's own modes back.
        if ((raw == Raw::kPaused && pausedOnAlternate) || remoteScreen.alternate())
            hostOut.put(kNormalScreen);
        hostOut.put(kHostModesBack);
        hostOut.put("\r\n");
        hostOut.flush();
    } else if (mode == ConsoleMode::kAnsi && !suspended) {
        renderer.leave(model.screen(), hostOut);
        hostOut.flush();
    }
    raw = Raw::kOff;
    hostTerminalSetResetText(nullptr, 0);
    hostTerminalRestore();
    hostTerminalSetSuspended(false);
    started = false;
    suspended = false;
}

void consoleSuspend() {
    if (!started || suspended) return;
    conFlush();
    if (mode == ConsoleMode::kAnsi) {
        renderer.leave(model.screen(), hostOut);
        hostOut.flush();
    }
    hostTerminalSetResetText(nullptr, 0);
    hostTerminalSetSuspended(true);
    hostTerminalRestore();
    suspended = true;
}

void consoleResume() {
    if (!started || !suspended) return;
    suspended = false;
    hostTerminalSetSuspended(false);
    hostTerminalResume();
    if (mode == ConsoleMode::kAnsi) {
        hostTerminalTakeRedraw();
        measureHost();
        adoptHostScreen();
        hostOut.flush();
        armReset();
    }
}

void consoleRawStart() {
    if (raw != Raw::kOff) return;
    promptScreen = model.screen();
    remoteScreen.reset();
    if (hostShowsRaw()) {
        // What the program wrote is shown; the remote's bytes follow from its cursor.
        render();
        renderer.leave(model.screen(), hostOut, false);
    }
    raw = Raw::kOn;
}

void consoleRawPause() {
    if (raw != Raw::kOn) return;
    if (hostShowsRaw()) {
        // The alternate screen first: it keeps the remote's cursor and attributes for
        // the way back.
        pausedOnAlternate = !remoteScreen.alternate();
        if (pausedOnAlternate) hostOut.put(kAlternateScreen);
        hostOut.put(kHostModesBack);
        renderer.invalidate();
    }
    raw = Raw::kPaused;
}

void consoleRawResume() {
    if (raw != Raw::kPaused) return;
    if (hostShowsRaw()) {
        conFlush();
        // The remote's screen as it was, or, over a full-screen program's, a clear one
        // for the program to draw again.
        hostOut.put(pausedOnAlternate ? kNormalScreen : "\033[m\033[H\033[2J");
    }
    raw = Raw::kOn;
}

void consoleRawStop(bool keepScreen) {
    if (raw == Raw::kOff) return;
    const bool paused = raw == Raw::kPaused;
    raw = Raw::kOff;
    if (!keepScreen) model.screen() = promptScreen;
    if (!hostShowsRaw()) return;
    hostOut.flush();
    if ((paused && pausedOnAlternate) || remoteScreen.alternate()) hostOut.put(kNormalScreen);
    remoteScreen.reset();
    hostOut.put(kHostModesBack);
    hostTerminalTakeRedraw();
    measureHost();
    if (keepScreen) {
        hostOut.flush();
        adoptHostScreen();
    } else {
        // The remote's last screen moves up into the host terminal's history; the
        // prompt screen is drawn anew below it.
        hostOut.put("\033[999;1H");
        for (int i = 0; i < renderer.rows(); ++i) hostOut.put('\n');
        renderer.invalidate();
        render();
    }
    hostOut.flush();
}

void conWriteRaw(const uint8_t* bytes, size_t count) {
    if (capture) {
        capture->append(reinterpret_cast<const char*>(bytes), count);
        return;
    }
    if (pendingSince < 0) pendingSince = monotonicMs();
    if (mode == ConsoleMode::kAnsi) remoteScreen.feed(bytes, count);
    hostOut.put(reinterpret_cast<const char*>(bytes), count);
}

void conFlush() {
    if (capture) return;
    if (drawing())
        render();
    else
        hostTerminalTakeRedraw();
    hostOut.flush();
    pendingSince = -1;
}

long long conPendingSinceMs() { return pendingSince; }

void consoleCaptureForTest(std::string* sink) {
    capture = sink;
    if (sink) {
        model.reset();
        model.screen().clearDamage();
    }
}

ConsoleMode consoleMode() { return mode; }

ScreenModel& consoleModel() { return model; }

void conOut(char c) {
    model.feed(static_cast<uint8_t>(c));
    if (capture) {
        capture->push_back(c);
        return;
    }
    if (pendingSince < 0) pendingSince = monotonicMs();
    if (mode == ConsoleMode::kH19 || raw == Raw::kOn)
        hostOut.put(c);
    else if ((++fedSinceRender >= kRenderEvery ||
              model.screen().historyBacklog() >= Framebuffer::kHistoryRows) &&
             drawing())
        render();
}

void conPrint(std::string_view text) {
    // In slices, so that the lines that leave the model's top between two drawings
    // never outnumber those it keeps (a slice holds at most kSlice line feeds).
    constexpr size_t kSlice = 128;
    static_assert(kSlice < Framebuffer::kHistoryRows);
    while (!text.empty()) {
        const std::string_view slice = text.substr(0, kSlice);
        text.remove_prefix(slice.size());
        model.feed(slice);
        if (capture) {
            capture->append(slice);
            continue;
        }
        if (pendingSince < 0) pendingSince = monotonicMs();
        if (mode == ConsoleMode::kH19 || raw == Raw::kOn) {
            hostOut.put(slice);
            continue;
        }
        fedSinceRender += static_cast<int>(slice.size());
        if ((fedSinceRender >= kRenderEvery ||
             model.screen().historyBacklog() > Framebuffer::kHistoryRows - kSlice) &&
            drawing())
            render();
    }
}

void clearScreen() { conPrint("\033E"); }
void cursorHome() { conPrint("\033H"); }
void clearToEndOfLine() { conPrint("\033K"); }
void clearCurrentLine() { conPrint("\r\033K"); }
void eraseLastTwo() { conPrint("\b\b  \b\b"); }

void setCursor(int row, int column) {
    conPrint("\033Y");
    conOut(static_cast<char>(row + 32));
    conOut(static_cast<char>(column + 32));
}

void writeStatusLine(std::string_view text) {
    conPrint("\033j\033x1\033Y8 \033p");
    for (char c : text) conOut(c);
    conPrint("\033q\033k\033y1");
}

void clearStatusLine() { conPrint("\033j\033x1\033Y8 \033l\033k\033y1"); }

void writeTextLine(std::string_view text) {
    for (char c : text) conOut(c);
    conPrint("\r\n");
}

void beep() { conOut(static_cast<char>(ascii::kBell)); }

void saveScreen() {
    const Framebuffer& s = model.screen();
    conPrint("\033n");
    // The answer, ESC Y row column, arrives as keyboard input.
    int answer[4];
    for (int& k : answer) k = readKey();
    if (answer[0] == ascii::kEscape && answer[1] == 'Y' && answer[2] >= 32 && answer[3] >= 32) {
        savedRow = answer[2] - 32;
        savedColumn = answer[3] - 32;
    } else {
        savedRow = s.row();
        savedColumn = s.column();
    }
    for (int r = 0; r < kScreenRows; ++r)
        std::memcpy(savedCells[r], s.rowCells(r), sizeof savedCells[r]);
    savedValid = true;
    clearScreen();
}

void restoreScreen() {
    clearScreen();
    if (savedValid) {
        // Write the saved lines again, with wrap and insert off so that each cell lands
        // where it was; the modes in force are put back afterwards.
        const Framebuffer& s = model.screen();
        bool wrapWas = s.wrap();
        bool insertWas = s.insertMode();
        bool reverseWas = s.reverse();
        bool graphicsWas = s.graphics();
        bool reverse = reverseWas;
        bool graphics = graphicsWas;
        bool prepared = false;
        for (int r = 0; r < kScreenRows; ++r) {
            int end = kScreenColumns;
            while (end > 0 && savedCells[r][end - 1].blank()) --end;
            if (end == 0) continue;
            if (!prepared) {
                prepared = true;
                if (wrapWas) conPrint("\033w");
                if (insertWas) conPrint("\033O");
            }
            setCursor(r, 0);
            for (int c = 0; c < end; ++c) {
                const Cell& cell = savedCells[r][c];
                bool wantReverse = cell.attr & kAttrReverse;
                if (wantReverse != reverse) conPrint(wantReverse ? "\033p" : "\033q");
                reverse = wantReverse;
                if (cell.ch >= 94 && cell.ch <= 126) {
                    bool wantGraphics = cell.attr & kAttrGraphics;
                    if (wantGraphics != graphics) conPrint(wantGraphics ? "\033F" : "\033G");
                    graphics = wantGraphics;
                }
                conOut(static_cast<char>(cell.ch));
            }
        }
        if (reverse != reverseWas) conPrint(reverseWas ? "\033p" : "\033q");
        if (graphics != graphicsWas) conPrint(graphicsWas ? "\033F" : "\033G");
        if (prepared) {
            if (wrapWas) conPrint("\033v");
            if (insertWas) conPrint("\033@");
        }
    }
    setCursor(savedRow, savedColumn);
}

void checkDiskDrives() {
    if (driveCount() < 1) conPrint("\r\n?Warning: System has no disk drives");
}
