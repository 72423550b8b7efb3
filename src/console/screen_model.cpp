/*
 * Drives an 80-column screen model from a byte stream. The parser looks each byte up in one of two
 * tables, chosen by its state, and the resulting action calls one framebuffer operation or waits
 * for an argument byte. The framebuffer changes cells, cursor and modes, and marks the damage
 * record so that a drawer knows there is something to show. Scrolling goes through one private
 * method, which saves departing lines in the history ring, rotates the row index and records the
 * scroll, in that order. Parser state lives between calls, so a sequence may be split over several
 * feeds.
 */
#include "console/screen_model.h"

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------------------------------
// ScreenRows

void ScreenRows::reset() {
    for (int r = 0; r < kModelRows; ++r) {
        order_[r] = static_cast<uint8_t>(r);
        std::fill_n(cells_[r], kScreenColumns, Cell{});
    }
}

// Rotates row indices instead of moving cells. The range ends before entry 24, so the 25th line
// keeps its place. With top 0 and count 1 the order 0,1,..,23 becomes 1,..,23,0: row 23 now uses
// the cells of the old row 0, which must then be blanked.
void ScreenRows::scroll(int top, int count) {
    const int height = kScreenRows - top;
    const int n = std::min(std::abs(count), height);
    if (n == 0) return;
    uint8_t* first = order_ + top;
    uint8_t* end = order_ + kScreenRows;
    if (count > 0) {
        std::rotate(first, first + n, end);
        for (int r = kScreenRows - n; r < kScreenRows; ++r)
            std::fill_n((*this)[r], kScreenColumns, Cell{});
    } else {
        // Downward, the last n indices come to the front: with top 5 and count -1, old row 23
        // supplies the cells of row 5, and old rows 5..22 become 6..23.
        std::rotate(first, end - n, end);
        for (int r = top; r < top + n; ++r) std::fill_n((*this)[r], kScreenColumns, Cell{});
    }
}

// ---------------------------------------------------------------------------------------
// Framebuffer

void Framebuffer::reset() {
    cells_.reset();
    row_ = column_ = 0;
    savedRow_ = savedColumn_ = 0;
    modes_ = 0;
    wrap_ = true;
    reverse_ = graphics_ = insert_ = false;
    keyboardEnabled_ = true;
    dropScreenScrolls();
    touch();
}

void Framebuffer::dropScreenScrolls() {
    // Everything is blank now: moving lines around on the screen need not be replayed.
    Damage& d = damage_;
    // Compacts in place: kept can't overtake i, so no entry is overwritten before it has been
    // looked at, and the history scrolls stay in order.
    int kept = 0;
    for (int i = 0; i < d.scrollCount; ++i)
        if (d.scrolls[i].history) d.scrolls[kept++] = d.scrolls[i];
    d.scrollCount = kept;
    d.scrollsLost = false;  // what is recorded from now on stands on a blank screen
}

// Blanks columns from..to-1 and leaves the cursor alone. Blank cells carry no attributes, even
// while reverse video is on.
void Framebuffer::blankRow(int row, int from, int to) {
    for (int c = from; c < to; ++c) cells_[row][c] = Cell{};
    touch();
}

// Does no range check, so callers must pass a valid row and column. It marks the screen changed
// even when the position stays the same, and some callers rely on that.
void Framebuffer::moveCursor(int row, int column) {
    row_ = row;
    column_ = column;
    touch();
}

// Scrolls rows top..23 and records it. A request for history holds just for an upward scroll of
// the whole screen; otherwise it is dropped and the lines that leave are not saved.
void Framebuffer::scroll(int top, int count, bool history) {
    int height = kScreenRows - top;
    if (count > height) count = height;
    if (count < -height) count = -height;
    if (count == 0) return;
    history = history && top == 0 && count > 0;
    // Taken before the counter advances, so it is the number of the first line leaving in this
    // call.
    const uint32_t firstLine = historyTotal_;
    if (history) {
        for (int r = 0; r < count; ++r)
            std::memcpy(history_[historyTotal_++ % kHistoryRows], cells_[r], ScreenRows::kRowBytes);
    }
    cells_.scroll(top, count);
    touch();
    // Record it for the drawer; runs of the same scroll fold into one. A run of history
    // scrolls has no limit of 24 lines: the drawer passes each line through the top.
    Damage& d = damage_;
    // Once scrolls are lost, recording stops until the damage is cleared or the screen blanked.
    // The cells have moved and history lines have been counted by this point all the same.
    if (d.scrollsLost) return;
    if (d.scrollCount > 0) {
        ScrollOp& last = d.scrolls[d.scrollCount - 1];
        int sum = last.count + count;
        // History runs must also be consecutive: lines that left while scrolls were being lost
        // make a gap in the numbers, and folding across it would give the run wrong lines. The sum
        // must fit the 16-bit count. Thirty line feeds at the bottom become one entry with count
        // 30.
        bool fits = history ? sum <= INT16_MAX && last.firstLine + last.count == firstLine
                            : sum <= height && sum >= -height;
        // Opposite directions don't fold: one line down and one up add up to 0, yet the line
        // pushed out at the bottom is gone and a blank one has come in.
        if (last.top == top && last.history == history && (last.count > 0) == (count > 0) && fits) {
            last.count = static_cast<int16_t>(sum);
            return;
        }
    }
    // The 33rd entry that can't be folded doesn't fit; the drawer learns from the flag that the
    // list is incomplete.
    if (d.scrollCount == Damage::kMaxScrolls) {
        d.scrollsLost = true;
        return;
    }
    d.scrolls[d.scrollCount++] =
        ScrollOp{static_cast<int8_t>(top), history, static_cast<int16_t>(count), firstLine};
}

void Framebuffer::print(uint8_t ch) {
    Cell c{ch, 0};
    if (reverse_) c.attr |= kAttrReverse;
    if (graphics_ && ch >= 94 && ch <= 126) c.attr |= kAttrGraphics;
    Cell* line = cells_[row_];
    // Moves the rest of the line one place right; the character in column 79 falls off. In column
    // 79 itself the size is 0 and nothing moves.
    if (insert_)
        std::memmove(line + column_ + 1, line + column_,
                     sizeof(Cell) * (kScreenColumns - 1 - column_));
    line[column_] = c;
    touch();
    if (column_ < kScreenColumns - 1) {
        ++column_;
    } else if (wrap_ && row_ != kStatusRow) {
        // The last column: the cursor goes to the next line at once, scrolling at the
        // bottom, as the terminal does (a wrap that waits for the next character would
        // put a program that moves relatively after it one line off).
        column_ = 0;
        if (row_ == kScreenRows - 1)
            scroll(0, 1, true);
        else
            ++row_;
    }
}

// With mode 8 on, the line advances as under a line feed. On the 25th line neither branch applies,
// so the cursor just returns to column 0.
void Framebuffer::carriageReturn() {
    moveCursor(row_, 0);
    if (mode(kModeAutoLineFeed)) {
        if (row_ == kScreenRows - 1)
            scroll(0, 1, true);
        else if (row_ < kScreenRows - 1)
            ++row_;
    }
}

// Keeps the column unless mode 9 is on. From row 23 the screen scrolls into history and the cursor
// stays on row 23; on the 25th line the row doesn't change.
void Framebuffer::lineFeed() {
    int column = mode(kModeAutoCarriageReturn) ? 0 : column_;
    moveCursor(row_, column);
    if (row_ == kScreenRows - 1)
        scroll(0, 1, true);
    else if (row_ < kScreenRows - 1)
        ++row_;
}

void Framebuffer::backspace() { moveCursor(row_, column_ > 0 ? column_ - 1 : 0); }

// Stops lie at multiples of 8: column 3 goes to 8, and 8 to 16. From 72 on, the next stop would be
// 80, so the cursor goes to 79.
void Framebuffer::tab() { moveCursor(row_, std::min(kScreenColumns - 1, (column_ / 8 + 1) * 8)); }

// Stops at row 0 without scrolling, and can't leave the 25th line.
void Framebuffer::cursorUp() {
    moveCursor(row_ > 0 && row_ < kStatusRow ? row_ - 1 : row_, column_);
}

void Framebuffer::cursorDown() { moveCursor(row_ < kScreenRows - 1 ? row_ + 1 : row_, column_); }

void Framebuffer::cursorRight() {
    moveCursor(row_, column_ < kScreenColumns - 1 ? column_ + 1 : column_);
}

void Framebuffer::cursorLeft() { moveCursor(row_, column_ > 0 ? column_ - 1 : 0); }

void Framebuffer::cursorHome() { moveCursor(0, 0); }

void Framebuffer::reverseIndex() {
    // Stays in place; the call marks the change, which the plain row decrement below would not.
    moveCursor(row_, column_);
    if (row_ == 0)
        scroll(0, -1);
    else if (row_ < kStatusRow)
        --row_;
}

// A refused row cancels the whole move, column included. A negative column, from an argument byte
// below 32, becomes 0.
void Framebuffer::moveTo(int row, int column) {
    if (row < 0 || row > kStatusRow) return;
    if (row == kStatusRow && !mode(kModeStatusLine)) return;
    moveCursor(row, std::clamp(column, 0, kScreenColumns - 1));
}

void Framebuffer::saveCursor() {
    savedRow_ = row_;
    savedColumn_ = column_;
}

// Goes back without the checks of moveTo, so a position saved on the 25th line is restored
// whatever mode 1 says. After a reset with nothing saved, it goes home.
void Framebuffer::restoreCursor() { moveCursor(savedRow_, savedColumn_); }

// Leaves the 25th line's cells alone, but takes the cursor home even from there.
void Framebuffer::clearScreen() {
    for (int r = 0; r < kScreenRows; ++r) blankRow(r);
    dropScreenScrolls();
    moveCursor(0, 0);
}

// From the 25th line the loop has no rows to visit, so just the rest of that line is blanked.
void Framebuffer::eraseToEndOfScreen() {
    blankRow(row_, column_);
    for (int r = row_ + 1; r < kScreenRows; ++r) blankRow(r);
}

// Includes the cell under the cursor, hence column + 1. On the 25th line the rows above are
// spared.
void Framebuffer::eraseFromStartOfScreen() {
    if (row_ < kStatusRow)
        for (int r = 0; r < row_; ++r) blankRow(r);
    blankRow(row_, 0, column_ + 1);
}

void Framebuffer::eraseToEndOfLine() { blankRow(row_, column_); }

void Framebuffer::eraseFromStartOfLine() { blankRow(row_, 0, column_ + 1); }

void Framebuffer::eraseLine() { blankRow(row_); }

// Pushes the cursor's line and those below it down; row 23 is lost. The 25th line can't scroll, so
// it is blanked instead.
void Framebuffer::insertLine() {
    if (row_ == kStatusRow)
        blankRow(row_);
    else
        scroll(row_, -1);
    moveCursor(row_, 0);
}

// Even on row 0 this is not a history scroll: the deleted line is discarded, not saved.
void Framebuffer::deleteLine() {
    if (row_ == kStatusRow)
        blankRow(row_);
    else
        scroll(row_, 1);
    moveCursor(row_, 0);
}

void Framebuffer::deleteCharacter() {
    Cell* line = cells_[row_];
    std::memmove(line + column_, line + column_ + 1, sizeof(Cell) * (kScreenColumns - 1 - column_));
    line[kScreenColumns - 1] = Cell{};
    moveCursor(row_, column_);
}

// Mode n is bit n, so bit 0 stays unused: mode 1 gives the value 2. Numbers outside 1..9, as from
// a stray argument byte, are ignored.
void Framebuffer::setMode(int mode, bool on) {
    if (mode < 1 || mode > 9) return;
    if (on)
        modes_ |= static_cast<uint16_t>(1u << mode);
    else
        modes_ &= static_cast<uint16_t>(~(1u << mode));
    touch();
}

// Writes up to the end of the line in one pass, then wraps as print() does. It doesn't shift
// cells, so the parser avoids it in insert mode. From column 78, five characters fill 78 and 79,
// then 0..2 of the next line, leaving the cursor in column 3.
void Framebuffer::printRun(const uint8_t* text, int n) {
    const uint8_t attr = reverse_ ? kAttrReverse : 0;
    const bool graphics = graphics_;
    touch();
    while (n > 0) {
        // Fetched anew for each line, since a wrap changes the row or the cells behind it.
        Cell* line = cells_[row_];
        const int room = kScreenColumns - column_;
        const int k = std::min(n, room);
        Cell* to = line + column_;
        if (graphics) {
            for (int i = 0; i < k; ++i) {
                const uint8_t c = text[i] & 0x7F;
                to[i] = Cell{c, static_cast<uint8_t>(c >= 94 ? attr | kAttrGraphics : attr)};
            }
        } else {
            for (int i = 0; i < k; ++i) to[i] = Cell{static_cast<uint8_t>(text[i] & 0x7F), attr};
        }
        text += k;
        n -= k;
        // The run ended before the edge. A run that exactly fills the line goes on below instead,
        // so that it wraps at once.
        if (k < room) {
            column_ += k;
            return;
        }
        if (!wrap_ || row_ == kStatusRow) {
            // The cursor stays in the last column; the rest of the run overwrites it.
            column_ = kScreenColumns - 1;
            // Each remaining character would land in column 79 in turn, so writing the last one is
            // enough: "ABCDE" from column 78 leaves A and E.
            if (n > 0) print(text[n - 1] & 0x7F);
            return;
        }
        column_ = 0;
        if (row_ == kScreenRows - 1)
            scroll(0, 1, true);
        else
            ++row_;
    }
}

std::string Framebuffer::rowText(int row) const {
    std::string s(kScreenColumns, ' ');
    for (int c = 0; c < kScreenColumns; ++c) s[c] = static_cast<char>(cells_[row][c].ch);
    return s;
}

// Records no scroll, so a drawer learns of the new content through the changed flag alone.
void Framebuffer::setRow(int row, const Cell* cells) {
    std::memcpy(cells_[row], cells, ScreenRows::kRowBytes);
    touch();
}

void Framebuffer::placeCursor(int row, int column) {
    moveCursor(std::clamp(row, 0, kStatusRow), std::clamp(column, 0, kScreenColumns - 1));
}

// ---------------------------------------------------------------------------------------
// Parser

namespace {

enum class Act : uint8_t {
    // Must stay first: the tables start out zero-filled, and zero has to mean that a byte does
    // nothing.
    kIgnore,
    kPrint,
    kBell,
    kBackspace,
    kTab,
    kLineFeed,
    kCarriageReturn,
    kEscape,
    // After ESC.
    kCursorUp,
    kCursorDown,
    kCursorRight,
    kCursorLeft,
    kHome,
    kReverseIndex,
    kAddress,
    kSaveCursor,
    kRestoreCursor,
    kReport,
    kClearScreen,
    kEraseToEndOfScreen,
    kEraseFromStartOfScreen,
    kEraseToEndOfLine,
    kEraseFromStartOfLine,
    kEraseLine,
    kInsertLine,
    kDeleteLine,
    kDeleteCharacter,
    kInsertOn,
    kInsertOff,
    kReverseOn,
    kReverseOff,
    kGraphicsOn,
    kGraphicsOff,
    kSetModeArgument,
    kResetModeArgument,
    kWrapOn,
    kWrapOff,
    kReset,
    kKeypadShifted,
    kKeypadUnshifted,
    kAlternateKeypadOn,
    kAlternateKeypadOff,
    kKeyboardOn,
    kKeyboardOff,
    kHoldOn,
    kHoldOff,
    kIdentify,
};

struct Entry {
    char key;
    Act act;
};

// The characters that may follow ESC and what each does. ESC < (enter ANSI mode) is
// not listed: the model stays a Heath-19 and ignores it like any unknown sequence.
constexpr Entry kEscapeEntries[] = {
    {'A', Act::kCursorUp},
    {'B', Act::kCursorDown},
    {'C', Act::kCursorRight},
    {'D', Act::kCursorLeft},
    {'H', Act::kHome},
    {'I', Act::kReverseIndex},
    {'Y', Act::kAddress},
    {'j', Act::kSaveCursor},
    {'k', Act::kRestoreCursor},
    {'n', Act::kReport},
    {'E', Act::kClearScreen},
    {'J', Act::kEraseToEndOfScreen},
    {'b', Act::kEraseFromStartOfScreen},
    {'K', Act::kEraseToEndOfLine},
    {'o', Act::kEraseFromStartOfLine},
    {'l', Act::kEraseLine},
    {'L', Act::kInsertLine},
    {'M', Act::kDeleteLine},
    {'N', Act::kDeleteCharacter},
    {'@', Act::kInsertOn},
    {'O', Act::kInsertOff},
    {'p', Act::kReverseOn},
    {'q', Act::kReverseOff},
    {'F', Act::kGraphicsOn},
    {'G', Act::kGraphicsOff},
    {'x', Act::kSetModeArgument},
    {'y', Act::kResetModeArgument},
    {'v', Act::kWrapOn},
    {'w', Act::kWrapOff},
    {'z', Act::kReset},
    {'t', Act::kKeypadShifted},
    {'u', Act::kKeypadUnshifted},
    {'=', Act::kAlternateKeypadOn},
    {'>', Act::kAlternateKeypadOff},
    {'{', Act::kKeyboardOn},
    {'}', Act::kKeyboardOff},
    {'[', Act::kHoldOn},
    {'\\', Act::kHoldOff},
    {'Z', Act::kIdentify},
};

// Control characters that act; every other one, and DEL, is ignored.
constexpr Entry kControlEntries[] = {
    {7, Act::kBell},      {8, Act::kBackspace},       {9, Act::kTab},
    {10, Act::kLineFeed}, {13, Act::kCarriageReturn}, {27, Act::kEscape},
};

// Built at compile time, with 128 entries so that a byte masked to 7 bits is a valid index.
constexpr std::array<Act, 128> groundTable() {
    std::array<Act, 128> t{};
    for (int c = 32; c < 127; ++c) t[c] = Act::kPrint;
    for (const Entry& e : kControlEntries) t[static_cast<uint8_t>(e.key)] = e.act;
    return t;
}

constexpr std::array<Act, 128> escapeTable() {
    std::array<Act, 128> t{};
    for (const Entry& e : kEscapeEntries) t[static_cast<uint8_t>(e.key)] = e.act;
    return t;
}

constexpr std::array<Act, 128> kGround = groundTable();
constexpr std::array<Act, 128> kEscapeTable = escapeTable();

}  // namespace

void H19Parser::feed(const uint8_t* bytes, size_t count, Framebuffer& s) {
    size_t i = 0;
    while (i < count) {
        // Checked on each round, because a sequence within the same buffer can switch insert mode
        // on or off. In insert mode each character goes through print(), which shifts the line.
        if (state_ == State::kGround && !s.insertMode()) {
            // Runs of printable characters go to the framebuffer in one piece.
            size_t end = i;
            while (end < count && kGround[bytes[end] & 0x7F] == Act::kPrint) ++end;
            if (end > i) {
                s.printRun(bytes + i, static_cast<int>(end - i));
                i = end;
                continue;
            }
        }
        feed(bytes[i++], s);
    }
}

void H19Parser::feed(uint8_t byte, Framebuffer& s) {
    byte &= 0x7F;
    Act act;
    switch (state_) {
        case State::kGround:
            act = kGround[byte];
            break;
        case State::kEscape:
            // Back to ground before acting; actions that need an argument set their own state
            // afterwards. An unlisted byte after ESC is swallowed, control characters included:
            // ESC followed by a line feed does nothing.
            state_ = State::kGround;
            act = kEscapeTable[byte];
            break;
        case State::kRow:
            // Taken as an argument whatever it is, even an ESC. The offset of 32 comes off when
            // the column has arrived.
            row_ = byte;
            state_ = State::kColumn;
            return;
        case State::kColumn:
            state_ = State::kGround;
            // ESC Y # * has bytes 35 and 42, so the cursor goes to row 3, column 10.
            s.moveTo(row_ - 32, byte - 32);
            return;
        case State::kSetMode:
        case State::kResetMode:
            // Must read the state before the next line resets it, as the state tells set from
            // reset. The digit '9' gives mode 9.
            s.setMode(byte - '0', state_ == State::kSetMode);
            state_ = State::kGround;
            return;
        default:
            state_ = State::kGround;
            return;
    }
    switch (act) {
        case Act::kIgnore:
            break;
        case Act::kPrint:
            s.print(byte);
            break;
        case Act::kBell:
            s.bell();
            break;
        case Act::kBackspace:
            s.backspace();
            break;
        case Act::kTab:
            s.tab();
            break;
        case Act::kLineFeed:
            s.lineFeed();
            break;
        case Act::kCarriageReturn:
            s.carriageReturn();
            break;
        case Act::kEscape:
            state_ = State::kEscape;
            break;
        case Act::kCursorUp:
            s.cursorUp();
            break;
        case Act::kCursorDown:
            s.cursorDown();
            break;
        case Act::kCursorRight:
            s.cursorRight();
            break;
        case Act::kCursorLeft:
            s.cursorLeft();
            break;
        case Act::kHome:
            s.cursorHome();
            break;
        case Act::kReverseIndex:
            s.reverseIndex();
            break;
        case Act::kAddress:
            state_ = State::kRow;
            break;
        case Act::kSaveCursor:
            s.saveCursor();
            break;
        case Act::kRestoreCursor:
            s.restoreCursor();
            break;
        case Act::kReport:
            // Without an answer function the request is dropped. The report uses the offsets of
            // ESC Y: row 3, column 10 is sent as # and *.
            if (answer_) {
                const char report[4] = {27, 'Y', static_cast<char>(s.row() + 32),
                                        static_cast<char>(s.column() + 32)};
                answer_(report, 4);
            }
            break;
        case Act::kClearScreen:
            s.clearScreen();
            break;
        case Act::kEraseToEndOfScreen:
            s.eraseToEndOfScreen();
            break;
        case Act::kEraseFromStartOfScreen:
            s.eraseFromStartOfScreen();
            break;
        case Act::kEraseToEndOfLine:
            s.eraseToEndOfLine();
            break;
        case Act::kEraseFromStartOfLine:
            s.eraseFromStartOfLine();
            break;
        case Act::kEraseLine:
            s.eraseLine();
            break;
        case Act::kInsertLine:
            s.insertLine();
            break;
        case Act::kDeleteLine:
            s.deleteLine();
            break;
        case Act::kDeleteCharacter:
            s.deleteCharacter();
            break;
        case Act::kInsertOn:
            s.setInsert(true);
            break;
        case Act::kInsertOff:
            s.setInsert(false);
            break;
        case Act::kReverseOn:
            s.setReverse(true);
            break;
        case Act::kReverseOff:
            s.setReverse(false);
            break;
        case Act::kGraphicsOn:
            s.setGraphics(true);
            break;
        case Act::kGraphicsOff:
            s.setGraphics(false);
            break;
        case Act::kSetModeArgument:
            state_ = State::kSetMode;
            break;
        case Act::kResetModeArgument:
            state_ = State::kResetMode;
            break;
        case Act::kWrapOn:
            s.setWrap(true);
            break;
        case Act::kWrapOff:
            s.setWrap(false);
            break;
        case Act::kReset:
            s.reset();
            break;
        case Act::kKeypadShifted:
            s.setMode(kModeKeypadShifted, true);
            break;
        case Act::kKeypadUnshifted:
            s.setMode(kModeKeypadShifted, false);
            break;
        case Act::kAlternateKeypadOn:
            s.setMode(kModeAlternateKeypad, true);
            break;
        case Act::kAlternateKeypadOff:
            s.setMode(kModeAlternateKeypad, false);
            break;
        case Act::kKeyboardOn:
            s.setKeyboardEnabled(true);
            break;
        case Act::kKeyboardOff:
            s.setKeyboardEnabled(false);
            break;
        // Just sets the mode bit; scrolling in the framebuffer doesn't consult it.
        case Act::kHoldOn:
            s.setMode(kModeHoldScreen, true);
            break;
        case Act::kHoldOff:
            s.setMode(kModeHoldScreen, false);
            break;
        case Act::kIdentify:
            if (answer_) answer_("\033/K", 3);
            break;
    }
}
