/*
 * Feeds Heath-19 output to the renderer and checks the host terminal that results. Bytes go into a
 * ScreenModel, render() writes host sequences into a StringSink, and a VtScreen plays them;
 * showsModel() then compares that screen with the model. A renderer and its VtScreen belong
 * together: each drawing builds on the ones before, so all output must reach the same VtScreen in
 * order. Random streams search for mismatches, while fixed cases check bytes sent, scrolling
 * region, history and the handover to another program through leave() and adopt().
 */
#include "console/ansi_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/screen_model.h"
#include "support/vt_screen.h"

namespace {

// Holds the rendered bytes until a test takes them. The using declaration keeps any other put() of
// the base visible, which the override would otherwise hide.
struct StringSink final : ByteSink {
    using ByteSink::put;
    void put(const char* data, size_t count) override { s.append(data, count); }
    // The swap leaves the sink empty, so the next drawing is returned alone and no byte reaches
    // the host twice.
    std::string take() {
        std::string t;
        t.swap(s);
        return t;
    }
    std::string s;
};

// Direct cursor addressing with zero-based coordinates, each sent as one character 32 higher:
// at(24, 0) is ESC Y, then 8 and a space.
std::string at(int row, int column) {
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}

std::string numberedLines(int first, int count) {
    std::string s;
    for (int i = first; i < first + count; ++i) s += "\r\nline " + std::to_string(i);
    return s;
}

/// True when the terminal shows what the model holds; the first difference is reported.
::testing::AssertionResult showsModel(const VtScreen& vt, const AnsiRenderer& r,
                                      const Framebuffer& fb, bool utf8) {
    if (!vt.errors.empty())
        return ::testing::AssertionFailure() << "renderer sent " << vt.errors[0];
    int visible = std::min(kScreenColumns, vt.columns());
    // Marks the host rows that carry a model row; the loop further down requires all others to be
    // blank.
    std::vector<bool> modelRow(static_cast<size_t>(vt.rows()), false);
    for (int row = 0; row < kModelRows; ++row) {
        // A negative result means that the host has no row for this model row, as on a terminal
        // with too few lines.
        int h = r.hostRowOf(row);
        if (h < 0) continue;
        modelRow[static_cast<size_t>(h)] = true;
        for (int c = 0; c < vt.columns(); ++c) {
            // Host columns right of the model's 80 are compared with an empty cell, so leftovers
            // there count as errors; a narrower host is checked only as far as it reaches.
            Cell cell = c < visible ? fb.cell(row, c) : Cell{};
            std::string want(AnsiRenderer::glyph(cell, utf8));
            bool wantReverse = cell.attr & kAttrReverse;
            if (vt.glyphAt(h, c) != want || vt.reverseAt(h, c) != wantReverse)
                return ::testing::AssertionFailure()
                       << "model row " << row << " column " << c << ": host shows '"
                       << vt.glyphAt(h, c) << "'" << (vt.reverseAt(h, c) ? " reversed" : "")
                       << ", model has '" << want << "'" << (wantReverse ? " reversed" : "")
                       << "\nhost row: [" << vt.rowText(h) << "]\nmodel row: [" << fb.rowText(row)
                       << "]";
        }
    }
    for (int h = 0; h < vt.rows(); ++h)
        if (!modelRow[static_cast<size_t>(h)] &&
            vt.rowText(h) != std::string(static_cast<size_t>(vt.columns()), ' '))
            return ::testing::AssertionFailure()
                   << "host row " << h << " should be blank: " << vt.rowText(h);
    // The model's cursor may lie outside a small host; it is then expected on the nearest edge,
    // the top row or the last column.
    int wantRow = std::max(0, r.hostRowOf(fb.row()));
    int wantColumn = std::min(fb.column(), vt.columns() - 1);
    if (vt.cursorRow != wantRow || vt.cursorColumn != wantColumn)
        return ::testing::AssertionFailure()
               << "host cursor at " << vt.cursorRow << "," << vt.cursorColumn << ", expected "
               << wantRow << "," << wantColumn;
    // The two flags have opposite senses, so equal values are the mismatch.
    if (vt.cursorVisible == fb.mode(kModeCursorOff))
        return ::testing::AssertionFailure() << "cursor visibility differs";
    // A scrolling region only while the 25th line shows something.
    bool statusShown = false;
    for (int c = 0; c < kScreenColumns; ++c)
        if (!fb.cell(kStatusRow, c).blank()) statusShown = true;
    // With the 25th line in use the region ends at the host row of the last ordinary line;
    // otherwise it spans the whole host.
    int wantBottom = statusShown ? std::max(0, r.hostRowOf(kScreenRows - 1)) : vt.rows() - 1;
    if (vt.rows() > 1 && (vt.regionTop != 0 || vt.regionBottom != wantBottom))
        return ::testing::AssertionFailure() << "scrolling region " << vt.regionTop << ".."
                                             << vt.regionBottom << ", expected 0.." << wantBottom;
    return ::testing::AssertionSuccess();
}

/// Random Heath-19 output: mostly the sequences a remote computer or the program
/// sends, with noise bytes mixed in.
class StreamMaker {
  public:
    explicit StreamMaker(unsigned seed) : rng_(seed) {}
    // One draw out of 100 selects the kind: 30 printable text, 15 controls, 15 cursor addressing,
    // 25 single-letter escapes, 7 mode switches, 1 reset, 4 numbered lines and 3 a random byte.
    std::string next() {
        int kind = pick(100);
        if (kind < 30) {
            std::string s;
            int n = 1 + pick(40);
            for (int i = 0; i < n; ++i) s += static_cast<char>(32 + pick(95));
            return s;
        }
        if (kind < 45) {
            const char* controls[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\b", "\t", "\a"};
            return controls[pick(8)];
        }
        // Goes up to row 25 and column 84, just past the last row and column of the model, so
        // addresses out of range occur too.
        if (kind < 60) return at(pick(26), pick(85));
        if (kind < 85) {
            // The string holds 26 letters, matching the pick below; change both together.
            const char* keys = "ABCDHIjkJbKolLMN@OpqFGvwEn";
            std::string s = "\033";
            s += keys[pick(26)];
            return s;
        }
        if (kind < 92) {
            const char* modes[] = {"\033x1", "\033y1", "\033x5", "\033y5",
                                   "\033x8", "\033y8", "\033x9", "\033y9"};
            return modes[pick(8)];
        }
        if (kind < 93) return "\033z";
        if (kind < 97) return numberedLines(pick(100), 1 + pick(30));
        return std::string(1, static_cast<char>(pick(256)));
    }
    // Returns 0 to n - 1; n must be positive, as it is the divisor.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  private:
    std::mt19937 rng_;
};

struct Geometry {
    int rows;
    int columns;
    bool utf8;
};

// GoogleTest calls this to print the parameter in its messages.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.rows << 'x' << g.columns; }

class RendererGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(RendererGeometry, HostAlwaysShowsTheModel) {
    const Geometry g = GetParam();
    // The seed fixes the stream and also the choice of when to draw, so the seed and step in a
    // failure message are enough to repeat it.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        ScreenModel m;
        AnsiRenderer r;
        r.setGeometry(g.rows, g.columns);
        r.setUtf8(g.utf8);
        VtScreen vt(g.rows, g.columns);
        // Old text on the host makes the first drawing clear the screen instead of assuming that
        // it is blank.
        vt.writePlain("what the host showed before the program started\r\n");
        StringSink out;
        StreamMaker maker(seed);
        for (int step = 0; step < 150; ++step) {
            m.feed(maker.next());
            // Draws after about one step in three, so several changes pile up and the renderer has
            // to handle them together.
            if (maker.pick(3) != 0) continue;
            r.render(m.screen(), out);
            vt.feed(out.take());
            ASSERT_TRUE(showsModel(vt, r, m.screen(), g.utf8))
                << "seed " << seed << " step " << step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RendererGeometry,
                         ::testing::Values(Geometry{25, 80, true}, Geometry{25, 80, false},
                                           Geometry{30, 100, true}, Geometry{24, 80, true},
                                           Geometry{20, 60, true}, Geometry{26, 79, false}),
                         [](const auto& p) {
                             // Test names must be unique: the suffix tells 25x80Utf8 from
                             // 25x80Ascii.
                             return std::to_string(p.param.rows) + "x" +
                                    std::to_string(p.param.columns) +
                                    (p.param.utf8 ? "Utf8" : "Ascii");
                         });

class RendererTest : public ::testing::Test {
  protected:
    // The first drawing is done here, so what a test draws later holds only its own changes.
    void SetUp() override {
        r.setGeometry(25, 80);
        draw();
    }
    std::string draw() {
        r.render(m.screen(), out);
        std::string bytes = out.take();
        vt.feed(bytes);
        return bytes;
    }
    ScreenModel m;
    AnsiRenderer r;
    StringSink out;
    VtScreen vt{25, 80};
};

TEST_F(RendererTest, DrawsOnlyWhatChanged) {
    m.feed(numberedLines(0, 24) + at(10, 5));
    draw();
    EXPECT_EQ(draw(), "") << "nothing changed, nothing sent";
    m.feed("x");
    std::string one = draw();
    EXPECT_LE(one.size(), 12u) << one;
    m.feed(at(23, 79) + "\r\nfresh line");  // one scroll of the whole screen
    // The 24 numbered lines alone are over 140 characters, so a result under 40 bytes shows that
    // they were not sent again.
    std::string scrolled = draw();
    EXPECT_NE(scrolled.find('\n'), std::string::npos) << "lines moved by the host";
    EXPECT_LT(scrolled.size(), 40u);
    m.feed(at(5, 0) + "\033L");
    std::string inserted = draw();
    EXPECT_NE(inserted.find("\033[1L"), std::string::npos);
    EXPECT_LT(inserted.size(), 30u);
    EXPECT_TRUE(showsModel(vt, r, m.screen(), true));
}

TEST_F(RendererTest, StatusLineOnBottomRowOutsideTheScrollingRegion) {
    // On hosts taller than 25 rows a gap opens between the region, which stays at rows 0 to 23,
    // and the status line at the very bottom; showsModel() checks that the gap is blank.
    for (int rows : {25, 30, 40}) {
        ScreenModel model;
        AnsiRenderer renderer;
        renderer.setGeometry(rows, 80);
        VtScreen host(rows, 80);
        StringSink sink;
        model.feed("\033x1" + at(24, 0) + "\033pSTATUS\033q" + at(0, 0) + numberedLines(0, 40));
        renderer.render(model.screen(), sink);
        host.feed(sink.take());
        EXPECT_EQ(host.rowText(rows - 1).substr(0, 6), "STATUS") << rows << " rows";
        EXPECT_TRUE(host.reverseAt(rows - 1, 0));
        EXPECT_EQ(host.regionTop, 0);
        EXPECT_EQ(host.regionBottom, 23);
        EXPECT_EQ(host.rowText(23).substr(0, 7), "line 39");
        EXPECT_TRUE(showsModel(host, renderer, model.screen(), true));
    }
}

TEST_F(RendererTest, BellCursorVisibilityAndShape) {
    m.feed("\a\033x5\033x4");
    draw();
    EXPECT_EQ(vt.bells, 1);
    EXPECT_FALSE(vt.cursorVisible);
    EXPECT_EQ(vt.cursorStyle, 2) << "a block";
    m.feed("\033y5");
    draw();
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_EQ(vt.cursorStyle, 2);
    m.feed("\033y4");
    draw();
    EXPECT_EQ(vt.cursorStyle, 0) << "the host terminal's own cursor";
    // Handing the terminal back gives it its own cursor again.
    m.feed("\033x4\033x5");
    draw();
    r.leave(m.screen(), out);
    vt.feed(out.take());
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_EQ(vt.cursorStyle, 0);
    // The streamed text is evaluated only on failure, so errors[0] is read only when there is an
    // entry.
    EXPECT_TRUE(vt.errors.empty()) << vt.errors[0];
}

TEST_F(RendererTest, GraphicsDrawnAsLineDrawingSymbols) {
    m.feed("\033Ff`a\033G");
    draw();
    EXPECT_EQ(vt.glyphAt(0, 0), "\u250c");
    EXPECT_EQ(vt.glyphAt(0, 1), "\u2502");
    EXPECT_EQ(vt.glyphAt(0, 2), "\u2500");
    r.setUtf8(false);
    // The model has not changed, so the symbols already on the host must be forgotten to be drawn
    // again in ASCII.
    r.invalidate();
    draw();
    EXPECT_EQ(vt.rowText(0).substr(0, 3), "+|-");
}

TEST_F(RendererTest, LeaveHandsBackAnOrdinaryTerminal) {
    m.feed("\033x5" + numberedLines(0, 5) + "\r\nprompt>");
    draw();
    r.leave(m.screen(), out);
    vt.feed(out.take());
    EXPECT_TRUE(vt.errors.empty());
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_TRUE(vt.autowrap);
    EXPECT_EQ(vt.regionTop, 0);
    EXPECT_EQ(vt.regionBottom, 24);
    // The five lines fill rows 1 to 5 and the prompt row 6, which makes 7 the next free row.
    EXPECT_EQ(vt.cursorRow, 7) << "on the line after the model's cursor";
    EXPECT_EQ(vt.cursorColumn, 0);
}

TEST_F(RendererTest, AdoptKeepsWhatAnotherProgramWrote) {
    m.feed("\033x1" + at(24, 0) + "mode line" + at(0, 0) + numberedLines(0, 20) + "\r\n");
    draw();
    r.leave(m.screen(), out);
    vt.feed(out.take());
    // The other program writes enough to scroll the host screen, its last line ending
    // on the host's bottom row.
    std::string child;
    for (int i = 0; i < 8; ++i) child += "child " + std::to_string(i) + "\r\n";
    vt.writePlain(child);
    ASSERT_EQ(vt.cursorRow, 24);
    // The host's real cursor position has to be passed in, since the other program moved it
    // without the renderer seeing it.
    r.adopt(m.screen(), vt.cursorRow, vt.cursorColumn, out);
    vt.feed(out.take());
    EXPECT_TRUE(vt.errors.empty());
    EXPECT_EQ(m.screen().row(), 23);
    EXPECT_EQ(m.screen().column(), 0);
    // The line was on host row 23 with the cursor below it on 24. The model's last ordinary row is
    // 23, so everything moves up one and the bottom row is free for the 25th line.
    EXPECT_EQ(vt.rowText(22).substr(0, 7), "child 7");
    EXPECT_EQ(vt.rowText(24).substr(0, 9), "mode line") << "the 25th line is drawn again";
    m.feed("\r\nDrovik-MS>");
    draw();
    EXPECT_EQ(vt.rowText(21).substr(0, 7), "child 7");
    EXPECT_EQ(vt.rowText(23).substr(0, 10), "Drovik-MS>");
    EXPECT_EQ(vt.regionBottom, 23);
    EXPECT_EQ(vt.cursorRow, 23);
    EXPECT_EQ(vt.cursorColumn, 10);
}

TEST_F(RendererTest, AdoptWithCursorHigherUpKeepsItsLine) {
    m.feed("abc");
    draw();
    r.leave(m.screen(), out);
    vt.feed(out.take());
    vt.writePlain("ls output\r\n");
    // The cursor is on row 2, within the model's ordinary rows, so nothing has to scroll and model
    // and host rows agree.
    r.adopt(m.screen(), vt.cursorRow, vt.cursorColumn, out);
    vt.feed(out.take());
    EXPECT_EQ(m.screen().row(), 2);
    EXPECT_EQ(vt.rowText(1).substr(0, 9), "ls output");
    EXPECT_EQ(vt.rowText(0).substr(0, 3), "abc");
}

}  // namespace

namespace {

// Host rows come padded with blanks to the full width; a blank row becomes an empty string.
std::string trimmedRow(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Lines that scroll off the top while the 25th line is blank reach the host's history,
// in order and each once, however many scroll between two drawings.
TEST(RendererHistory, LinesLeavingTheTopReachTheHostsHistory) {
    struct Case {
        int rows;
        int columns;
        int linesPerDrawing;
    } cases[] = {{25, 80, 1}, {25, 80, 7}, {25, 80, 200}, {30, 100, 3}, {30, 100, 100}};
    for (const Case& c : cases) {
        ScreenModel m;
        AnsiRenderer r;
        r.setGeometry(c.rows, c.columns);
        VtScreen vt(c.rows, c.columns);
        StringSink out;
        r.render(m.screen(), out);
        const int total = 400;
        for (int i = 0; i < total; ++i) {
            m.feed((i ? "\r\n" : "") + std::string("line ") + std::to_string(i));
            if (i % c.linesPerDrawing == 0) {
                m.feed("\033pX\033q\b");  // something drawn in between, then written over
                m.feed(std::to_string(i % 10));
            }
            if ((i + 1) % c.linesPerDrawing == 0 || i == total - 1) {
                r.render(m.screen(), out);
                vt.feed(out.take());
            }
        }
        ASSERT_TRUE(showsModel(vt, r, m.screen(), true)) << c.rows << " rows";
        std::vector<std::string> want;
        for (int i = 0; i < total - kScreenRows; ++i) {
            std::string line = "line " + std::to_string(i);
            if (i % c.linesPerDrawing == 0) line += std::to_string(i % 10);
            want.push_back(line);
        }
        std::vector<std::string> got;
        for (const std::string& h : vt.history) got.push_back(trimmedRow(h));
        // The host also passes on the blank rows it showed before the text began.
        while (!got.empty() && got.front().empty() && got.size() > want.size())
            got.erase(got.begin());
        EXPECT_EQ(got, want) << c.rows << "x" << c.columns << ", drawn every " << c.linesPerDrawing
                             << " lines";
    }
}

TEST(RendererHistory, ScrollingRegionOnlyWhileTheTwentyFifthLineShowsSomething) {
    ScreenModel m;
    AnsiRenderer r;
    r.setGeometry(25, 80);
    VtScreen vt(25, 80);
    StringSink out;
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this lambda; the test
    // itself goes on.
    auto draw = [&] {
        r.render(m.screen(), out);
        vt.feed(out.take());
        ASSERT_TRUE(showsModel(vt, r, m.screen(), true));
    };
    draw();
    m.feed(numberedLines(0, 30));
    draw();
    EXPECT_EQ(vt.regionBottom, 24) << "nothing on the 25th line: no region";
    size_t before = vt.history.size();
    EXPECT_GE(before, 6u);

    // Saves the cursor, writes the 25th line in reverse and restores the cursor, so that the next
    // numbered lines go on from the bottom of the ordinary screen.
    m.feed("\033j\033x1\033Y8 \033p mode line \033q\033k\033y1");
    draw();
    EXPECT_EQ(vt.regionBottom, 23);
    m.feed(numberedLines(30, 10));
    draw();
    EXPECT_EQ(vt.rowText(24).substr(0, 11), " mode line ") << "the 25th line stays put";
    EXPECT_EQ(vt.history.size(), before) << "the whole screen never scrolled";

    // The 25th line is erased and three lines scroll before a single drawing. The region has to be
    // opened before the host scrolls, or those lines would miss the history.
    m.feed("\033j\033x1\033Y8 \033l\033k\033y1" + numberedLines(40, 3));
    draw();
    EXPECT_EQ(vt.regionBottom, 24);
    EXPECT_EQ(trimmedRow(vt.rowText(24)), "");
    ASSERT_EQ(vt.history.size(), before + 3);
    EXPECT_EQ(trimmedRow(vt.history.back()), "line 18");
}

}  // namespace
