/*
 * Turns a TerminalParams record into fixed-width text and hands it to the status line; nothing is
 * kept between calls, so changed settings show only after another call.
 */
#include "terminal/mode_line.h"

#include <iterator>

#include "console/console.h"
#include "line/serial_speed.h"

namespace {

// The parity field by Parity value.
constexpr const char* kParityTexts[] = {"Even", "Mark", "None", "Odd ", "Spc "};

// Appends two characters in either case, so the line's length stays constant: 29 gives "^]", 65
// gives " A".
void appendEscapeField(std::string& line, uint8_t escapeChar) {
    if (escapeChar < 32) {
        line += '^';
        line += static_cast<char>(escapeChar + 64);
    } else {
        line += ' ';
        line += static_cast<char>(escapeChar);
    }
}

}  // namespace

std::string buildModeLine(const TerminalParams& p) {
    std::string line;
    line.reserve(80);
    line += " Esc chr: ";
    appendEscapeField(line, p.escapeChar);
    line += ", Port: ";
    line += p.port == 1 ? '1' : '2';
    line += ", Speed: ";
    line += speedField(p.speed);  // "Unk " past the table, as for a port with no speed yet
    line += ", Parity: ";
    // The bound check keeps an out-of-range parity from reading past the table; four blanks match
    // the width of its entries.
    line += p.parity < std::size(kParityTexts) ? kParityTexts[p.parity] : "    ";
    line += ", Echo: ";
    line += (p.flags & kTermLocalEcho) ? "Lcl" : "Rem";
    line += ", Type ";
    appendEscapeField(line, p.escapeChar);
    line += "? for Help ";
    return line;
}

void showModeLine(const TerminalParams& params) { writeStatusLine(buildModeLine(params)); }
