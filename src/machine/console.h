// The console: a Heath-19 terminal of 24 lines of 80 columns and a 25th line. Every
// byte the program writes goes through the screen model; in `h19` mode the bytes
// also go to standard output unchanged, in `ansi` mode the model is drawn onto the
// host terminal with ordinary ANSI sequences.
#pragma once

#include <string>
#include <string_view>

/// The machine's name, printed by the banner and VERSION.
extern const char kMachineName[];

enum class ConsoleMode { kAnsi, kH19 };

/// Chooses the mode (DROVIK_CONSOLE, else ansi when standard output is a terminal),
/// puts a terminal keyboard into raw mode and arranges its restore on every way out.
void consoleStart();
/// Restores the host terminal; safe to call more than once and from a signal handler path.
void consoleStop();
/// Sends everything written so far to the host.
void conFlush();
/// Test seam: every console byte is appended to `sink` (nullptr ends capturing);
/// nothing reaches the host while capturing.
void consoleCaptureForTest(std::string* sink);
ConsoleMode consoleMode();

/// One character, any value (the system's direct console output).
void conOut(char c);
/// A message text, written whole.
void conPrint(std::string_view text);

// Heath-19 screen operations; each writes its fixed sequence.
void clearScreen();                    ///< ESC E
void cursorHome();                     ///< ESC H
void clearToEndOfLine();               ///< ESC K
void clearCurrentLine();               ///< CR, ESC K
void eraseLastTwo();                   ///< BS BS blank blank BS BS
void setCursor(int row, int column);   ///< ESC Y row+32 column+32
/// The text in reverse video on the 25th line; the cursor stays where it was.
void writeStatusLine(std::string_view text);
void clearStatusLine();
/// The text, then CR LF.
void writeTextLine(std::string_view text);
void beep();
/// Remembers the 24 lines and the cursor, then clears the screen.
void saveScreen();
/// Clears the screen and puts back what saveScreen remembered.
void restoreScreen();
/// The start-up check for disk drives.
void checkDiskDrives();
