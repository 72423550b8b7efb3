// The program itself on a terminal emulator, in ansi mode (the default on a
// terminal): what the user sees.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

// Types keys into the program in a tmux pane and compares rows, cursor and attributes with what a
// user should see. SetUp must open the line first, since startProgram hands its name to the
// program. Each test runs between startProgram and exitProgram, which also checks the terminal
// modes left behind. Output arrives some time after the keys, so the tests wait for a text or a
// whole screen before they read the cursor or single rows.
class TmuxConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        // The line behind port 1: a pseudo-terminal nobody answers on.
        ASSERT_EQ(openpty(&lineMaster, &lineSlave, lineName, nullptr, nullptr), 0);
    }
    void TearDown() override {
        if (lineMaster >= 0) close(lineMaster);
        if (lineSlave >= 0) close(lineSlave);
    }

    /// Runs the program in a pane; when it ends, the pane reports whether the terminal
    /// was left in raw mode, then waits.
    void startProgram() {
        // In raw mode stty prints -icanon; the -- keeps grep from taking that pattern as options.
        // The final sleep keeps the pane alive so that the report can be read.
        std::string script = std::string("'") + DROVIK_BINARY + "'" +
                             "; if stty -a | grep -q -- -icanon; then echo TERMINAL-LEFT-RAW;"
                             " else echo TERMINAL-RESTORED; fi; exec sleep 600";
        ASSERT_TRUE(t.start({"env", "-u", "DROVIK_CONSOLE", "-u", "DROVIK_DRIVES", "-u",
                             "DROVIK_PRINTER", std::string("DROVIK_PORT1=") + lineName,
                             "DROVIK_PORT2=/nonexistent/drovik-port2", "sh", "-c", script}));
        ASSERT_TRUE(t.waitForText("Drovik-MS>")) << t.dump();
    }

    void exitProgram() {
        t.sendText("exit");
        t.sendKey("Enter");
        // Waits for the prefix both reports share, so a terminal left raw fails at the next check
        // and not by a long time-out.
        ASSERT_TRUE(t.waitForText("TERMINAL-")) << t.dump();
        EXPECT_TRUE(t.waitForText("TERMINAL-RESTORED", 100)) << t.dump();
    }

    /// The row that holds the prompt.
    std::string promptRow() {
        for (const std::string& row : t.screen())
            if (row.rfind("Drovik-MS>", 0) == 0) return row;
        return "";
    }

    TmuxSession t;
    // -1 means not open: TearDown runs even after a skipped SetUp and must not close these.
    int lineMaster = -1;
    int lineSlave = -1;
    char lineName[64] = {};
};

TEST_F(TmuxConsole, BannerAndPrompt) {
    startProgram();
    std::vector<std::string> rows = t.screen();
    EXPECT_EQ(rows[0], "VICTOR/SIRIUS Drovik-MS V2.28") << t.dump();
    EXPECT_EQ(rows[1], "Type ? for help");
    // Rows and columns count from 0: after the blank row 2 the prompt is on row 3, and its ten
    // characters put the cursor at column 10.
    EXPECT_EQ(t.cursor(), std::make_pair(3, 10));
    exitProgram();
}

TEST_F(TmuxConsole, EditingErasesOnTheScreen) {
    startProgram();
    t.sendText("sed");
    ASSERT_TRUE(t.waitForText("Drovik-MS>sed")) << t.dump();
    t.sendKey("BSpace");
    ASSERT_TRUE(
        t.waitForScreen({"VICTOR/SIRIUS Drovik-MS V2.28", "Type ? for help", "", "Drovik-MS>se"}))
        << t.dump();
    EXPECT_EQ(t.cursor(), std::make_pair(3, 12)) << "the erased character is really gone";
    t.sendText("t speed");
    t.sendKey("C-u");
    ASSERT_TRUE(
        t.waitForScreen({"VICTOR/SIRIUS Drovik-MS V2.28", "Type ? for help", "", "Drovik-MS>"}))
        << t.dump();
    exitProgram();
}

TEST_F(TmuxConsole, StatusLineOnTheBottomRowDuringATransfer) {
    startProgram();
    // With no sender on the line the transfer keeps waiting, which leaves time to read the status
    // line before C-c.
    t.sendText("receive");
    t.sendKey("Enter");
    const std::string help =
        "^X cancels file, ^Z cancels batch, ^E aborts protocol, ^C quits, Return retries";
    ASSERT_TRUE(t.waitForText(help)) << t.dump();
    EXPECT_EQ(t.screen()[24], help) << t.dump();
    EXPECT_NE(t.rowWithAttributes(24).find("\033[7m"), std::string::npos) << "in reverse video";
    t.sendKey("C-c");
    ASSERT_TRUE(t.waitForText("Failed")) << t.dump();
    ASSERT_TRUE(t.waitForText("Drovik-MS>")) << t.dump();
    EXPECT_EQ(t.screen()[24], "") << "the 25th line is cleared when the transfer ends";
    exitProgram();
}

}  // namespace
