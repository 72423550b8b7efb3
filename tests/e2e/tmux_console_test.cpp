// The program itself on a terminal emulator, in ansi mode: what the user sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

/// Runs the program in a pane; when it ends, the pane reports whether the terminal
/// was left in raw mode, then waits.
bool startProgram(TmuxSession& t, const std::vector<std::string>& env = {}) {
    std::string script;
    for (const std::string& e : env) script += e + " ";
    script += std::string("'") + DROVIK_BINARY + "'";
    script +=
        "; if stty -a | grep -q -- -icanon; then echo TERMINAL-LEFT-RAW; else echo TERMINAL-RESTORED; fi"
        "; exec sleep 600";
    return t.start({"env", "-u", "DROVIK_CONSOLE", "-u", "DROVIK_DRIVES", "DROVIK_PORT1=/nonexistent/drovik-port1",
                    "DROVIK_PORT2=/nonexistent/drovik-port2", "sh", "-c", script});
}

TEST(TmuxConsole, BannerOnATerminalAndTheTerminalRestoredAtTheEnd) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TmuxSession t;
    ASSERT_TRUE(startProgram(t));
    ASSERT_TRUE(t.waitForText("Type ? for help")) << t.dump();
    std::vector<std::string> rows = t.screen();
    EXPECT_EQ(rows[0], "VICTOR/SIRIUS Drovik-MS V2.28") << "ansi mode is the default on a terminal";
    EXPECT_EQ(rows[1], "Type ? for help");
    t.sendText("exit");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("TERMINAL-")) << t.dump();
    EXPECT_TRUE(t.waitForText("TERMINAL-RESTORED", 100)) << t.dump();
}

}  // namespace
