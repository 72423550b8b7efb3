// A small VT-style terminal for tests of the ansi console: it interprets exactly the
// sequences the console's renderer is allowed to send (cursor position, erase line and
// screen, insert and delete line, scrolling region, index, reverse video, cursor shown
// or hidden, its shape, autowrap) and records everything else as an error, so a test can check
// both what the host would show and that nothing else reaches it.
//
// Erased and inserted cells take the current attribute, as terminals with
// background-colour erase do, so a renderer that erases in reverse video is caught.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class VtScreen {
  public:
    VtScreen(int rows, int columns);

    void feed(std::string_view bytes);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    /// The glyphs of a row (UTF-8), all columns.
    std::string rowText(int row) const;
    bool reverseAt(int row, int column) const { return cell(row, column).reverse; }
    const std::string& glyphAt(int row, int column) const { return cell(row, column).glyph; }

    /// Puts text on the screen as a program writing to the terminal would (printable
    /// characters, CR and LF with scrolling of the whole screen), outside the checks.
    void writePlain(std::string_view text);

    int cursorRow = 0;
    int cursorColumn = 0;
    bool cursorVisible = true;
    int cursorStyle = 0;  ///< the cursor's shape (DECSCUSR): 0 the terminal's own, 2 a block
    bool autowrap = true;
    bool reverse = false;
    int regionTop = 0;
    int regionBottom = 0;  // set to rows - 1 by the constructor
    int bells = 0;
    /// The rows that line feeds scrolled off the top of the whole screen (with no
    /// scrolling region), oldest first: what a terminal keeps as its history.
    std::vector<std::string> history;
    /// Bytes and sequences the renderer should never have sent.
    std::vector<std::string> errors;

  private:
    struct Cell {
        std::string glyph = " ";
        bool reverse = false;
    };
    Cell& cell(int row, int column) { return cells_[static_cast<size_t>(row * columns_ + column)]; }
    const Cell& cell(int row, int column) const {
        return cells_[static_cast<size_t>(row * columns_ + column)];
    }
    void put(const std::string& glyph);
    void lineFeed();
    void scrollUp(int top, int bottom, int count);
    void scrollDown(int top, int bottom, int count);
    void blank(int row, int from, int to);
    void csi(const std::string& params, char final);

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
    bool wrapPending_ = false;
    // Parser.
    enum class State { kGround, kEscape, kCsi, kUtf8 } state_ = State::kGround;
    std::string sequence_;
    int utf8Left_ = 0;
};
