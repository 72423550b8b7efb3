/*
 * Checks the console's output byte by byte and by what it leaves on the screen model. The fixture
 * sends output into a string and takes keys from a pipe; a test calls an operation, takes the
 * bytes and reads the screen that the same bytes have drawn. Cursor reports come back as keys, so
 * saving a screen involves both sides. The tests of standard output run the console in a child
 * process, and the parent judges its exit code and output.
 */
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "console/keyboard.h"
#include "console/screen_model.h"
#include "host/drives.h"
#include "support/forked_child.h"
#include "support/vt_screen.h"

namespace {

// Builds the cursor move ESC Y, counting from 0. Row and column travel as single characters 32
// above their value, so at(3, 9) is ESC Y # ).
std::string at(int row, int column) {
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

/// Console output captured, the keyboard on a pipe.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        keyRead = fds[0];
        // The write end stays open for the whole test: an empty pipe then means no key, where a
        // closed one would mean the end of the keyboard.
        keyWrite = fds[1];
        keyboardUseFd(keyRead);
        consoleCaptureForTest(&out);
    }
    void TearDown() override {
        // Capture and keyboard outlive the fixture, so both are turned away from the string and
        // the pipe before those are gone.
        consoleCaptureForTest(nullptr);
        keyboardUseFd(0);
        close(keyRead);
        close(keyWrite);
    }
    std::string take() {
        std::string s;
        // The swap empties the string in place; its address, which the capture holds, stays the
        // same, so later output still lands in it.
        s.swap(out);
        return s;
    }
    const Framebuffer& screen() { return consoleModel().screen(); }
    std::string out;
    int keyRead = -1;
    int keyWrite = -1;
};

TEST_F(ConsoleTest, OperationsWriteTheirExactSequences) {
    // In the status line cases ESC j and ESC k save and restore the cursor, ESC x 1 and ESC y 1
    // switch the 25th line on and off, and ESC Y 8 space goes to row 24, column 0, as '8' is 24 +
    // 32. ESC p and ESC q put the text in reverse.
    struct {
        const char* name;
        std::function<void()> op;
        std::string bytes;
    } cases[] = {
        {"clearScreen", clearScreen, "\033E"},
        {"cursorHome", cursorHome, "\033H"},
        {"clearToEndOfLine", clearToEndOfLine, "\033K"},
        {"clearCurrentLine", clearCurrentLine, "\r\033K"},
        {"eraseLastTwo", eraseLastTwo, "\b\b  \b\b"},
        {"setCursorHome", [] { setCursor(0, 0); }, "\033Y  "},
        {"setCursor", [] { setCursor(23, 79); }, "\033Y7o"},
        {"setCursorStatusLine", [] { setCursor(24, 0); }, "\033Y8 "},
        {"writeStatusLine", [] { writeStatusLine("Mode"); },
         "\033j\033x1\033Y8 \033pMode\033q\033k\033y1"},
        {"writeStatusLineEmpty", [] { writeStatusLine(""); },
         "\033j\033x1\033Y8 \033p\033q\033k\033y1"},
        {"clearStatusLine", clearStatusLine, "\033j\033x1\033Y8 \033l\033k\033y1"},
        {"writeTextLine", [] { writeTextLine(std::string_view("a$\033b", 4)); }, "a$\033b\r\n"},
        {"beep", beep, "\a"},
        {"conOutAnyByte",
         [] {
             conOut('\0');
             conOut('\xff');
         },
         std::string("\0\xff", 2)},
        {"conPrint", [] { conPrint("\r\n?Not confirmed"); }, "\r\n?Not confirmed"},
    };
    for (const auto& c : cases) {
        c.op();
        EXPECT_EQ(take(), c.bytes) << c.name;
    }
}

TEST_F(ConsoleTest, StatusLineIsWrittenReversedAndTheCursorStays) {
    conPrint("prompt>" + at(3, 9));
    writeStatusLine("Esc chr: ^]");
    EXPECT_EQ(trimmed(screen().rowText(kStatusRow)), "Esc chr: ^]");
    EXPECT_EQ(screen().cell(kStatusRow, 0).attr, kAttrReverse);
    EXPECT_EQ(screen().cell(kStatusRow, 11).attr, 0) << "nothing reversed past the text";
    EXPECT_EQ(screen().row(), 3);
    EXPECT_EQ(screen().column(), 9);
    EXPECT_FALSE(screen().mode(kModeStatusLine)) << "the 25th line is given up again";
    EXPECT_FALSE(screen().reverse());

    writeStatusLine("");  // an empty text changes nothing there
    EXPECT_EQ(trimmed(screen().rowText(kStatusRow)), "Esc chr: ^]");
    EXPECT_EQ(screen().row(), 3);
    EXPECT_EQ(screen().column(), 9);

    clearStatusLine();
    EXPECT_EQ(trimmed(screen().rowText(kStatusRow)), "");
    EXPECT_EQ(screen().row(), 3);
    EXPECT_EQ(screen().column(), 9);
    EXPECT_EQ(trimmed(screen().rowText(0)), "prompt>");
}

TEST_F(ConsoleTest, EraseLastTwoErasesTheEchoOfABackspace) {
    conPrint("Drovik-MS>sed^H");
    // The ^ and H are two printed characters in columns 13 and 14. Two steps back, two blanks and
    // two steps back again leave the cursor at 13.
    eraseLastTwo();
    EXPECT_EQ(trimmed(screen().rowText(0)), "Drovik-MS>sed");
    EXPECT_EQ(screen().column(), 13);
}

TEST_F(ConsoleTest, CursorReportArrivesAsKeys) {
    conPrint(at(7, 20) + "\033n");
    std::string keys;
    for (int i = 0; i < 4; ++i) keys += static_cast<char>(readKey());
    // ESC n asks where the cursor is. Row 7 and column 20 come back with 32 added, as 39 (') and
    // 52 (4).
    EXPECT_EQ(keys, "\033Y'4");
    EXPECT_FALSE(keyWaiting());
}

struct SavedScreen {
    const char* name;
    std::string draw;           // what is on the screen when it is saved
    std::string beforeRestore;  // modes set between save and restore
};

void PrintTo(const SavedScreen& s, std::ostream* os) { *os << s.name; }

class SaveRestore : public ConsoleTest, public ::testing::WithParamInterface<SavedScreen> {};

TEST_P(SaveRestore, GivesBackTheSameLinesAndCursor) {
    const SavedScreen& c = GetParam();
    conPrint(c.draw);
    // A copy is needed because screen() refers to the live model, which saveScreen is about to
    // clear.
    Cell before[kScreenRows][kScreenColumns];
    for (int r = 0; r < kScreenRows; ++r)
        std::memcpy(before[r], screen().rowCells(r), sizeof before[r]);
    int row = screen().row(), column = screen().column();
    ASSERT_EQ(write(keyWrite, "q", 1), 1);  // a key typed meanwhile stays for the program

    saveScreen();
    for (int r = 0; r < kScreenRows; ++r)
        EXPECT_EQ(trimmed(screen().rowText(r)), "") << "row " << r;
    EXPECT_EQ(pollKey(), 'q') << "saveScreen takes only the cursor report";
    EXPECT_EQ(pollKey(), kNoKey);

    conPrint("junk on the screen meanwhile\r\n" + c.beforeRestore);
    // Read after beforeRestore has been printed: a restore must keep the modes in force when it is
    // called, not those of the time of the save.
    bool wrap = screen().wrap(), insert = screen().insertMode(), reverse = screen().reverse(),
         graphics = screen().graphics();
    take();
    restoreScreen();
    std::string bytes = take();
    EXPECT_EQ(bytes.substr(0, 2), "\033E");
    // at() makes four bytes, so this demands that the cursor move comes last, after any text that
    // would have shifted the cursor.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), at(row, column));
    for (int r = 0; r < kScreenRows; ++r)
        for (int col = 0; col < kScreenColumns; ++col)
            ASSERT_EQ(screen().cell(r, col), before[r][col]) << "row " << r << " column " << col;
    EXPECT_EQ(screen().row(), row);
    EXPECT_EQ(screen().column(), column);
    EXPECT_EQ(screen().wrap(), wrap);
    EXPECT_EQ(screen().insertMode(), insert);
    EXPECT_EQ(screen().reverse(), reverse);
    EXPECT_EQ(screen().graphics(), graphics);
}

// FullBottomLine fills row 23 to column 79, where a redraw that wraps could scroll the screen.
// CursorAtLastCell goes down 22 lines, draws 79 dashes and parks the cursor in the row below them.
// ModesOnAtRestore has reverse, graphics and insert on, which would spoil cells redrawn under
// them.
INSTANTIATE_TEST_SUITE_P(
    Screens, SaveRestore,
    ::testing::Values(
        SavedScreen{"Blank", "", ""},
        SavedScreen{"Text", "Connected.\r\nlogin: guest\r\nPassword:", ""},
        SavedScreen{"Attributes",
                    "\033pinverse\033q plain \033F`aaf\033G ^~ end" + at(5, 40) + "\033pX\033q",
                    ""},
        SavedScreen{"FullBottomLine", at(23, 0) + std::string(80, '#') + at(23, 79), ""},
        SavedScreen{"CursorAtLastCell",
                    std::string(22, '\n') + "\r" + std::string(79, '-') + at(23, 79), ""},
        SavedScreen{"ModesOnAtRestore", "abc\r\ndef", "\033p\033F\033@\033w"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConsoleTest, RestoreOfABlankScreenIsClearAndCursor) {
    conPrint(at(4, 2));
    saveScreen();
    take();
    restoreScreen();
    // With no text to redraw, a restore is six bytes: ESC E, then ESC Y with '$' (4 + 32) and '"'
    // (2 + 32).
    EXPECT_EQ(take(), "\033E" + at(4, 2));
}

TEST_F(ConsoleTest, DiskDriveCheck) {
    if (driveCount() != 0) GTEST_SKIP() << "drives were set up by an earlier test in this process";
    checkDiskDrives();
    EXPECT_EQ(take(), "\r\n?Warning: System has no disk drives");
    initDrives();
    checkDiskDrives();
    EXPECT_EQ(take(), "");
}

// --- The console on standard output, in a child process.

ChildOptions withEnv(const std::string& setting) {
    ChildOptions o;
    o.env = {setting};
    return o;
}

TEST(ConsoleOutput, H19ModeWritesTheBytesUnchanged) {
    const std::string bytes =
        "VICTOR/SIRIUS\r\n\033E\033[2J\033Y8 \033x1\033n\x9b\x01\xff" + std::string(5000, 'x');
    ChildOutcome o = runForked(
        [&] {
            consoleStart();
            // gtest failures recorded in the child would not reach the parent, so a wrong mode is
            // told by the exit code.
            if (consoleMode() != ConsoleMode::kH19) return 1;
            conPrint(bytes);
            consoleStop();
            return 0;
        },
        withEnv("DROVIK_CONSOLE=h19"));
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.output, bytes);
}

TEST(ConsoleOutput, DefaultModeOnAPipeIsH19) {
    ChildOutcome o = runForked(
        [] {
            consoleStart();
            return consoleMode() == ConsoleMode::kH19 ? 0 : 1;
        },
        withEnv("DROVIK_CONSOLE="));
    EXPECT_EQ(o.code, 0);
}

TEST(ConsoleOutput, OutputIsHeldUntilFlushedThenWrittenAtOnce) {
    ChildOutcome o = runForked(
        [] {
            int fds[2];
            if (pipe(fds) != 0) return 1;
            // Done before consoleStart so that the console's output runs into a pipe whose other
            // end this same process can poll.
            dup2(fds[1], 1);
            consoleStart();
            conPrint("held ");
            conPrint("back");
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 0) != 0) return 2;  // nothing may have gone out yet
            conFlush();
            char buf[64];
            ssize_t n = read(fds[0], buf, sizeof buf);  // one read takes the whole flush
            return n == 9 && std::memcmp(buf, "held back", 9) == 0 ? 0 : 3;
        },
        withEnv("DROVIK_CONSOLE=h19"));
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
}

TEST(ConsoleOutput, AnsiModeDrawsOnlyWhatTheModelUnderstands) {
    // A remote computer's attempt to drive the host terminal: colours, a window title,
    // a C1 control sequence introducer, an erase of the host's scroll-back.
    const std::string remote =
        "\033[31mred\033]0;title\a\x9b"
        "2J\033[3Jok\r\n\033pinv\033q";
    ChildOutcome o = runForked(
        [&] {
            // The fork copies the model as earlier tests left it, so it is cleared for the text to
            // begin at row 0.
            consoleModel().reset();
            consoleStart();
            if (consoleMode() != ConsoleMode::kAnsi) return 1;
            conPrint(remote);
            consoleStop();
            return 0;
        },
        withEnv("DROVIK_CONSOLE=ansi"));
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.output.find("\033[31m"), std::string::npos);
    EXPECT_EQ(o.output.find("\033]"), std::string::npos);
    EXPECT_EQ(o.output.find("\x9b"), std::string::npos);
    EXPECT_EQ(o.output.find("\033[3J"), std::string::npos);
    VtScreen vt(25, 80);
    vt.feed(o.output);
    EXPECT_TRUE(vt.errors.empty()) << vt.errors[0];
    // What the Heath-19 makes of those bytes: ESC [ holds the screen, ESC ] is ignored,
    // 0x9b is ESC without bit 7 and takes the '2' with it.
    ScreenModel m;
    m.feed(remote);
    EXPECT_EQ(trimmed(vt.rowText(0)), trimmed(m.screen().rowText(0)));
    EXPECT_EQ(trimmed(vt.rowText(1)), "inv");
    EXPECT_TRUE(vt.reverseAt(1, 0));
}

}  // namespace
