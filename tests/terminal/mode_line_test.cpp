/*
 * Checks the status line that buildModeLine makes from a set of terminal parameters, and the exact
 * bytes showModeLine sends to the console to display it. The first test compares whole lines and
 * then walks the speed indexes. The second takes buildModeLine's text as given and checks only the
 * escape sequences around it.
 */
#include "terminal/mode_line.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "settings/settings.h"

namespace {

TerminalParams params(uint8_t escape, uint8_t port, uint8_t speed, uint8_t parity, bool echo) {
    TerminalParams p;
    p.escapeChar = escape;
    p.port = port;
    p.speed = speed;
    p.parity = parity;
    // Echo is one bit of flags; the other bits stay clear.
    p.flags = echo ? kTermLocalEcho : 0;
    return p;
}

TEST(ModeLine, EveryFieldByTheRecord) {
    struct {
        TerminalParams params;
        const char* line;
    } cases[] = {
        {params(0x1D, 1, 8, kParityNone, false),
         " Esc chr: ^], Port: 1, Speed: 1200, Parity: None, Echo: Rem, Type ^]? for Help "},
        {params(0x01, 0, 4, kParityEven, true),
         " Esc chr: ^A, Port: 2, Speed:  135, Parity: Even, Echo: Lcl, Type ^A? for Help "},
        {params('~', 1, 0, kParityOdd, false),
         " Esc chr:  ~, Port: 1, Speed: 45.5, Parity: Odd , Echo: Rem, Type  ~? for Help "},
        {params(0x1D, 0, kNoSpeed & 0xFF, kParityMark, false),
         " Esc chr: ^], Port: 2, Speed: Unk , Parity: Mark, Echo: Rem, Type ^]? for Help "},
        {params(0x1D, 1, 14, kParitySpace, false),
         " Esc chr: ^], Port: 1, Speed: 19.2, Parity: Spc , Echo: Rem, Type ^]? for Help "},
        {params(0x1D, 1, 15, kParityNone, false),
         " Esc chr: ^], Port: 1, Speed: 38.4, Parity: None, Echo: Rem, Type ^]? for Help "},
    };
    for (const auto& c : cases) {
        std::string line = buildModeLine(c.params);
        EXPECT_EQ(line, c.line);
        // Shorter values are padded, as in " ~" or "Odd ", so the length holds whatever the fields
        // contain.
        EXPECT_EQ(line.size(), 79u);
    }
    // Every speed of the table has a text of four characters; past it, "Unk ".
    const char* speeds[] = {"45.5", "  50", "  75", " 110", " 135", " 150", " 300", " 600",
                            "1200", "1800", "2000", "2400", "4800", "9600", "19.2", "38.4"};
    // The speed starts at offset 30, after " Esc chr: ^], Port: 1, Speed: "; index 8 gives "1200".
    for (uint8_t i = 0; i < 16; ++i)
        EXPECT_EQ(buildModeLine(params(0x1D, 1, i, kParityNone, false)).substr(30, 4), speeds[i]);
}

TEST(ModeLine, WrittenInReverseOnTheTwentyFifthLine) {
    std::string out;
    consoleCaptureForTest(&out);
    TerminalParams p = params(0x1D, 1, 13, kParityNone, true);
    showModeLine(p);
    // Ends the capture while out still exists.
    consoleCaptureForTest(nullptr);
    // ESC Y takes row and column with 32 added: '8' is 56, so row 24 counted from 0, and the blank
    // is column 0.
    EXPECT_EQ(out, "\033j\033x1\033Y8 \033p" + buildModeLine(p) + "\033q\033k\033y1");
}

}  // namespace
