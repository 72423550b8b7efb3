// The ansi drawing of the Heath-19 screen, read back from a real terminal emulator:
// the renderer's output for a few screens is shown in a tmux pane and the pane must
// show what the screen model holds, the 25th line on its bottom row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/ansi_renderer.h"
#include "console/screen_model.h"
#include "support/tmux_session.h"

namespace {

// The using-declaration keeps the other put overloads of ByteSink visible, which the override
// would otherwise hide.
struct StringSink final : ByteSink {
    using ByteSink::put;
    void put(const char* data, size_t count) override { s.append(data, count); }
    std::string s;
};

// ESC Y takes row and column as single characters offset by 32: at(10, 3) ends in '*' (42) and '#'
// (35).
std::string at(int row, int column) {
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}

std::string lines(int first, int count) {
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += "\r\nline " + std::to_string(i) + " of the remote text";
    return s;
}

struct Scene {
    const char* name;
    int rows;
    std::vector<std::string> steps;  // drawn after each step, as the console flushes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Scene.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

class TmuxRenderer : public ::testing::TestWithParam<Scene> {};

TEST_P(TmuxRenderer, PaneShowsTheModel) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    const Scene& scene = GetParam();
    ScreenModel m;
    AnsiRenderer r;
    r.setGeometry(scene.rows, 80);
    r.setUtf8(true);
    StringSink out;
    // The sink gathers the drawing of all steps, so the pane plays them in order and must end up
    // like the model after the last one.
    for (const std::string& step : scene.steps) {
        m.feed(step);
        r.render(m.screen(), out);
    }
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/drovik-render-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, out.s.data(), out.s.size()), static_cast<ssize_t>(out.s.size()));
    close(fd);

    // Pane rows that no model row maps to stay empty here and must be blank in the pane.
    std::vector<std::string> want(static_cast<size_t>(scene.rows));
    for (int row = 0; row < kModelRows; ++row) {
        int h = r.hostRowOf(row);
        if (h < 0) continue;
        std::string text;
        for (int c = 0; c < kScreenColumns; ++c)
            text += AnsiRenderer::glyph(m.screen().cell(row, c), true);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        want[static_cast<size_t>(h)] = text;
    }

    TmuxSession t;
    // The sleep keeps the pane's command running once cat is done, so the screen can still be
    // read.
    ASSERT_TRUE(
        t.start({"sh", "-c", std::string("cat ") + name + "; exec sleep 600"}, scene.rows, 80));
    // The result is held back so that the file is removed before the assertion can leave the test,
    // yet not before cat has had time to read it.
    bool same = t.waitForScreen(want);
    unlink(name);
    std::string expected;
    for (const std::string& w : want) expected += w + "\n";
    ASSERT_TRUE(same) << "pane:\n" << t.dump() << "model:\n" << expected;
    EXPECT_EQ(t.cursor(), std::make_pair(r.hostRowOf(m.screen().row()), m.screen().column()));
    if (m.screen().cell(kStatusRow, 0).attr & kAttrReverse) {
        EXPECT_NE(t.rowWithAttributes(scene.rows - 1).find("\033[7m"), std::string::npos)
            << "the 25th line is in reverse video";
    }
}

// In the address after ESC Y, '8' is 56 - 32 = row 24 and the space is column 0. ESC j and ESC k
// save and restore the cursor around it, so remote text goes on where it was.
const std::string kModeLine =
    "\033j\033x1\033Y8 \033p Esc chr: ^], Port: 1, Speed: 1200, Parity: None, Echo: Rem, Type ^]? "
    "for Help "
    "\033q\033k\033y1";

// The scene names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Screens, TmuxRenderer,
    ::testing::Values(
        Scene{"StatusLineOnBottomRowWhileTextScrolls",
              25,
              {"\033E" + kModeLine, lines(0, 10), lines(10, 30), "\r\nlogin: "}},
        Scene{"StatusLineOnBottomRowOfATallPane", 32, {kModeLine + lines(0, 40) + "\r\n$ "}},
        Scene{
            "LineEditingAndErasing",
            25,
            {"Drovik-MS>sed", "\b\b  \b\b", "\r\033K", "Drovik-MS>set speed", at(10, 0) + "middle",
             at(10, 3) + "\033K", "\033j" + at(3, 70) + "0123456789abc" + "\033k"}},
        Scene{"InsertAndDeleteLines",
              25,
              {lines(0, 23), at(5, 0) + "\033L\033L", at(10, 0) + "\033M", "\033H\033I\033I",
               at(20, 4) + "\033N\033N", at(12, 0) + "\033@inserted \033O"}},
        Scene{"ReverseVideoAndGraphics",
              25,
              {"\033pInverse\033q normal \033Ffaaaac\033G", at(2, 0) + "\033F`    `\033G",
               at(3, 0) + "\033Feaaaad\033G"}},
        Scene{"ShortPaneShowsTheBottomLines", 20, {lines(0, 23) + "\r\nbottom", kModeLine}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
