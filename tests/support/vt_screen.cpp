/*
 * Keeps a grid of character cells up to date from a stream of bytes and records what it does not
 * accept as errors. feed is a state machine whose state outlives the call, so a sequence may be
 * split between two calls. It hands finished glyphs to put and finished CSI sequences to csi,
 * which change the grid, the cursor and the public fields that tests read. They share
 * wrapPending_: a glyph in the last column leaves the cursor there and puts off the wrap until the
 * next glyph. writePlain calls put and lineFeed directly, without the parser.
 */
#include "support/vt_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
std::string shown(std::string_view s) {
    std::string out;
    // Unsigned, so that a byte such as 0xC3 prints as \xc3 and not as a sign-extended negative
    // number.
    for (unsigned char c : s) {
        if (c == 27)
            out += "\\e";
        else if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// An omitted parameter becomes -1, distinct from a typed 0: "5;" gives {5, -1} and ";3" gives {-1,
// 3}, while an empty string gives no entries. The caller must already have ruled out anything but
// digits and semicolons.
std::vector<int> numbers(const std::string& params) {
    std::vector<int> v;
    if (params.empty()) return v;
    int n = 0;
    bool any = false;
    for (char c : params) {
        if (c == ';') {
            v.push_back(any ? n : -1);
            n = 0;
            any = false;
        } else {
            n = n * 10 + (c - '0');
            any = true;
        }
    }
    // The last parameter has no semicolon after it to store it.
    v.push_back(any ? n : -1);
    return v;
}
}  // namespace

// regionBottom uses the parameter because it is declared, and so initialised, before rows_.
VtScreen::VtScreen(int rows, int columns)
    : regionBottom(rows - 1),
      rows_(rows),
      columns_(columns),
      cells_(static_cast<size_t>(rows * columns)) {}

std::string VtScreen::rowText(int row) const {
    std::string s;
    for (int c = 0; c < columns_; ++c) s += cell(row, c).glyph;
    return s;
}

// `to` is exclusive, so equal bounds change nothing.
void VtScreen::blank(int row, int from, int to) {
    for (int c = from; c < to; ++c) cell(row, c) = Cell{" ", reverse};
}

// `bottom` is inclusive. Copying from the top down reads each row before it is overwritten: rows
// A, B, C become B, C, blank.
void VtScreen::scrollUp(int top, int bottom, int count) {
    for (int i = 0; i < count; ++i) {
        for (int r = top; r < bottom; ++r)
            for (int c = 0; c < columns_; ++c) cell(r, c) = cell(r + 1, c);
        blank(bottom, 0, columns_);
    }
}

// Runs from the bottom up for the same reason; the other direction would spread the top row over
// the whole range.
void VtScreen::scrollDown(int top, int bottom, int count) {
    for (int i = 0; i < count; ++i) {
        for (int r = bottom; r > top; --r)
            for (int c = 0; c < columns_; ++c) cell(r, c) = cell(r - 1, c);
        blank(top, 0, columns_);
    }
}

// Keeps the column, as only a carriage return resets it. On the region's last row the region
// scrolls; elsewhere the cursor moves down, and on the last screen row below a region it stays
// put.
void VtScreen::lineFeed() {
    wrapPending_ = false;
    if (cursorRow == regionBottom) {
        // Saved before scrollUp overwrites row 0.
        if (regionTop == 0 && regionBottom == rows_ - 1) history.push_back(rowText(0));
        scrollUp(regionTop, regionBottom, 1);
    } else if (cursorRow < rows_ - 1)
        ++cursorRow;
}

void VtScreen::put(const std::string& glyph) {
    // With 80 columns, the 80th glyph lands in column 79 and only the 81st moves to the next row,
    // so filling the bottom right cell does not scroll the screen. With autowrap off, further
    // glyphs overwrite the last column.
    if (wrapPending_ && autowrap) {
        cursorColumn = 0;
        lineFeed();
    }
    wrapPending_ = false;
    cell(cursorRow, cursorColumn) = Cell{glyph, reverse};
    if (cursorColumn < columns_ - 1)
        ++cursorColumn;
    else if (autowrap)
        wrapPending_ = true;
}

void VtScreen::writePlain(std::string_view text) {
    // The renderer's region and wrap mode are put aside and restored below, so this text wraps and
    // scrolls the whole screen into history. The cursor stays where the text left it.
    int top = regionTop, bottom = regionBottom;
    regionTop = 0;
    regionBottom = rows_ - 1;
    bool wrap = autowrap;
    autowrap = true;
    for (char ch : text) {
        if (ch == '\r')
            cursorColumn = 0, wrapPending_ = false;
        else if (ch == '\n')
            lineFeed();
        else
            put(std::string(1, ch));
    }
    autowrap = wrap;
    regionTop = top;
    regionBottom = bottom;
}

void VtScreen::csi(const std::string& params, char final) {
    auto bad = [&] { errors.push_back("\\e[" + params + final); };
    if (!params.empty() && params[0] == '?') {
        std::string p = params.substr(1);
        if (p == "25" && final == 'h')
            cursorVisible = true;
        else if (p == "25" && final == 'l')
            cursorVisible = false;
        else if (p == "7" && final == 'h')
            autowrap = true;
        else if (p == "7" && final == 'l')
            autowrap = false;
        else
            bad();
        // Returns before wrapPending_ is reset, so showing or hiding the cursor does not cancel a
        // wrap that is due.
        return;
    }
    // The parser collects the intermediate space together with the parameters, so "\e[2 q" arrives
    // here as "2 " and 'q'.
    if (final == 'q' && !params.empty() && params.back() == ' ') {
        // The cursor's shape: 0 the terminal's own, 2 a steady block.
        const std::string style = params.substr(0, params.size() - 1);
        if (style == "0" || style == "2")
            cursorStyle = std::stoi(style);
        else
            bad();
        return;
    }
    // Rejects leftover markers and intermediates, which numbers would otherwise turn into digits.
    for (char c : params)
        if (!(c == ';' || (c >= '0' && c <= '9'))) return bad();
    std::vector<int> n = numbers(params);
    // Omitted, empty and zero parameters all take the default: "\e[;5H" means row 1, column 5.
    auto arg = [&](size_t i, int def) { return i < n.size() && n[i] > 0 ? n[i] : def; };
    wrapPending_ = false;
    switch (final) {
        case 'H':
            if (n.size() > 2) return bad();
            // Positions count from 1 on the wire and from 0 here. Too large a value stops at the
            // edge: row 99 of 25 becomes index 24.
            cursorRow = std::min(arg(0, 1), rows_) - 1;
            cursorColumn = std::min(arg(1, 1), columns_) - 1;
            break;
        case 'r':
            if (n.empty()) {
                regionTop = 0;
                regionBottom = rows_ - 1;
            } else if (n.size() == 2 && arg(0, 1) < arg(1, rows_) && arg(1, rows_) <= rows_) {
                regionTop = arg(0, 1) - 1;
                regionBottom = arg(1, rows_) - 1;
            } else {
                return bad();
            }
            cursorRow = cursorColumn = 0;
            break;
        case 'K':
            if (params.empty() || params == "0")
                blank(cursorRow, cursorColumn, columns_);
            else if (params == "2")
                blank(cursorRow, 0, columns_);
            else
                bad();
            break;
        case 'J':
            if (params == "2") {
                for (int r = 0; r < rows_; ++r) blank(r, 0, columns_);
            } else if (params.empty() || params == "0") {
                blank(cursorRow, cursorColumn, columns_);
                for (int r = cursorRow + 1; r < rows_; ++r) blank(r, 0, columns_);
            } else {
                return bad();
            }
            break;
        case 'L':
        case 'M':
            if (n.size() > 1) return bad();
            if (cursorRow >= regionTop && cursorRow <= regionBottom) {
                // Limited to the rows from the cursor to the region's end: with the cursor at 20
                // and the bottom at 23, "\e[9M" deletes 4.
                int count = std::min(arg(0, 1), regionBottom - cursorRow + 1);
                if (final == 'L')
                    scrollDown(cursorRow, regionBottom, count);
                else
                    scrollUp(cursorRow, regionBottom, count);
            }
            // Applies outside the region too, where no row moves.
            cursorColumn = 0;
            break;
        case 'm':
            // The parameter string is matched whole, so a combination such as "0;7" is an error.
            if (params.empty() || params == "0")
                reverse = false;
            else if (params == "7")
                reverse = true;
            else
                bad();
            break;
        default:
            bad();
    }
}

void VtScreen::feed(std::string_view bytes) {
    for (unsigned char c : bytes) {
        switch (state_) {
            case State::kGround:
                if (c == 27) {
                    state_ = State::kEscape;
                } else if (c == '\r') {
                    cursorColumn = 0;
                    wrapPending_ = false;
                } else if (c == '\n') {
                    lineFeed();
                } else if (c == '\a') {
                    ++bells;
                } else if (c >= 32 && c < 127) {
                    // wrapPending_ and the cursor are left to put, which may first have to start a
                    // new row.
                    put(std::string(1, static_cast<char>(c)));
                } else if (c >= 0xC2 && c <= 0xF4) {
                    // 0xC0, 0xC1 and bytes above 0xF4 cannot begin a UTF-8 character and fall
                    // through to the error below.
                    sequence_.assign(1, static_cast<char>(c));
                    // Continuation bytes still to come: a character starting with 0xE2 needs 2.
                    utf8Left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
                    state_ = State::kUtf8;
                } else {
                    errors.push_back("byte " + shown(std::string(1, static_cast<char>(c))));
                }
                break;
            case State::kUtf8:
                if ((c & 0xC0) != 0x80) {
                    errors.push_back("broken UTF-8 " + shown(sequence_));
                    state_ = State::kGround;
                    break;
                }
                sequence_ += static_cast<char>(c);
                if (--utf8Left_ == 0) {
                    // The whole character takes one cell, however many bytes it has.
                    put(sequence_);
                    state_ = State::kGround;
                }
                break;
            case State::kEscape:
                if (c == '[') {
                    // The buffer is shared with UTF-8 decoding and may still hold the last
                    // character.
                    sequence_.clear();
                    state_ = State::kCsi;
                } else if (c == 'D') {
                    lineFeed();
                    state_ = State::kGround;
                } else {
                    errors.push_back("\\e" + shown(std::string(1, static_cast<char>(c))));
                    state_ = State::kGround;
                }
                break;
            case State::kCsi:
                // Bytes from 0x40 to 0x7E end a sequence. Those from 0x20 to 0x3F are gathered
                // unchecked, and csi decides whether they are allowed.
                if (c >= 0x40 && c <= 0x7E) {
                    csi(sequence_, static_cast<char>(c));
                    state_ = State::kGround;
                } else if (c >= 0x20 && c < 0x40) {
                    sequence_ += static_cast<char>(c);
                } else {
                    errors.push_back("control inside CSI " +
                                     shown(sequence_ + static_cast<char>(c)));
                    // The sequence is abandoned, so what follows is read as ordinary text.
                    state_ = State::kGround;
                }
                break;
        }
    }
}
