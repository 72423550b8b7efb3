// The terminal with real programs on the far side of the line, compared cell by cell
// with the same output in a plain tmux pane: a curses program run with TERM=h19 against
// CONNECT as a Heath-19, and what a device of today sends (UTF-8, 256 colours, the
// alternate screen, long lines) against CONNECT transparent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_harness.h"
#include "support/tmux_session.h"

namespace {

/// Runs `command` on a terminal of its own and joins that terminal to the line, as a
/// remote computer whose program writes to its terminal.
class RemoteProgram {
  public:
    bool start(int lineFd, const std::vector<std::string>& command,
               const std::vector<std::string>& env) {
        PtyOptions o;
        o.binary = command[0];
        o.args.assign(command.begin() + 1, command.end());
        o.env = env;
        o.raw = false;  // the program sets its terminal up itself
        o.rows = 24;
        o.columns = 80;
        if (!program_.start(o)) return false;
        fcntl(program_.master(), F_SETFL, fcntl(program_.master(), F_GETFL) | O_NONBLOCK);
        relay_ = std::thread([this, lineFd] { relay(lineFd, program_.master()); });
        return true;
    }
    ~RemoteProgram() {
        stop_ = true;
        if (relay_.joinable()) relay_.join();
    }

  private:
    void relay(int a, int b) {
        char buf[4096];
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = write(p[1 - i].fd, buf + done, static_cast<size_t>(n - done));
                    if (w > 0) done += w;
                    if (w < 0) poll(nullptr, 0, 1);
                }
            }
        }
    }
    PtyProcess program_;
    std::thread relay_;
    std::atomic<bool> stop_{false};
};

// The system's Python, with its curses module.
const char kPython[] = "/usr/bin/python3";

bool haveH19Curses() {
    return std::system("infocmp h19 >/dev/null 2>&1") == 0 &&
           std::system((std::string(kPython) + " -c 'import curses' >/dev/null 2>&1").c_str()) == 0;
}

// A curses program that draws two screens, each after a key: a box, text at places,
// a line that fills the last column (where the wrap of the terminal matters), lines
// inserted and deleted, standout text.
const char kCursesProgram[] = R"(
import curses, sys
sys.stdin.read(1)
def main(w):
    h, wd = w.getmaxyx()
    w.box()
    w.addstr(2, 3, "curses on %dx%d" % (wd, h), curses.A_STANDOUT)
    for i in range(6):
        w.addstr(4 + i, 3, "line %d " % i + "-" * (40 + i * 5))
    w.addstr(11, 0, "x" * 79)
    try:
        w.addstr(12, 0, "y" * 80)
    except curses.error:
        pass
    w.addstr(13, 5, "after the full line")
    w.addstr(h - 2, 2, "bottom")
    w.refresh()
    w.getch()
    w.move(5, 0); w.deleteln()
    w.move(8, 0); w.insertln()
    w.addstr(8, 10, "inserted", curses.A_STANDOUT)
    w.addstr(14, 70, "0123456789")
    w.addstr(20, 0, "z" * 80)
    w.move(3, 3)
    w.refresh()
    w.getch()
curses.wrapper(main)
)";

class TmuxPrograms : public TmuxConnectTest {
  protected:
    /// The reference: `command` alone in a pane of 80x24 (TERM as tmux sets it).
    static void startReference(TmuxSession& reference, const std::string& command) {
        ASSERT_TRUE(reference.start({"sh", "-c", command + "; exec sleep 600"}, 24, 80));
    }
    /// The top 24 rows of the program's pane.
    std::vector<std::string> top24() {
        std::vector<std::string> rows = t_.screen();
        rows.resize(24);
        return rows;
    }
    /// True once the program's pane shows what `reference` shows.
    bool showsAs(TmuxSession& reference, int timeoutMs = 4000) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (top24() == reference.screen()) return true;
            usleep(50000);
        }
        return false;
    }
    TempDir dir_;
};

TEST_F(TmuxPrograms, CursesWithTermH19LooksAsInAPlainTerminal) {
    if (!haveH19Curses()) GTEST_SKIP() << "no h19 terminfo (ncurses-term) or no python3 curses";
    const std::string script = dir_.write("draw.py", kCursesProgram);
    Connect how;
    how.before = {"set mode-line off"};
    connect(how);
    RemoteProgram remote;
    ASSERT_TRUE(
        remote.start(line_.master(), {kPython, script}, {"TERM=h19", "LINES=24", "COLUMNS=80"}));
    TmuxSession reference;
    startReference(reference, std::string(kPython) + " " + script);
    // Each screen once the plain terminal shows it whole.
    for (const char* last : {"bottom", "inserted"}) {
        SCOPED_TRACE(last);
        t_.sendKey("Enter");
        reference.sendKey("Enter");
        ASSERT_TRUE(reference.waitForText(last)) << reference.dump();
        EXPECT_TRUE(showsAs(reference)) << "CONNECT:\n"
                                        << t_.dump() << "plain:\n"
                                        << reference.dump();
        EXPECT_EQ(t_.cursor(), reference.cursor());
    }
}

// What a device of today sends, shown transparent, is what a plain terminal shows of
// it: its characters, colours and attributes, cell by cell.
TEST_F(TmuxPrograms, TransparentShowsWhatAPlainTerminalShows) {
    const struct {
        const char* name;
        std::string bytes;
        const char* last;  // what the stream shows last
    } streams[] = {
        {"Utf8AndColours",
         "plain \033[1;31mbold red\033[m \033[38;5;208morange\033[48;5;21m on blue\033[m "
         "\xc3\xa9\xc3\xbc \xe6\xbc\xa2\xe5\xad\x97 \xe2\x9c\x93\r\n\033[4munderlined\033[m "
         "\033[38;2;10;200;30mtrue colour\033[m\r\n",
         "true colour"},
        {"ProgramOnTheAlternateScreen",
         "before\r\n\033[?1049h\033[H\033[2Jfull screen\033[10;5H\033[7mmiddle\033[m"
         "\033[24;1Hstatus",
         "status"},
        {"ProgramThatLeftTheAlternateScreen", "shell$ \033[?1049h\033[2Jgone\033[?1049lback\r\n",
         "back"},
        {"ScrollingRegionAndLongLines",
         "\033[3;10r\033[10;1H" + std::string(150, 'l') + "\r\nafter\r\n\033[r\033[1;70Hend",
         "end"},
    };
    Connect how;
    how.transparent = true;
    how.rows = 24;
    connect(how);
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // Each stream begins on a clear screen, as a program may clear it.
        const std::string bytes = "\033[H\033[2J" + s.bytes;
        TmuxSession reference;
        startReference(reference, "stty -opost -echo; cat " + dir_.write("stream.txt", bytes));
        ASSERT_TRUE(reference.waitForText(s.last)) << reference.dump();
        line_.send(bytes);
        EXPECT_TRUE(showsAs(reference)) << "CONNECT:\n"
                                        << t_.dump() << "plain:\n"
                                        << reference.dump();
        for (int row = 0; row < 24; ++row)
            EXPECT_EQ(t_.rowWithAttributes(row), reference.rowWithAttributes(row)) << "row " << row;
        EXPECT_EQ(t_.cursor(), reference.cursor());
        line_.send("\033[?1049l\033[m");
    }
}

}  // namespace
