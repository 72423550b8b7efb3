// The Heath-19 screen model: a framebuffer of 24 lines of 80 columns plus the 25th line,
// and a table-driven parser that turns the bytes written to the console into changes of
// that framebuffer. The parser knows nothing of how the screen is shown; the framebuffer
// knows nothing of escape sequences. Whoever draws the screen (ansi_renderer.h) reads the
// cells and the damage record the framebuffer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenRows = 24;  ///< the lines that scroll, rows 0..23
constexpr int kStatusRow = 24;   ///< the 25th line
constexpr int kModelRows = 25;   ///< all rows of the model
constexpr int kScreenColumns = 80;

/// Cell attributes.
constexpr uint8_t kAttrReverse = 1;   ///< written while reverse video was on
constexpr uint8_t kAttrGraphics = 2;  ///< a line-drawing symbol (character 94..126)

/// One character cell: a 7-bit character and its attributes.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0;
    bool operator==(const Cell&) const = default;
    bool blank() const { return ch == ' ' && attr == 0; }
};

/// The 25 rows of a screen, of which rows 0..23 scroll by moving an index rather than
/// the cells themselves: a line feed at the bottom costs the same however full the
/// screen is.
class ScreenRows {
  public:
    static constexpr size_t kRowBytes = sizeof(Cell) * kScreenColumns;
    ScreenRows() { reset(); }
    Cell* operator[](int row) { return cells_[order_[row]]; }
    const Cell* operator[](int row) const { return cells_[order_[row]]; }
    /// Every row blank, in its own place.
    void reset();
    /// Rows top..23 move `count` places (towards row 0 when positive, at most the
    /// rows there are); the rows that come in at the other end are blank.
    void scroll(int top, int count);

  private:
    Cell cells_[kModelRows][kScreenColumns];
    uint8_t order_[kModelRows];  // where each row's cells are
};

/// The modes of ESC x n / ESC y n.
enum H19Mode : int {
    kModeStatusLine = 1,  ///< the 25th line is usable
    kModeNoKeyClick = 2,
    kModeHoldScreen = 3,
    kModeBlockCursor = 4,
    kModeCursorOff = 5,
    kModeKeypadShifted = 6,
    kModeAlternateKeypad = 7,
    kModeAutoLineFeed = 8,       ///< CR also does a line feed
    kModeAutoCarriageReturn = 9  ///< LF also does a carriage return
};

/// A scroll of rows top..23 by `count` lines: up (lines move towards row 0, blank
/// lines enter at row 23) when positive, down when negative. A `history` scroll is
/// the whole screen moving up under line feeds: its lines leave through the top, as
/// they would into a terminal's own history, and the framebuffer keeps them
/// (Framebuffer::historyRow); its count may exceed the 24 lines.
struct ScrollOp {
    int8_t top = 0;
    bool history = false;
    int16_t count = 0;
    uint32_t firstLine = 0;  ///< history scrolls: the number of the first line that left
};

/// What changed since the drawer last looked: scrolls, in order, so that a drawer can
/// move what the host already shows instead of drawing it again, and the bells rung.
struct Damage {
    static constexpr int kMaxScrolls = 32;
    ScrollOp scrolls[kMaxScrolls];
    int scrollCount = 0;
    bool scrollsLost = false;  ///< more scrolls happened than were recorded
    bool changed = false;      ///< anything at all changed (cells, cursor, modes)
    int bells = 0;
    /// The number (see Framebuffer::historyTotal) of the first line that left the top
    /// since the drawer last looked.
    uint32_t historyFirst = 0;
};

/// The screen proper: cells, cursor and modes, with the operations the parser calls.
/// Rows 0..23 scroll; row 24 (the 25th line) never does.
class Framebuffer {
  public:
    Framebuffer() { reset(); }

    /// The power-up state: screen and 25th line blank, cursor home, all modes off,
    /// wrap at end of line on.
    void reset();

    // Writing.
    void print(uint8_t ch);
    /// Prints `n` printable characters (bit 7 ignored) as print() would one by one;
    /// not in insert mode.
    void printRun(const uint8_t* text, int n);
    void bell() { ++damage_.bells; }

    // Cursor movement.
    void carriageReturn();
    void lineFeed();
    void backspace();
    void tab();
    void cursorUp();
    void cursorDown();
    void cursorRight();
    void cursorLeft();
    void cursorHome();
    void reverseIndex();
    /// ESC Y: row and column from 0. A row out of range, or row 24 while the 25th line
    /// is not enabled, leaves the cursor where it is; a column past the end goes to
    /// the last column.
    void moveTo(int row, int column);
    void saveCursor();
    void restoreCursor();

    // Erasing and editing.
    void clearScreen();  ///< rows 0..23, cursor home
    void eraseToEndOfScreen();
    void eraseFromStartOfScreen();
    void eraseToEndOfLine();
    void eraseFromStartOfLine();
    void eraseLine();
    void insertLine();
    void deleteLine();
    void deleteCharacter();

    // Modes.
    void setMode(int mode, bool on);
    bool mode(int mode) const { return mode >= 1 && mode <= 9 && (modes_ >> mode & 1); }
    void setWrap(bool on) {
        wrap_ = on;
        touch();
    }
    void setReverse(bool on) { reverse_ = on; }
    void setGraphics(bool on) { graphics_ = on; }
    void setInsert(bool on) { insert_ = on; }
    void setKeyboardEnabled(bool on) { keyboardEnabled_ = on; }
    bool wrap() const { return wrap_; }
    bool reverse() const { return reverse_; }
    bool graphics() const { return graphics_; }
    bool insertMode() const { return insert_; }
    bool keyboardEnabled() const { return keyboardEnabled_; }

    // Reading.
    const Cell& cell(int row, int column) const { return cells_[row][column]; }
    const Cell* rowCells(int row) const { return cells_[row]; }
    int row() const { return row_; }
    int column() const { return column_; }
    /// The characters of a row, 80 of them (graphics cells show their character).
    std::string rowText(int row) const;

    /// Puts a whole row in place, without damage bookkeeping beyond "changed" (used to
    /// take over a screen that someone else has drawn).
    void setRow(int row, const Cell* cells);
    /// Puts the cursor anywhere in rows 0..24, whatever the 25th line mode.
    void placeCursor(int row, int column);

    Damage& damage() { return damage_; }
    const Damage& damage() const { return damage_; }
    void clearDamage() {
        damage_ = Damage{};
        damage_.historyFirst = historyTotal_;
    }

    /// How many lines the framebuffer keeps after they left the top of the screen.
    static constexpr int kHistoryRows = 256;
    /// The number of lines that have left the top through history scrolls, ever; the
    /// lines are numbered from 0 in that order.
    uint32_t historyTotal() const { return historyTotal_; }
    /// Line `number` as it left the screen, or nullptr when it is no longer kept.
    const Cell* historyRow(uint32_t number) const {
        if (number >= historyTotal_ || historyTotal_ - number > kHistoryRows) return nullptr;
        return history_[number % kHistoryRows];
    }
    /// Lines that left the top since the drawer last looked.
    uint32_t historyBacklog() const { return historyTotal_ - damage_.historyFirst; }

  private:
    void touch() { damage_.changed = true; }
    void scroll(int top, int count, bool history = false);
    /// Forgets the recorded scrolls that only move lines around on the screen (the
    /// screen has been blanked); the history scrolls stay, their lines still count.
    void dropScreenScrolls();
    void blankRow(int row, int from = 0, int to = kScreenColumns);
    void moveCursor(int row, int column);

    ScreenRows cells_;
    int row_ = 0;
    int column_ = 0;
    int savedRow_ = 0;
    int savedColumn_ = 0;
    uint16_t modes_ = 0;
    bool wrap_ = true;
    bool reverse_ = false;
    bool graphics_ = false;
    bool insert_ = false;
    bool keyboardEnabled_ = true;
    Damage damage_;
    Cell history_[kHistoryRows][kScreenColumns];
    uint32_t historyTotal_ = 0;
};

/// Turns bytes into framebuffer operations. Bit 7 of every byte is ignored (the
/// terminal is a 7-bit device). ESC n (ESC Y row column) and ESC Z (ESC / K) are
/// answered through `answer`.
class H19Parser {
  public:
    using AnswerFn = void (*)(const char* bytes, int count);

    void feed(uint8_t byte, Framebuffer& screen);
    /// The bytes in order, as feed() of each would take them.
    void feed(const uint8_t* bytes, size_t count, Framebuffer& screen);
    void reset() { state_ = State::kGround; }
    void setAnswer(AnswerFn fn) { answer_ = fn; }
    /// True when the parser is in the middle of an escape sequence.
    bool inSequence() const { return state_ != State::kGround; }

    enum class State : uint8_t { kGround, kEscape, kRow, kColumn, kSetMode, kResetMode };

  private:
    State state_ = State::kGround;
    uint8_t row_ = 0;
    AnswerFn answer_ = nullptr;
};

/// The console's model: the framebuffer and the parser that drives it.
class ScreenModel {
  public:
    void feed(uint8_t byte) { parser_.feed(byte, screen_); }
    void feed(const uint8_t* bytes, size_t count) { parser_.feed(bytes, count, screen_); }
    void feed(std::string_view bytes) {
        feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    /// Power-up state, parser included.
    void reset() {
        screen_.reset();
        parser_.reset();
    }
    void setAnswer(H19Parser::AnswerFn fn) { parser_.setAnswer(fn); }
    Framebuffer& screen() { return screen_; }
    const Framebuffer& screen() const { return screen_; }
    bool inSequence() const { return parser_.inSequence(); }

  private:
    Framebuffer screen_;
    H19Parser parser_;
};
