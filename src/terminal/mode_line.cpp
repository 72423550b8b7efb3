#include "terminal/mode_line.h"

#include <iterator>

#include "machine/console.h"

namespace {

// The speed field by the port's speed index; an index past the table (a port with no
// speed yet among them) shows "Unk ".
constexpr const char* kSpeedTexts[] = {"45.5", "  50", "  75", " 110", " 135", " 150",
                                       " 300", " 600", "1200", "1800", "2000", "2400",
                                       "4800", "9600", "19.2", "38.4"};
constexpr const char kUnknownSpeed[] = "Unk ";

// The parity field by Parity value.
constexpr const char* kParityTexts[] = {"Even", "Mark", "None", "Odd ", "Spc "};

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
    line += p.speed < std::size(kSpeedTexts) ? kSpeedTexts[p.speed] : kUnknownSpeed;
    line += ", Parity: ";
    line += p.parity < std::size(kParityTexts) ? kParityTexts[p.parity] : "    ";
    line += ", Echo: ";
    line += (p.flags & kTermLocalEcho) ? "Lcl" : "Rem";
    line += ", Type ";
    appendEscapeField(line, p.escapeChar);
    line += "? for Help ";
    return line;
}

void showModeLine(const TerminalParams& params) { writeStatusLine(buildModeLine(params)); }
