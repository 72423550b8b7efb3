// Draws the Heath-19 framebuffer on the host terminal with ordinary ANSI/VT sequences.
// This is the one writer of escape sequences to the host: nothing the screen model
// received reaches the host as it came, only the cells and the cursor are drawn.
//
// Layout: rows 0..23 of the model on the host's top rows, the 25th line on the host's
// bottom row; a taller host leaves the rows between blank. A host shorter than 25 rows
// shows the bottom rows of the 24 (where the cursor usually is); a narrower one shows
// the left columns.
//
// Scrolling: while the 25th line shows something, the 24 lines are the host's
// scrolling region, so that the 25th line stays put. While it is blank there is no
// scrolling region: the whole host screen scrolls, and the lines that leave its top
// reach the host terminal's own history (scrollback) as under any other program.
//
// Drawing is incremental: the renderer keeps a copy of what the host shows, replays the
// scrolls the framebuffer recorded (line feeds for the whole screen moving up, the
// host's own line insert and delete for the rest), then draws only the cells that
// still differ.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/screen_model.h"

/// Where rendered bytes go.
class ByteSink {
  public:
    virtual void put(const char* data, size_t count) = 0;
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(char c) { put(&c, 1); }

  protected:
    ~ByteSink() = default;
};

class AnsiRenderer {
  public:
    AnsiRenderer();

    /// The host terminal's size; the next render redraws everything.
    void setGeometry(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    /// Line-drawing symbols as UTF-8 (else as ASCII look-alikes).
    void setUtf8(bool on) { utf8_ = on; }
    /// The next render clears the host screen and draws everything.
    void invalidate() { full_ = true; }

    /// Brings the host in line with the framebuffer and clears the framebuffer's damage.
    void render(Framebuffer& screen, ByteSink& out);

    /// Hands the host terminal back for ordinary use (another program, the shell):
    /// whole-screen scrolling, attributes off, cursor shown, and the cursor on the line
    /// after the model's cursor line (`newLine`), or at the model's cursor.
    void leave(const Framebuffer& screen, ByteSink& out, bool newLine = true);

    /// Takes the host screen over again after another program has written on it, with
    /// the host cursor at (hostRow, hostColumn), from 0 (unknown: pass the bottom row).
    /// What that program wrote stays on the host; the model's 24 lines become blank
    /// and its cursor goes where the host cursor is.
    void adopt(Framebuffer& screen, int hostRow, int hostColumn, ByteSink& out);

    /// The host row that shows model row `row`, or -1 when it is not shown.
    int hostRowOf(int row) const;

    /// What a cell shows on the host: its character, or for a graphics cell the
    /// line-drawing symbol (UTF-8, or an ASCII look-alike).
    static std::string_view glyph(const Cell& cell, bool utf8);

    /// The sequence that hands the host terminal back when nothing is known any more
    /// (the way out of a fatal signal).
    static std::string_view resetText();

  private:
    void moveTo(int hostRow, int hostColumn, ByteSink& out);
    void setReverse(bool on, ByteSink& out);
    /// Draws `count` cells from the host cursor on, with their attributes.
    void putCells(const Cell* cells, int count, ByteSink& out);
    void replay(const ScrollOp& op, const Framebuffer& screen, bool lastScroll, ByteSink& out);
    void replayHistory(const ScrollOp& op, const Framebuffer& screen, bool lastScroll,
                       ByteSink& out);
    void drawRow(int row, const Cell* cells, ByteSink& out);
    /// Writes the cells on host row `hostRow`, which is blank.
    void writeFresh(int hostRow, const Cell* cells, ByteSink& out);
    /// True when the 24 lines should be the host's scrolling region: the 25th line
    /// shows something.
    bool wantsRegion(const Framebuffer& screen) const;
    void setRegion(bool on, ByteSink& out);
    void switchRegion(bool on, ByteSink& out);
    void shiftShadow(int top, int count);
    int regionBottom() const { return kScreenRows - 1 - offset_; }

    int rows_ = 25;
    int columns_ = 80;
    int offset_ = 0;  // model rows above this one are not shown
    bool utf8_ = true;
    bool full_ = true;
    bool cursorKnown_ = false;
    int hostRow_ = 0;
    int hostColumn_ = 0;
    bool hostReverse_ = false;
    bool region_ = false;       // the host's scrolling region is the 24 lines
    int cursorShown_ = -1;      // -1 unknown
    bool cursorBlock_ = false;  // the host's cursor is a block, not its own shape
    ScreenRows shadow_;         // what the host shows
};
