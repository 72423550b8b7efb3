// The console: a Heath-19 terminal of 24 lines of 80 columns and a 25th line. Every
// byte the program writes goes through the screen model (screen_model.h); in `h19`
// mode the bytes also go to standard output unchanged, in `ansi` mode the model is
// drawn onto the host terminal with ordinary ANSI sequences (ansi_renderer.h), so that
// nothing written to the console, a remote computer's bytes included, reaches the host
// terminal raw.
//
// Output is buffered and goes to the host in one write per flush. readKey() flushes
// before it waits; code that blocks in poll() itself calls conFlush() first (the wait
// for the line may leave output younger than 50 ms for its next wait, see line_wait.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ScreenModel;

/// The machine's name, printed by the banner and VERSION.
extern const char kMachineName[];

enum class ConsoleMode { kAnsi, kH19 };

/// Chooses the mode (DROVIK_CONSOLE=ansi|h19, else ansi when standard output is a
/// terminal), puts a terminal keyboard into raw mode and arranges its restore on every
/// way out (consoleStop, exit, fatal signals, SIGTERM/SIGHUP).
void consoleStart();
/// Flushes and hands the host terminal back; safe to call more than once.
void consoleStop();
/// Hands the host terminal over to another program (RUN, PUSH): output flushed,
/// the keyboard's terminal settings restored, ordinary scrolling on the host. Write
/// nothing to the console until consoleResume. A forked child that fails to start its
/// program should end with _exit.
void consoleSuspend();
/// Takes the host terminal back after consoleSuspend. In `ansi` mode what the other
/// program left on the host screen stays there; the model's 24 lines start blank with
/// the cursor where the host cursor is.
void consoleResume();
/// Sends everything written so far to the host.
void conFlush();
/// When the oldest output not yet sent to the host was written, in milliseconds on the
/// monotonic clock (monotonicMs); -1 when everything written has been sent.
long long conPendingSinceMs();
/// Test seam: every console byte is appended to `sink` (nullptr ends capturing);
/// nothing reaches the host while capturing. Starting a capture puts the screen model
/// in its power-up state, so each test starts on a blank screen.
void consoleCaptureForTest(std::string* sink);
ConsoleMode consoleMode();
/// The screen model every console byte goes through.
ScreenModel& consoleModel();

// Transparent output, for the terminal of CONNECT without Heath-19 emulation: what
// the remote computer sends reaches the host terminal as it is, and the screen model is
// not drawn meanwhile. In `h19` mode the bytes simply join the byte stream.
//
//   consoleRawStart     the model's screen (the prompt screen) is kept; the host
//                       terminal is handed over to the remote's bytes
//   consoleRawPause     for the escape commands: in `ansi` mode the host terminal's
//                       alternate screen shows the model, the remote's screen waits
//   consoleRawResume    back to the remote's screen and bytes
//   consoleRawStop      the end: the remote's screen goes into the host terminal's
//                       history and the prompt screen comes back as it was kept, or,
//                       with `keepScreen`, what the remote left stays on the host
//                       screen, as after another program

void consoleRawStart();
void consoleRawPause();
void consoleRawResume();
void consoleRawStop(bool keepScreen);
/// Bytes for the host terminal as they are, between consoleRawStart and consoleRawStop
/// (not while paused); the screen model does not see them.
void conWriteRaw(const uint8_t* bytes, size_t count);

/// One character, any value (the system's direct console output). While output is
/// transparent it also reaches the host terminal as it is.
void conOut(char c);
/// Characters written whole, as conOut would write them one by one (a message text,
/// what the terminal shows).
void conPrint(std::string_view text);

// Heath-19 screen operations; each writes its fixed sequence.
void clearScreen();                   ///< ESC E
void cursorHome();                    ///< ESC H
void clearToEndOfLine();              ///< ESC K
void clearCurrentLine();              ///< CR, ESC K
void eraseLastTwo();                  ///< BS BS blank blank BS BS
void setCursor(int row, int column);  ///< ESC Y row+32 column+32
/// The text in reverse video on the 25th line; the cursor stays where it was.
/// ESC j, ESC x 1, ESC Y 8 blank, ESC p, the text, ESC q, ESC k, ESC y 1.
void writeStatusLine(std::string_view text);
/// ESC j, ESC x 1, ESC Y 8 blank, ESC l, ESC k, ESC y 1.
void clearStatusLine();
/// The text, then CR LF.
void writeTextLine(std::string_view text);
void beep();  ///< BEL
/// Asks the console for the cursor (ESC n, answered as keyboard input), remembers the
/// 24 lines and the cursor, then clears the screen.
void saveScreen();
/// Clears the screen and puts back what saveScreen remembered: the lines are written
/// again (with their reverse video and graphics) and the cursor is set with ESC Y.
void restoreScreen();
/// The start-up check for disk drives: "\r\n?Warning: System has no disk drives" when
/// there are none.
void checkDiskDrives();
