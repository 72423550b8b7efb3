/*
 * Feeds byte streams to the console's screen model and checks what it ends up showing: text,
 * cursor, attributes, status line and the record of changes. The ScreenCase tables share one
 * parameterised body, which reads the model directly and then passes the stream through
 * AnsiRenderer into an emulated host terminal. The plain tests at the end cover what a table row
 * cannot express: mode flags, answers sent back, scroll records and the lines that left the
 * screen. Scroll records and backlog build up in the Framebuffer until clearDamage(), so the tests
 * that count them clear first.
 */
#include "console/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ansi_renderer.h"
#include "support/vt_screen.h"

namespace {

// Collects the renderer's bytes in a string that the emulated host can be fed with. The
// using-declaration matters because overriding one put would otherwise hide any other overloads of
// the base class.
struct StringSink final : ByteSink {
    using ByteSink::put;
    void put(const char* data, size_t count) override { s.append(data, count); }
    std::string s;
};

// Drops spaces at the end only, so leading and inner blanks still count in a comparison. A blank
// row becomes the empty string, which is what unlisted rows are compared with. A space written at
// the end of a row cannot be told from an untouched cell.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Only puts ESC in front, so the argument may run on past the sequence itself, as in esc("Qx").
std::string esc(std::string_view s) { return "\033" + std::string(s); }

/// ESC Y for row and column from 0.
std::string at(int row, int column) {
    // Each coordinate travels as one character, offset by 32 so that it is never a control code:
    // at(2, 5) is ESC Y followed by '"' (34) and '%' (37). The largest value used here, column 90,
    // gives 122 and still fits in seven bits.
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}

/// "L0\r\nL1\r\n...Ln-1": n numbered lines.
std::string numberedLines(int n) {
    // There is no line end after the last line, so n lines make n - 1 line feeds. From the top of
    // a 24-line screen, 24 lines just fill it and 25 scroll it once.
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\r\n" : "") + std::string("L") + std::to_string(i);
    return s;
}

// One letter per column. The values are compared whole, not bit by bit, so a cell that is both
// reverse and graphics comes out as 'b', not as 'r' or 'g'.
std::string attributes(const Framebuffer& s, int row) {
    std::string a;
    for (int c = 0; c < kScreenColumns; ++c) {
        uint8_t x = s.cell(row, c).attr;
        a += x == 0 ? '.' : x == kAttrReverse ? 'r' : x == kAttrGraphics ? 'g' : 'b';
    }
    return a;
}

// The cases fill this as an aggregate, so the order of the fields matters and the defaulted ones
// must stay last. The two defaults differ: an empty statusLine demands a blank 25th line, while an
// empty attrs0 skips the attribute check. The row and column are the cursor's after the stream,
// from 0, with row 24 for the status line.
struct ScreenCase {
    const char* name;
    std::string input;
    std::vector<std::string> rows;  // rows 0.. (right-trimmed); rows not listed are blank
    int row;
    int column;
    std::string statusLine = "";
    std::string attrs0 = "";  // attributes of row 0: '.' none, 'r' reverse, 'g' graphics
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of a dump of the object's bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ScreenModelCases : public ::testing::TestWithParam<ScreenCase> {};

/// The text a host terminal should show for model row `row` when the table expects
/// `want` there: graphics cells as their ASCII look-alikes.
std::string hostTextFor(const Framebuffer& s, int row, const std::string& want) {
    // The character comes from the expected text and only the attribute from the model, so a wrong
    // character in the model cannot excuse the same wrong one on the host. The text must not be
    // longer than a row, since its index is used as the column.
    std::string text;
    for (size_t c = 0; c < want.size(); ++c) {
        Cell cell{static_cast<uint8_t>(want[c]), s.cell(row, static_cast<int>(c)).attr};
        text += AnsiRenderer::glyph(cell, false);
    }
    return text;
}

// Every stream of the table, once in the model and once drawn on a host terminal (the
// size of the screen and a larger one): both must show the expected screen, the host
// the 24 lines at its top left and the 25th line on its bottom row.
TEST_P(ScreenModelCases, ShowsTheExpectedScreen) {
    const ScreenCase& c = GetParam();
    ScreenModel m;
    m.feed(c.input);
    const Framebuffer& s = m.screen();
    // The status row is picked out before the list is consulted, so a case can expect text there
    // without listing the rows above it.
    auto wantRow = [&](int r) {
        if (r == kStatusRow) return c.statusLine;
        return r < static_cast<int>(c.rows.size()) ? c.rows[r] : std::string();
    };
    for (int r = 0; r < kModelRows; ++r)
        EXPECT_EQ(trimmed(s.rowText(r)), wantRow(r)) << "row " << r;
    EXPECT_EQ(s.row(), c.row);
    EXPECT_EQ(s.column(), c.column);
    if (!c.attrs0.empty()) {
        // Plain cells at the end are cut off, so "rr" means that columns 0 and 1 are reverse and
        // the rest of the row is plain. An expected string must therefore not end in '.'.
        std::string a = attributes(s, 0);
        while (!a.empty() && a.back() == '.') a.pop_back();
        EXPECT_EQ(a, c.attrs0);
    }
    for (auto [rows, columns] : {std::pair{25, 80}, std::pair{30, 100}}) {
        ScreenModel drawn;
        AnsiRenderer renderer;
        renderer.setGeometry(rows, columns);
        renderer.setUtf8(false);
        StringSink out;
        // The empty screen is drawn first and the fed one after it, by the same renderer into the
        // same sink. The host thus sees the second drawing on top of the first, and anything left
        // stale by an update shows up in the comparison below.
        renderer.render(drawn.screen(), out);
        drawn.feed(c.input);
        renderer.render(drawn.screen(), out);
        VtScreen host(rows, columns);
        host.feed(out.s);
        // The message is evaluated only when the check fails, so errors[0] is not touched while
        // the list is empty.
        EXPECT_TRUE(host.errors.empty()) << host.errors[0];
        for (int h = 0; h < rows; ++h) {
            // On the 30-line host, rows 0 to 23 show the screen, row 29 the status line, and rows
            // 24 to 28 (r = -1) must stay blank. On the 25-line host no such gap exists.
            int r = h < kScreenRows ? h : h == rows - 1 ? kStatusRow : -1;
            std::string want = r < 0 ? "" : hostTextFor(drawn.screen(), r, wantRow(r));
            EXPECT_EQ(trimmed(host.rowText(h)), want) << rows << "x" << columns << " row " << h;
        }
        int cursorRow = c.row == kStatusRow ? rows - 1 : c.row;
        EXPECT_EQ(std::make_pair(host.cursorRow, host.cursorColumn),
                  std::make_pair(cursorRow, c.column))
            << rows << "x" << columns;
    }
}

const std::string k80(80, 'a');

// TabNearTheEndStopsAtLastColumn: the cursor is in column 75 and the next stop would be 80, so the
// tab goes to 79; Z lands there and wraps to row 1, column 0. BitSevenIgnored: 0xC1 and 0xE2
// without the top bit are 'A' and 'b'. The literal with "\x0e" is split because the following b
// would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Text, ScreenModelCases,
    ::testing::Values(
        ScreenCase{"Plain", "abc", {"abc"}, 0, 3},
        ScreenCase{"CarriageReturnLineFeed", "ab\r\ncd", {"ab", "cd"}, 1, 2},
        ScreenCase{"LineFeedKeepsColumn", "ab\ncd", {"ab", "  cd"}, 1, 4},
        ScreenCase{"BackspaceStopsAtColumnZero", "\b\bx", {"x"}, 0, 1},
        ScreenCase{"BackspaceThenOverwrite", "abc\b\bX", {"aXc"}, 0, 2},
        ScreenCase{"TabStopsEveryEight", "a\tb\tc", {"a       b       c"}, 0, 17},
        ScreenCase{"TabNearTheEndStopsAtLastColumn",
                   std::string(75, '.') + "\tZ",
                   {std::string(75, '.') + "    Z"},
                   1,
                   0},
        // Wrap at once after the last column (auto margins without the
        // wait for the next character that other terminals make).
        ScreenCase{"WrapToNextLine", k80 + "b", {k80, "b"}, 1, 1},
        ScreenCase{"FullLineMovesTheCursorToTheNextLine", k80, {k80}, 1, 0},
        ScreenCase{"FullLineThenNewLineLeavesABlankLine", k80 + "\r\nx", {k80, "", "x"}, 2, 1},
        ScreenCase{"FullLineThenCursorUpComesBackToIt",
                   k80 + "\033Ab",
                   {"b" + std::string(79, 'a')},
                   0,
                   1},
        ScreenCase{"FullLineThenBackspaceStaysOnTheNextLine", k80 + "\bb", {k80, "b"}, 1, 1},
        ScreenCase{"WrapOffOverwritesLastColumn",
                   esc("w") + std::string(79, 'a') + "bc",
                   {std::string(79, 'a') + "c"},
                   0,
                   79},
        ScreenCase{"OtherControlsAndDeleteIgnored",
                   "a\x01\x7f\x0e"
                   "b",
                   {"ab"},
                   0,
                   2},
        ScreenCase{"BitSevenIgnored", "\xc1\xe2", {"Ab"}, 0, 2},
        ScreenCase{"BellMovesNothing", "a\ab", {"ab"}, 0, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// With 30 numbered lines there are 29 line feeds: 23 reach the bottom row and 6 scroll, which
// leaves L6 on top. In FullBottomLineScrollsAtOnce the 80th character alone causes the scroll, so
// x moves from row 22 to 21. The status line never wraps: b and c both overwrite its column 79.
INSTANTIATE_TEST_SUITE_P(
    Scrolling, ScreenModelCases,
    ::testing::Values(
        ScreenCase{
            "LineFeedAtBottomScrolls",
            numberedLines(25),
            {"L1",  "L2",  "L3",  "L4",  "L5",  "L6",  "L7",  "L8",  "L9",  "L10", "L11", "L12",
             "L13", "L14", "L15", "L16", "L17", "L18", "L19", "L20", "L21", "L22", "L23", "L24"},
            23,
            3},
        ScreenCase{
            "StatusLineStaysWhileScreenScrolls",
            esc("x1") + at(24, 0) + "ST" + at(0, 0) + numberedLines(30),
            {"L6",  "L7",  "L8",  "L9",  "L10", "L11", "L12", "L13", "L14", "L15", "L16", "L17",
             "L18", "L19", "L20", "L21", "L22", "L23", "L24", "L25", "L26", "L27", "L28", "L29"},
            23,
            3,
            "ST"},
        ScreenCase{"WrapAtBottomScrolls",
                   at(23, 0) + k80 + "z",
                   {"", "", "", "", "", "", "", "", "", "", "",  "",
                    "", "", "", "", "", "", "", "", "", "", k80, "z"},
                   23,
                   1},
        ScreenCase{"FullBottomLineScrollsAtOnce",
                   at(22, 0) + "x" + at(23, 0) + k80,
                   {"", "", "", "", "", "", "", "", "", "",  "", "",
                    "", "", "", "", "", "", "", "", "", "x", k80},
                   23,
                   0},
        ScreenCase{"ReverseIndexAtTopScrollsDown", "top" + esc("H") + esc("I"), {"", "top"}, 0, 0},
        ScreenCase{"ReverseIndexBelowTopMovesUp", "a\r\nb\r\nc" + esc("I"), {"a", "b", "c"}, 1, 1},
        ScreenCase{
            "LineFeedOnStatusLineDoesNothing", esc("x1") + at(24, 3) + "x\ny", {}, 24, 5, "   xy"},
        ScreenCase{"StatusLineDoesNotWrap",
                   esc("x1") + at(24, 0) + k80 + "bc",
                   {},
                   24,
                   79,
                   std::string(79, 'a') + "c"}),
    [](const auto& p) { return std::string(p.param.name); });

// An address with an unusable row is dropped whole: after "ab" and row 30, column 0, the c still
// lands in column 2. A column past the end is instead limited to 79, and the x written there wraps
// to the next row.
INSTANTIATE_TEST_SUITE_P(
    CursorMovement, ScreenModelCases,
    ::testing::Values(
        ScreenCase{"AddressRowAndColumn", at(2, 5) + "X", {"", "", "     X"}, 2, 6},
        ScreenCase{"AddressStatusLineWhileDisabledStays", "ab" + at(24, 0) + "c", {"abc"}, 0, 3},
        ScreenCase{"AddressStatusLineWhileEnabled", esc("x1") + at(24, 0) + "st", {}, 24, 2, "st"},
        ScreenCase{"AddressRowOutOfRangeStays", "ab" + at(30, 0) + "c", {"abc"}, 0, 3},
        ScreenCase{"AddressColumnPastEndGoesToLast",
                   at(1, 90) + "x",
                   {"", std::string(79, ' ') + "x"},
                   2,
                   0},
        ScreenCase{"UpAndLeftStopAtTopLeft", esc("A") + esc("D") + "x", {"x"}, 0, 1},
        ScreenCase{"RightStopsAtLastColumn",
                   [] {
                       // From column 0, 79 moves reach the last column; the other 21 must neither
                       // wrap nor change the row.
                       std::string s;
                       for (int i = 0; i < 100; ++i) s += esc("C");
                       return s;
                   }(),
                   {},
                   0,
                   79},
        ScreenCase{"DownStopsAtLastScreenLine",
                   [] {
                       // 23 moves reach row 23; the other 7 must neither scroll nor enter the
                       // status line.
                       std::string s;
                       for (int i = 0; i < 30; ++i) s += esc("B");
                       return s;
                   }(),
                   {},
                   23,
                   0},
        ScreenCase{"UpFromStatusLineStays", esc("x1") + at(24, 4) + esc("A"), {}, 24, 4},
        ScreenCase{"Home", "abc\r\ndef" + esc("H") + "X", {"Xbc", "def"}, 0, 1},
        ScreenCase{"RememberAndReturn",
                   "ab" + esc("j") + at(5, 5) + "cd" + esc("k") + "X",
                   {"abX", "", "", "", "", "     cd"},
                   0,
                   3}),
    [](const auto& p) { return std::string(p.param.name); });

const std::string kThreeLines = "aaaa\r\nbbbb\r\ncccc";

// Partial erases include the cursor's own cell: ESC o in column 2 of "abcdef" blanks columns 0 to
// 2. Inserting or deleting a line also takes the cursor to column 0. InsertMode: two steps left
// from column 3 put the cursor on b, XY pushes it right to give aXYbc, and after ESC O the Z
// overwrites the b.
INSTANTIATE_TEST_SUITE_P(
    Erasing, ScreenModelCases,
    ::testing::Values(
        ScreenCase{"ClearScreenKeepsStatusLine",
                   esc("x1") + at(24, 0) + "ST" + at(3, 3) + "abc" + esc("E"),
                   {},
                   0,
                   0,
                   "ST"},
        ScreenCase{"EraseToEndOfScreen", kThreeLines + at(1, 2) + esc("J"), {"aaaa", "bb"}, 1, 2},
        ScreenCase{"EraseToEndOfScreenSparesStatusLine",
                   esc("x1") + at(24, 0) + "ST" + at(0, 0) + kThreeLines + at(0, 0) + esc("J"),
                   {},
                   0,
                   0,
                   "ST"},
        ScreenCase{"EraseFromStartOfScreen",
                   kThreeLines + at(1, 1) + esc("b"),
                   {"", "  bb", "cccc"},
                   1,
                   1},
        ScreenCase{"EraseToEndOfLine", "abcdef" + at(0, 2) + esc("K"), {"ab"}, 0, 2},
        ScreenCase{"EraseFromStartOfLine", "abcdef" + at(0, 2) + esc("o"), {"   def"}, 0, 2},
        ScreenCase{
            "EraseLineKeepsCursor", kThreeLines + at(1, 2) + esc("l"), {"aaaa", "", "cccc"}, 1, 2},
        ScreenCase{"InsertLine", "a\r\nb\r\nc" + at(1, 1) + esc("L"), {"a", "", "b", "c"}, 1, 0},
        ScreenCase{
            "InsertLineDropsBottomLine",
            numberedLines(24) + esc("H") + esc("L"),
            {"",    "L0",  "L1",  "L2",  "L3",  "L4",  "L5",  "L6",  "L7",  "L8",  "L9",  "L10",
             "L11", "L12", "L13", "L14", "L15", "L16", "L17", "L18", "L19", "L20", "L21", "L22"},
            0,
            0},
        ScreenCase{"DeleteLine", "a\r\nb\r\nc" + at(1, 1) + esc("M"), {"a", "c"}, 1, 0},
        ScreenCase{"DeleteCharacter", "abcdef" + at(0, 1) + esc("N"), {"acdef"}, 0, 1},
        ScreenCase{"InsertMode",
                   "abc" + esc("D") + esc("D") + esc("@") + "XY" + esc("O") + "Z",
                   {"aXYZc"},
                   0,
                   4},
        ScreenCase{"InsertModeDropsLastColumn",
                   k80 + at(0, 0) + esc("@") + "X",
                   {"X" + std::string(79, 'a')},
                   0,
                   1}),
    [](const auto& p) { return std::string(p.param.name); });

// In the graphics case A (65) lies below 94 and stays plain, while a, ^ and ~ become graphics,
// hence ".ggg". ResetToPowerUp turns wrapping off before the reset, so the b on row 1 proves that
// it is on again. In EscapeEscapeIsIgnoredPair the second ESC is used up by the first, so A is
// drawn as text and does not move the cursor.
INSTANTIATE_TEST_SUITE_P(
    Modes, ScreenModelCases,
    ::testing::Values(
        ScreenCase{"ReverseVideo", esc("p") + "ab" + esc("q") + "c", {"abc"}, 0, 3, "", "rr"},
        ScreenCase{"GraphicsOnlyForCharacters94To126",
                   esc("F") + "Aa^~" + esc("G") + "a",
                   {"Aa^~a"},
                   0,
                   5,
                   "",
                   ".ggg"},
        ScreenCase{"AutoLineFeedOnCarriageReturn", esc("x8") + "a\rb", {"a", "b"}, 1, 1},
        ScreenCase{"AutoCarriageReturnOnLineFeed", esc("x9") + "ab\ncd", {"ab", "cd"}, 1, 2},
        ScreenCase{"ResetModeEndsIt", esc("x9") + esc("y9") + "ab\ncd", {"ab", "  cd"}, 1, 4},
        ScreenCase{"ResetToPowerUp",
                   esc("x1") + at(24, 0) + "ST" + at(3, 3) + "abc" + esc("w") + esc("p") +
                       esc("z") + k80 + "b",
                   {k80, "b"},
                   1,
                   1},
        ScreenCase{
            "UnknownSequenceIgnoredWithItsCharacter", esc("Qx") + esc("<") + "y", {"xy"}, 0, 2},
        ScreenCase{"EscapeEscapeIsIgnoredPair", "\033\033AB", {"AB"}, 0, 2},
        ScreenCase{"HoldScreenAndKeypadSequencesDrawNothing",
                   esc("[") + esc("\\") + esc("t") + esc("u") + esc("=") + esc(">") + esc("{") +
                       esc("}") + "k",
                   {"k"},
                   0,
                   1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ScreenModel, ModesAreRecorded) {
    ScreenModel m;
    const Framebuffer& s = m.screen();
    m.feed(esc("x5") + esc("x1") + esc("t") + esc("=") + esc("}") + esc("[") + esc("w"));
    EXPECT_TRUE(s.mode(kModeCursorOff));
    EXPECT_TRUE(s.mode(kModeStatusLine));
    EXPECT_TRUE(s.mode(kModeKeypadShifted));
    EXPECT_TRUE(s.mode(kModeAlternateKeypad));
    EXPECT_TRUE(s.mode(kModeHoldScreen));
    EXPECT_FALSE(s.keyboardEnabled());
    EXPECT_FALSE(s.wrap());
    // The status line is deliberately not switched off here: it stays on from the first feed, so
    // that the reset below has it to clear.
    m.feed(esc("y5") + esc("u") + esc(">") + esc("{") + esc("\\") + esc("v"));
    EXPECT_FALSE(s.mode(kModeCursorOff));
    EXPECT_FALSE(s.mode(kModeKeypadShifted));
    EXPECT_FALSE(s.mode(kModeAlternateKeypad));
    EXPECT_FALSE(s.mode(kModeHoldScreen));
    EXPECT_TRUE(s.keyboardEnabled());
    EXPECT_TRUE(s.wrap());
    m.feed(esc("x5") + esc("p") + esc("F") + esc("@") + esc("z"));
    EXPECT_FALSE(s.mode(kModeCursorOff));
    EXPECT_FALSE(s.mode(kModeStatusLine));
    EXPECT_FALSE(s.reverse());
    EXPECT_FALSE(s.graphics());
    EXPECT_FALSE(s.insertMode());
}

// The callback has no context argument, so the bytes go to a variable outside the test, which has
// to be emptied before each case. It appends because one stream may ask for several answers.
std::string answered;
void recordAnswer(const char* bytes, int count) {
    answered.append(bytes, static_cast<size_t>(count));
}

// The reported position uses the same offset of 32 as at(): row 5, column 10 comes back as '%'
// (37) and '*' (42), and the status line as '8' (56). The last case also checks that answers come
// in the order of the requests.
TEST(ScreenModel, AnswersTheCursorReportAndTheIdentify) {
    struct {
        std::string stream;
        std::string answer;
    } cases[] = {
        {esc("n"), "\033Y  "},
        {at(5, 10) + esc("n"), "\033Y%*"},
        {at(23, 78) + esc("n"), "\033Y7n"},
        {esc("x1") + at(24, 0) + esc("n"), "\033Y8 "},
        {esc("Z"), "\033/K"},
        {esc("Z") + at(1, 2) + esc("n") + esc("Z"), "\033/K\033Y!\"\033/K"},
    };
    for (const auto& c : cases) {
        ScreenModel m;
        m.setAnswer(recordAnswer);
        answered.clear();
        m.feed(c.stream);
        EXPECT_EQ(answered, c.answer) << "after " << c.stream.size() << " bytes";
        EXPECT_EQ(trimmed(m.screen().rowText(0)), "") << "the requests draw nothing";
    }
}

TEST(ScreenModel, RecordsScrollsForTheDrawer) {
    ScreenModel m;
    Framebuffer& s = m.screen();
    m.feed(numberedLines(24));
    s.clearDamage();
    m.feed("\r\na\r\nb\r\nc");  // three line feeds at the bottom fold into one scroll
    ASSERT_EQ(s.damage().scrollCount, 1);
    EXPECT_EQ(s.damage().scrolls[0].top, 0);
    EXPECT_EQ(s.damage().scrolls[0].count, 3);
    EXPECT_TRUE(s.damage().scrolls[0].history);
    // ESC L in row 5 records a count of -1, lines moving down. The two ESC M at the same place
    // fold into one entry of 2 but do not cancel the insertion before them. The last ESC M, from
    // row 0, is a separate entry, which makes four with the earlier one.
    m.feed(at(5, 0) + esc("L") + esc("M") + esc("M") + esc("H") + esc("M"));
    ASSERT_EQ(s.damage().scrollCount, 4);
    EXPECT_EQ(s.damage().scrolls[1].top, 5);
    EXPECT_EQ(s.damage().scrolls[1].count, -1);
    EXPECT_EQ(s.damage().scrolls[2].count, 2);
    EXPECT_EQ(s.damage().scrolls[3].top, 0);
    EXPECT_FALSE(s.damage().scrolls[3].history) << "a deleted line is no line that left";
    m.feed(esc("E"));  // everything is blank: only the lines that left still count
    ASSERT_EQ(s.damage().scrollCount, 1);
    EXPECT_TRUE(s.damage().scrolls[0].history);
    // Too many different scrolls: the record says it lost some.
    for (int i = 0; i < 80; ++i) m.feed(at(i % 20, 0) + esc("L"));
    // Neighbouring insertions are in different rows, as i % 20 changes at each step, so they
    // cannot fold into one entry and the record fills up.
    EXPECT_TRUE(s.damage().scrollsLost);
}

TEST(ScreenModel, KeepsTheLinesThatLeaveTheTop) {
    ScreenModel m;
    Framebuffer& s = m.screen();
    s.clearDamage();
    m.feed(numberedLines(24 + 300));  // 300 lines leave through the top
    ASSERT_EQ(s.damage().scrollCount, 1) << "one run of line feeds, longer than the screen";
    EXPECT_EQ(s.damage().scrolls[0].count, 300);
    EXPECT_EQ(s.damage().scrolls[0].firstLine, 0u);
    EXPECT_EQ(s.historyBacklog(), 300u);
    EXPECT_EQ(s.historyRow(0), nullptr) << "older than the lines kept";
    uint32_t last = s.historyTotal() - 1;
    ASSERT_NE(s.historyRow(last), nullptr);
    std::string text;
    for (int c = 0; c < 4; ++c) text += static_cast<char>(s.historyRow(last)[c].ch);
    EXPECT_EQ(text, "L299");
    EXPECT_EQ(s.historyRow(s.historyTotal()), nullptr);
    s.clearDamage();
    EXPECT_EQ(s.historyBacklog(), 0u);
}

}  // namespace
