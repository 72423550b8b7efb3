// Minimal console: writes the Heath-19 byte stream to standard output. The screen
// model and the ansi renderer replace the direct write.
#include "machine/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

const char kMachineName[] = "VICTOR/SIRIUS";

namespace {
std::string outBuffer;
std::string* capture = nullptr;
ConsoleMode mode = ConsoleMode::kH19;
}  // namespace

void consoleStart() {}
void consoleStop() { conFlush(); }

// While capturing, nothing is written and outBuffer is kept, so bytes buffered before the capture
// go out at the first flush after it ends.
void conFlush() {
    if (capture) return;
    size_t done = 0;
    while (done < outBuffer.size()) {
        // write may take only part of the buffer; done marks where the next call goes on.
        ssize_t n = write(1, outBuffer.data() + done, outBuffer.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    outBuffer.clear();
}

void consoleCaptureForTest(std::string* sink) { capture = sink; }
ConsoleMode consoleMode() { return mode; }

void conOut(char c) {
    if (capture) {
        capture->push_back(c);
        return;
    }
    outBuffer.push_back(c);
    // Output stays buffered until it passes 4096 bytes, so code that is about to wait or hand over
    // the terminal must call conFlush first.
    if (outBuffer.size() > 4096) conFlush();
}

void conPrint(std::string_view text) {
    for (char c : text) conOut(c);
}

void clearScreen() { conPrint("\033E"); }
void cursorHome() { conPrint("\033H"); }
void clearToEndOfLine() { conPrint("\033K"); }
void clearCurrentLine() { conPrint("\r\033K"); }
// Steps back two columns, blanks them and steps back again, leaving the cursor where the first
// erased character stood.
void eraseLastTwo() { conPrint("\b\b  \b\b"); }
// Row and column count from 0: row 23, column 79 is sent as '7' (55) and 'o' (111).
void setCursor(int row, int column) {
    conPrint("\033Y");
    conOut(static_cast<char>(row + 32));
    conOut(static_cast<char>(column + 32));
}
void writeStatusLine(std::string_view text) {
    // The '8' is 56, or 24 + 32: row 24 counted from 0, the 25th line. ESC j saves the cursor and
    // ESC k puts it back.
    conPrint("\033j\033x1\033Y8 \033p");
    conPrint(text);
    conPrint("\033q\033k\033y1");
}
void clearStatusLine() { conPrint("\033j\033x1\033Y8 \033l\033k\033y1"); }
void writeTextLine(std::string_view text) {
    conPrint(text);
    conPrint("\r\n");
}
void beep() { conOut('\a'); }
void saveScreen() { clearScreen(); }
void restoreScreen() { clearScreen(); }
void checkDiskDrives() {}
