#include "console/ansi_renderer.h"

#include <algorithm>
#include <cstring>

namespace {

struct Glyph {
    const char* utf8;
    char ascii;
};

// The line-drawing set: what characters 94..126 show while graphics are on.
constexpr Glyph kGraphics[33] = {
    {"\u25cf", 'o'},   // 94  bullet
    {"\u2588", '#'},   // 95  solid block
    {"\u2502", '|'},   // 96  vertical line
    {"\u2500", '-'},   // 97  horizontal line
    {"\u253c", '+'},   // 98  cross
    {"\u2510", '+'},   // 99  upper right corner
    {"\u2518", '+'},   // 100 lower right corner
    {"\u2514", '+'},   // 101 lower left corner
    {"\u250c", '+'},   // 102 upper left corner
    {"\u00b1", '#'},   // 103 plus or minus
    {"\u2192", '>'},   // 104 right arrow
    {"\u2592", '#'},   // 105 shaded block
    {"\u00f7", '/'},   // 106 divide
    {"\u2193", 'v'},   // 107 down arrow
    {"\u2597", '.'},   // 108 lower right quadrant
    {"\u2596", '.'},   // 109 lower left quadrant
    {"\u2598", '\''},  // 110 upper left quadrant
    {"\u259d", '\''},  // 111 upper right quadrant
    {"\u2580", '"'},   // 112 upper half
    {"\u2590", '|'},   // 113 right half
    {"\u25e5", '\\'},  // 114 upper right triangle
    {"\u252c", '+'},   // 115 tee pointing down
    {"\u2524", '+'},   // 116 tee pointing left
    {"\u2534", '+'},   // 117 tee pointing up
    {"\u251c", '+'},   // 118 tee pointing right
    {"\u2573", 'X'},   // 119 diagonal cross
    {"\u2571", '/'},   // 120 diagonal
    {"\u2572", '\\'},  // 121 diagonal
    {"\u2594", '-'},   // 122 top line
    {"\u2581", '_'},   // 123 bottom line
    {"\u258f", '|'},   // 124 left line
    {"\u2595", '|'},   // 125 right line
    {"\u00b6", 'P'},   // 126 paragraph
};

constexpr char kReset[] = "\033[?1049l\033[r\033[m\033[?25h\033[?7h\033[0 q\033[999;1H\r\n";
// The cursor's shape (DECSCUSR): a steady block, or the host terminal's own.
constexpr char kBlockCursor[] = "\033[2 q";
constexpr char kOwnCursor[] = "\033[0 q";

// Appends the decimal digits of `n` (0 or more) at `at`; returns the end.
char* putDecimal(char* at, int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0) *at++ = digits[--k];
    return at;
}

void putNumberSequence(ByteSink& out, int a, int b, char final) {
    char buf[32] = {'\033', '['};
    char* end = putDecimal(buf + 2, std::max(a, 0));
    if (b >= 0) {
        *end++ = ';';
        end = putDecimal(end, b);
    }
    *end++ = final;
    out.put(buf, static_cast<size_t>(end - buf));
}

}  // namespace

AnsiRenderer::AnsiRenderer() { setGeometry(25, 80); }

std::string_view AnsiRenderer::resetText() { return {kReset, sizeof kReset - 1}; }

void AnsiRenderer::setGeometry(int rows, int columns) {
    rows_ = rows > 0 ? rows : 25;
    columns_ = columns > 0 ? columns : 80;
    offset_ = std::max(0, kModelRows - rows_);
    full_ = true;
}

int AnsiRenderer::hostRowOf(int row) const {
    if (row == kStatusRow) return rows_ - 1;
    if (row < offset_) return -1;
    return row - offset_;
}

void AnsiRenderer::moveTo(int hostRow, int hostColumn, ByteSink& out) {
    if (cursorKnown_ && hostRow == hostRow_ && hostColumn == hostColumn_) return;
    if (cursorKnown_ && hostRow == hostRow_ && hostColumn == 0)
        out.put('\r');
    else
        putNumberSequence(out, hostRow + 1, hostColumn + 1, 'H');
    cursorKnown_ = true;
    hostRow_ = hostRow;
    hostColumn_ = hostColumn;
}

void AnsiRenderer::setReverse(bool on, ByteSink& out) {
    if (on == hostReverse_) return;
    out.put(on ? "\033[7m" : "\033[m");
    hostReverse_ = on;
}

std::string_view AnsiRenderer::glyph(const Cell& c, bool utf8) {
    // Printable 7-bit characters, one byte each, for the plain cells.
    static constexpr char kPlain[] =
        " !\"#$%&'()*+,-./"
        "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    static_assert(sizeof kPlain == 96);
    if ((c.attr & kAttrGraphics) && c.ch >= 94 && c.ch <= 126) {
        const Glyph& g = kGraphics[c.ch - 94];
        return utf8 ? std::string_view(g.utf8) : std::string_view(&g.ascii, 1);
    }
    // Cells hold printable characters only; anything else would be drawn as a blank.
    if (c.ch < 32 || c.ch > 126) return {kPlain, 1};
    return {kPlain + (c.ch - 32), 1};
}

void AnsiRenderer::putCells(const Cell* cells, int count, ByteSink& out) {
    // Gathered and handed on in one piece: a run of cells is most of what is drawn.
    char run[kScreenColumns * 8];
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        const Cell& c = cells[i];
        const bool reverse = c.attr & kAttrReverse;
        if (reverse != hostReverse_) {
            const std::string_view sgr = reverse ? "\033[7m" : "\033[m";
            std::memcpy(run + length, sgr.data(), sgr.size());
            length += sgr.size();
            hostReverse_ = reverse;
        }
        if (!(c.attr & kAttrGraphics) && c.ch >= 32 && c.ch <= 126) {
            run[length++] = static_cast<char>(c.ch);  // most cells: the character itself
        } else {
            const std::string_view g = glyph(c, utf8_);
            std::memcpy(run + length, g.data(), g.size());
            length += g.size();
        }
    }
    out.put(run, length);
    if (hostColumn_ + count < columns_) {
        hostColumn_ += count;
    } else {
        // The last column was written. The host's autowrap stays on (terminals draw
        // plain text fastest with it), so nothing is written after it before the cursor
        // is put somewhere explicitly, which also ends the pending wrap.
        hostColumn_ = columns_ - 1;
        cursorKnown_ = false;
    }
}

bool AnsiRenderer::wantsRegion(const Framebuffer& screen) const {
    if (regionBottom() < 0) return false;
    const Cell* status = screen.rowCells(kStatusRow);
    for (int c = 0; c < kScreenColumns; ++c)
        if (!status[c].blank()) return true;
    return false;
}

void AnsiRenderer::setRegion(bool on, ByteSink& out) {
    if (on)
        putNumberSequence(out, 1, regionBottom() + 1, 'r');
    else
        out.put("\033[r");
    region_ = on;
    cursorKnown_ = false;  // setting the region homes the cursor
}

void AnsiRenderer::switchRegion(bool on, ByteSink& out) {
    if (!on) {
        // Whole-screen scrolling moves the bottom row too: it must be blank, as the
        // model's 25th line now is, before any line feed.
        Cell* status = shadow_[kStatusRow];
        bool shown = false;
        for (int c = 0; c < kScreenColumns; ++c)
            if (!status[c].blank()) shown = true;
        if (shown) {
            moveTo(rows_ - 1, 0, out);
            setReverse(false, out);
            out.put("\033[2K");
            std::fill_n(status, kScreenColumns, Cell{});
        }
    }
    setRegion(on, out);
}

void AnsiRenderer::shiftShadow(int top, int count) { shadow_.scroll(top, count); }

void AnsiRenderer::writeFresh(int hostRow, const Cell* cells, ByteSink& out) {
    int first = 0;
    int tail = kScreenColumns;
    while (tail > 0 && cells[tail - 1].blank()) --tail;
    while (first < tail && cells[first].blank()) ++first;
    if (first == tail) return;
    tail = std::min(tail, columns_);
    moveTo(hostRow, first, out);
    putCells(cells + first, tail - first, out);
}

void AnsiRenderer::replayHistory(const ScrollOp& op, const Framebuffer& screen, bool lastScroll,
                                 ByteSink& out) {
    // Each line leaves the host's top row by a line feed at the bottom of the scrolling
    // part, as under any program, so the host terminal keeps it in its own history; and
    // each line comes in at the bottom, written as it stands in the end, so that the
    // host gets what a program printing line after line would send it. Lines that came
    // in and left again since the last drawing are written too: the history misses
    // none of what the model kept.
    const int bottom = region_ ? regionBottom() : rows_ - 1;
    const int last = kScreenRows - 1;
    // Without a region on a host of exactly 25 rows, a line is written on the blank
    // bottom row and the line feed moves it up to its place.
    const bool belowThenUp = !region_ && rows_ == kModelRows && offset_ == 0;
    const int n = op.count;
    for (int i = 0; i < n; ++i) {
        const uint32_t leaving = op.firstLine + static_cast<uint32_t>(i);
        const Cell* entering = nullptr;
        if (offset_ == 0) {
            // What leaves must be what the model let go: the lines the host showed
            // may have changed before they left.
            const Cell* line = screen.historyRow(leaving);
            if (line && std::memcmp(line, shadow_[0], ScreenRows::kRowBytes) != 0)
                drawRow(0, line, out);
            // It leaves again within this run of line feeds, or it is on the screen in
            // the end (unless other scrolls come after this run and move it).
            if (i + kScreenRows < n)
                entering = screen.historyRow(leaving + kScreenRows);
            else if (lastScroll)
                entering = screen.rowCells(i + kScreenRows - n);
        }
        if (belowThenUp && entering) writeFresh(bottom, entering, out);
        shiftShadow(0, 1);
        if (regionBottom() < 0) continue;  // none of the 24 lines is shown
        setReverse(false, out);            // the blank line that comes in takes the attribute
        moveTo(bottom, cursorKnown_ && hostRow_ == bottom ? hostColumn_ : 0, out);
        out.put('\n');
        if (!entering) continue;
        // The line that came in is blank on the host: written in one piece.
        if (!belowThenUp) writeFresh(hostRowOf(last), entering, out);
        std::memcpy(shadow_[last], entering, ScreenRows::kRowBytes);
    }
}

void AnsiRenderer::replay(const ScrollOp& op, const Framebuffer& screen, bool lastScroll,
                          ByteSink& out) {
    if (op.history) {
        replayHistory(op, screen, lastScroll, out);
        return;
    }
    int top = op.top;
    int count = op.count;
    shiftShadow(top, count);
    int bottom = regionBottom();
    if (bottom < 0) return;  // none of the 24 lines is shown
    int hostTop = std::max(0, top - offset_);
    int height = bottom - hostTop + 1;
    int n = std::min(std::abs(count), height);
    setReverse(false, out);
    moveTo(hostTop, 0, out);
    putNumberSequence(out, n, -1, count > 0 ? 'M' : 'L');
    cursorKnown_ = false;
    if (count < 0 && top < offset_) {
        // Blank lines came in at the host's top row, where the model has lines that
        // were hidden until now: the host shows blanks there.
        for (int r = offset_; r < offset_ + n && r < kScreenRows; ++r)
            std::fill_n(shadow_[r], kScreenColumns, Cell{});
    }
    if (count < 0 && !region_) {
        // Without a scrolling region the inserted lines pushed the last of the 24 below
        // them, onto rows that are blank in the model.
        moveTo(kScreenRows - offset_, 0, out);
        setReverse(false, out);
        out.put("\033[J");
    }
}

void AnsiRenderer::drawRow(int row, const Cell* cells, ByteSink& out) {
    Cell* shown = shadow_[row];
    int hostRow = hostRowOf(row);
    int visible = std::min(kScreenColumns, columns_);
    if (hostRow < 0 || std::memcmp(cells, shown, sizeof(Cell) * visible) == 0) {
        std::memcpy(shown, cells, sizeof(Cell) * kScreenColumns);
        return;
    }
    // The model's row is blank from `tail` on; erase there in one go if the host
    // shows anything in that part.
    int tail = visible;
    while (tail > 0 && cells[tail - 1].blank()) --tail;
    bool eraseTail = false;
    for (int c = tail; c < visible; ++c)
        if (!shown[c].blank()) eraseTail = true;
    // Draw the differing runs before the tail; short stretches of equal cells between
    // two differences are drawn again rather than jumped over.
    constexpr int kJoin = 4;
    int c = 0;
    while (c < tail) {
        if (cells[c] == shown[c]) {
            ++c;
            continue;
        }
        int end = c;  // last differing cell of this run
        for (int k = c + 1; k < tail && k - end <= kJoin; ++k)
            if (!(cells[k] == shown[k])) end = k;
        moveTo(hostRow, c, out);
        putCells(cells + c, end - c + 1, out);
        c = end + 1;
    }
    if (eraseTail) {
        moveTo(hostRow, tail, out);
        setReverse(false, out);
        out.put("\033[K");
    }
    std::memcpy(shown, cells, sizeof(Cell) * kScreenColumns);
}

void AnsiRenderer::render(Framebuffer& screen, ByteSink& out) {
    Damage& d = screen.damage();
    const bool region = wantsRegion(screen);
    if (full_) {
        out.put("\033[m\033[?7h\033[r\033[H\033[2J");
        hostReverse_ = false;
        setRegion(region, out);
        shadow_.reset();
        cursorShown_ = -1;
        full_ = false;
    } else if (!d.changed && d.bells == 0) {
        return;
    } else {
        if (region != region_) switchRegion(region, out);
        if (!d.scrollsLost)
            for (int i = 0; i < d.scrollCount; ++i)
                replay(d.scrolls[i], screen, i == d.scrollCount - 1, out);
    }
    for (int r = 0; r < kModelRows; ++r) drawRow(r, screen.rowCells(r), out);
    if (d.bells > 0) out.put('\a');
    bool show = !screen.mode(kModeCursorOff);
    if (cursorShown_ != static_cast<int>(show)) {
        out.put(show ? "\033[?25h" : "\033[?25l");
        cursorShown_ = show;
    }
    const bool block = screen.mode(kModeBlockCursor);
    if (cursorBlock_ != block) {
        out.put(block ? kBlockCursor : kOwnCursor);
        cursorBlock_ = block;
    }
    int hostRow = hostRowOf(screen.row());
    if (hostRow < 0) hostRow = 0;
    moveTo(hostRow, std::min(screen.column(), columns_ - 1), out);
    screen.clearDamage();
}

void AnsiRenderer::leave(const Framebuffer& screen, ByteSink& out, bool newLine) {
    out.put("\033[r\033[m\033[?25h\033[?7h");
    if (cursorBlock_) out.put(kOwnCursor);
    cursorBlock_ = false;
    hostReverse_ = false;
    region_ = false;
    int hostRow = std::max(0, hostRowOf(screen.row()));
    putNumberSequence(out, hostRow + 1, std::min(screen.column(), columns_ - 1) + 1, 'H');
    if (newLine) out.put("\r\n");
    cursorKnown_ = false;
    cursorShown_ = 1;
}

void AnsiRenderer::adopt(Framebuffer& screen, int hostRow, int hostColumn, ByteSink& out) {
    int bottom = regionBottom();
    if (bottom < 0) {
        full_ = true;
        return;
    }
    hostRow = std::clamp(hostRow, 0, rows_ - 1);
    out.put("\033[m\033[?7h");
    hostReverse_ = false;
    if (hostRow > bottom) {
        // The cursor is below the lines that scroll: move the whole host screen up
        // until the cursor's line is the last of them.
        putNumberSequence(out, rows_, 1, 'H');
        for (int i = bottom; i < hostRow; ++i) out.put("\033D");
        hostRow = bottom;
    }
    setRegion(wantsRegion(screen), out);
    for (int r = bottom + 1; r < rows_; ++r) {
        putNumberSequence(out, r + 1, 1, 'H');
        out.put("\033[2K");
    }
    cursorKnown_ = false;
    cursorShown_ = -1;
    Cell blanks[kScreenColumns];
    std::fill_n(blanks, kScreenColumns, Cell{});
    shadow_.reset();
    for (int r = 0; r < kScreenRows; ++r) screen.setRow(r, blanks);
    screen.placeCursor(hostRow + offset_, std::min(hostColumn, kScreenColumns - 1));
    Damage& d = screen.damage();
    d.scrollCount = 0;
    d.scrollsLost = false;
    full_ = false;
    render(screen, out);
}
