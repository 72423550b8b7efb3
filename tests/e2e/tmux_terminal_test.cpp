// CONNECT seen by its user: the program in a tmux pane (ansi mode), its line on a
// pseudo-terminal whose other end the test drives as the remote computer. What the
// pane shows for Heath-19 output, what typed keys send, what the escape commands do,
// and that nothing the remote sends can drive the user's terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "support/serial_line.h"
#include "support/tmux_session.h"

namespace {

std::string at(int row, int column) {
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}

std::string numbered(int first, int count) {
    std::string s;
    for (int i = first; i < first + count; ++i) s += (i > first ? "\r\n" : "") + std::to_string(i);
    return s;
}

class TmuxTerminal : public TmuxConnectTest {
  protected:
    /// Starts the program in a pane and CONNECTs, after the commands `before`.
    void connect(int rows = 25, int columns = 80, const std::vector<std::string>& before = {},
                 std::vector<std::string> env = {}) {
        Connect how;
        how.rows = rows;
        how.columns = columns;
        how.before = before;
        how.env = std::move(env);
        TmuxConnectTest::connect(how);
        if (std::find(before.begin(), before.end(), "set mode-line off") != before.end()) {
            ASSERT_TRUE(waitForRows({""})) << t_.dump();
        }
    }
    /// The remote sends a clear screen with its modes put back, then `stream`.
    void remote(const std::string& stream) { line_.send("\033E\033q\033G\033O\033v" + stream); }
};

struct Stream {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;  // the pane's top rows, trimmed
    int cursorRow;
    int cursorColumn;
};

// What a Heath-19 shows for these streams, row by row; the mode line stays on the
// pane's bottom row throughout.
const Stream kStreams[] = {
    {"CursorAddressing",
     at(5, 10) + "X" + at(0, 79) + "R" + at(2, 3) + "\033Ab\033Dc\033Cd",
     {std::string(79, ' ') + "R", "   c d", "", "", "", "          X"},
     1,
     6},
    {"Erasing",
     "line one\r\nline two\r\nline three\r\nline four" + at(1, 4) + "\033K" + at(2, 5) + "\033o" +
         at(3, 0) + "\033l" + at(0, 4) + "\033b",
     {"     one", "line", "      hree"},
     0,
     4},
    {"EraseToEndOfScreen", "aaaa\r\nbbbb\r\ncccc" + at(1, 2) + "\033J", {"aaaa", "bb"}, 1, 2},
    {"InsertAndDeleteLines",
     "a\r\nb\r\nc\r\nd" + at(1, 0) + "\033Lnew" + at(3, 0) + "\033M",
     {"a", "new", "b", "d"},
     3,
     0},
    {"InsertAndDeleteCharacters", "abcdef" + at(0, 2) + "\033N\033@XY\033O", {"abXYdef"}, 0, 4},
    {"ReverseIndexAtTheTop", "one\r\ntwo\033H\033Itop", {"top", "one", "two"}, 0, 3},
    {"GraphicsMode",
     "\033Ffaaac\033G\r\n\033F`   `\033G\r\n\033Feaaad\033G",
     {"┌───┐", "│   │", "└───┘"},
     2,
     5},
    {"ScrollingKeepsTheModeLine",
     numbered(0, 40),
     {"16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27",
      "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39"},
     23,
     2},
    {"WrapAtColumn80",
     std::string(85, 'x') + at(3, 0) + "\033w" + std::string(82, 'y') + "z",
     {std::string(80, 'x'), "xxxxx", "", std::string(79, 'y') + "z"},
     3,
     79},
};

class TmuxTerminalSizes : public TmuxTerminal,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TmuxTerminalSizes, PaneShowsWhatAHeath19Shows) {
    {
        const auto [rows, columns] = GetParam();
        connect(rows, columns);
        for (const Stream& s : kStreams) {
            SCOPED_TRACE(s.name);
            remote(s.bytes);
            EXPECT_TRUE(waitForRows(s.rows, true)) << t_.dump();
            EXPECT_EQ(t_.cursor(), std::make_pair(s.cursorRow, s.cursorColumn));
        }
        remote("norm \033pREV\033q norm");
        ASSERT_TRUE(waitForRows({"norm REV norm"}, true)) << t_.dump();
        EXPECT_NE(t_.rowWithAttributes(0).find("\033[7mREV"), std::string::npos)
            << t_.rowWithAttributes(0);
        EXPECT_NE(t_.rowWithAttributes(rows - 1).find("\033[7m"), std::string::npos)
            << "the mode line in reverse video";
        // The remote writes on the 25th line itself, over the mode line.
        remote("top\033j\033x1" + at(24, 0) + "REMOTE\033k\033y1");
        std::vector<std::string> want = {"top"};
        want.resize(static_cast<size_t>(rows));
        want.back() = "REMOTE" + kModeLine.substr(6);
        EXPECT_TRUE(t_.waitForScreen(want)) << t_.dump();
        EXPECT_EQ(t_.cursor(), std::make_pair(0, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Panes, TmuxTerminalSizes,
                         ::testing::Values(std::pair{25, 80}, std::pair{30, 100}),
                         [](const auto& p) {
                             return std::to_string(p.param.first) + "x" +
                                    std::to_string(p.param.second);
                         });

TEST_F(TmuxTerminal, TypedKeysReachTheLineAsAHeath19SendsThem) {
    connect();
    std::set<std::string> done;
    // Each key the map names: what a Heath-19 sends for it, or nothing for the keys it
    // does not have (the next key shows that nothing came before it).
    for (const HostKey& k : kHostKeys) {
        if (!done.insert(k.name).second) continue;
        t_.sendKey(k.name);
        t_.sendText(".");
        EXPECT_EQ(hexBytes(line_.receiveThrough('.')), hexBytes(std::string(k.sends) + "."))
            << k.name;
    }
    t_.sendText("plain text");
    EXPECT_EQ(line_.receive(10), "plain text");
    t_.sendKey("C-a");
    t_.sendKey("Escape");
    t_.sendKey("Enter");
    EXPECT_EQ(hexBytes(line_.receive(3)), "01 1B 0D") << "control keys and a lone ESC as typed";
    EXPECT_EQ(line_.receiveFor(100), "");
}

TEST_F(TmuxTerminal, EscapeCommands) {
    connect(25, 80, {}, {"DROVIK_DOS=1"});
    line_.send("remote text");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << t_.dump();

    // ? shows the help and waits for the next key; x is none, so back to the terminal.
    t_.sendKey("C-]");
    t_.sendText("?");
    ASSERT_TRUE(t_.waitForText("Command>")) << t_.dump();
    EXPECT_EQ(t_.screen()[10], " Typing the escape character will send it to the host");
    EXPECT_EQ(t_.screen()[24], "") << "no mode line during escape commands";
    t_.sendText("x");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << "the screen comes back\n" << t_.dump();
    EXPECT_EQ(t_.cursor(), std::make_pair(0, 11));

    // S: the status, until a space.
    t_.sendKey("C-]");
    t_.sendText("s");
    ASSERT_TRUE(t_.waitForText("Type space to continue")) << t_.dump();
    EXPECT_EQ(t_.screen()[0], " HEATH-19 emulation On                   Local echo Off");
    t_.sendText("a ");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << t_.dump();

    // The escape character twice sends it; 0 sends a NUL; B a break.
    t_.sendKey("C-]");
    t_.sendKey("C-]");
    t_.sendKey("C-]");
    t_.sendText("0");
    t_.sendKey("C-]");
    t_.sendText("b");
    t_.sendText("k");
    EXPECT_EQ(hexBytes(line_.receive(3)), "1D 00 6B");

    // M: the mode line goes, and comes back.
    t_.sendKey("C-]");
    t_.sendText("m");
    ASSERT_TRUE(waitForRows({"remote text"})) << t_.dump();
    t_.sendKey("C-]");
    t_.sendText("M");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << t_.dump();

    // Q and R with no log: the bell, and back to the terminal.
    t_.sendKey("C-]");
    t_.sendText("q");
    t_.sendKey("C-]");
    t_.sendText("r");
    t_.sendText("z");
    EXPECT_EQ(line_.receive(1), "z");

    // P under MS-DOS 1: PUSH's message, then a space.
    t_.sendKey("C-]");
    t_.sendText("p");
    ASSERT_TRUE(
        t_.waitForText("This command works only for DOS 2.0 and aboveType space to continue"))
        << t_.dump();
    t_.sendText(" ");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << t_.dump();

    // C: back at the prompt; the next CONNECT brings the screen back.
    t_.sendKey("C-]");
    t_.sendText("c");
    ASSERT_TRUE(t_.waitForText("Drovik-MS>")) << t_.dump();
    t_.sendText("connect");
    t_.sendKey("Enter");
    ASSERT_TRUE(waitForRows({"remote text"}, true)) << t_.dump();
}

TEST_F(TmuxTerminal, RemoteCannotDriveTheUsersTerminal) {
    connect();
    const std::string title = t_.query({"display-message", "-p", "-t", "t", "#{pane_title}"});
    // Title, clipboard, colour and capability queries, a scrolling region, cursor and
    // device reports, a terminal reset: none may reach the pane as sent.
    line_.send(
        "\033]0;PWNED\a\033]52;c;cHduZWQ=\a\033]11;?\a\033P+q544e\033\\\033[2;5r\033[6n\033[c"
        "\033[>c\033c\033[?1049h\033[?1000h\033Zend");
    ASSERT_TRUE(t_.waitForText("end")) << t_.dump();
    EXPECT_EQ(t_.query({"display-message", "-p", "-t", "t", "#{pane_title}"}), title);
    EXPECT_EQ(t_.query({"list-buffers"}), "") << "nothing reached the clipboard";
    EXPECT_EQ(t_.query({"display-message", "-p", "-t", "t", "#{alternate_on}#{mouse_any_flag}"}),
              "00\n");
    EXPECT_EQ(hexBytes(line_.receiveFor(300)), "1B 2F 4B")
        << "the Heath-19 identified itself (ESC Z); no answer of the host terminal was typed";
    // What a Heath-19 makes of it is shown as text; the mode line is still there.
    EXPECT_EQ(t_.screen()[24], kModeLine) << t_.dump();
    line_.send(std::string(30, '\n'));
    remote("after");
    EXPECT_TRUE(waitForRows({"after"}, true)) << t_.dump();
}

TEST_F(TmuxTerminal, WithoutTheModeLineScrolledLinesReachThePanesHistory) {
    connect(25, 80, {"set mode-line off"});
    line_.send(numbered(0, 60));
    std::vector<std::string> rows;
    for (int i = 36; i < 60; ++i) rows.push_back(std::to_string(i));
    ASSERT_TRUE(waitForRows(rows)) << t_.dump();
    std::vector<std::string> history = t_.history();
    std::vector<std::string> want;
    for (int i = 0; i < 36; ++i) want.push_back(std::to_string(i));
    ASSERT_GE(history.size(), want.size());
    EXPECT_EQ(
        std::vector<std::string>(history.end() - static_cast<long>(want.size()), history.end()),
        want);
}

TEST_F(TmuxTerminal, ResizeRedrawsTheScreen) {
    connect();
    const std::string last = "the last line, with more text than sixty columns can show.....!";
    line_.send(numbered(0, 24) + "\r\n" + last);
    std::vector<std::string> rows;
    for (int i = 1; i < 24; ++i) rows.push_back(std::to_string(i));
    rows.push_back(last);
    ASSERT_TRUE(waitForRows(rows, true)) << t_.dump();

    // Larger: the 24 lines at the top left, the mode line on the new bottom row.
    ASSERT_TRUE(t_.resize(32, 100));
    rows_ = 32;
    EXPECT_TRUE(waitForRows(rows, true)) << t_.dump();

    // Smaller: the lowest rows that fit and the left columns; the mode line at the
    // bottom, cut; nothing wraps.
    ASSERT_TRUE(t_.resize(20, 60));
    rows_ = 20;
    std::vector<std::string> small(rows.end() - 19, rows.end());
    small.back() = small.back().substr(0, 60);
    small.push_back(kModeLine.substr(0, 60));
    EXPECT_TRUE(t_.waitForScreen(small)) << t_.dump();
    EXPECT_EQ(t_.cursor(), std::make_pair(18, 59));
    // Back to the screen's size: all of it again.
    ASSERT_TRUE(t_.resize(25, 80));
    rows_ = 25;
    EXPECT_TRUE(waitForRows(rows, true)) << t_.dump();
}

}  // namespace

namespace {

// Transparent: the escape commands show on a screen of their own and give the remote's
// screen back as it was; leaving CONNECT gives the prompt screen back, the remote's
// last screen going into the pane's history; no mode line at any time.
TEST_F(TmuxTerminal, TransparentKeepsTheRemotesScreenAndGivesThePromptScreenBack) {
    Connect how;
    how.transparent = true;
    TmuxConnectTest::connect(how);
    const std::vector<std::string> prompt = t_.screen();
    const int promptRow = t_.cursor().first;
    line_.send("\033[1;32mremote\033[m line one\r\nremote line two");
    ASSERT_TRUE(t_.waitForText("remote line two")) << t_.dump();
    const std::vector<std::string> remoteScreen = t_.screen();
    const auto cursor = t_.cursor();
    EXPECT_EQ(remoteScreen.back(), "") << "no mode line";

    t_.sendKey("C-]");
    t_.sendText("s");
    ASSERT_TRUE(t_.waitForText("Type space to continue")) << t_.dump();
    EXPECT_EQ(t_.screen()[0], " HEATH-19 emulation Off                  Local echo Off");
    t_.sendText(" ");
    EXPECT_TRUE(t_.waitForScreen(remoteScreen)) << t_.dump();
    EXPECT_EQ(t_.cursor(), cursor);
    t_.sendText("k");
    EXPECT_EQ(line_.receive(1), "k") << "the terminal runs again";

    t_.sendKey("C-]");
    t_.sendText("c");
    std::vector<std::string> back = prompt;
    back[static_cast<size_t>(promptRow) + 1] = "Drovik-MS>";  // and the next prompt
    EXPECT_TRUE(t_.waitForScreen(back)) << t_.dump();
    const std::vector<std::string> history = t_.history();
    EXPECT_NE(std::find(history.begin(), history.end(), "remote line two"), history.end())
        << "the remote's screen went into the history";
}

}  // namespace
