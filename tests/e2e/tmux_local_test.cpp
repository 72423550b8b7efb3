// RUN and PUSH on a terminal emulator in ansi mode: the other program has the terminal
// in its ordinary modes, and the program takes the screen back below what it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/tmux_session.h"

namespace {

/// The index of the first row at or after `from` that begins with `text`; -1 if none.
int rowStarting(const std::vector<std::string>& rows, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(rows.size()); ++i)
        if (rows[i].rfind(text, 0) == 0) return i;
    return -1;
}

TEST(TmuxLocal, OtherProgramsWriteOnTheScreenAndThePromptComesBackBelow) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("A.TXT", "typed text\n");
    TmuxSession t;
    const std::string script = "cd '" + dir.path() + "' && '" + DROVIK_BINARY +
                               "'; if stty -a | grep -q -- -icanon; then echo TERMINAL-LEFT-RAW;"
                               " else echo TERMINAL-RESTORED; fi; exec sleep 600";
    ASSERT_TRUE(t.start({"env", "-u", "DROVIK_CONSOLE", "-u", "DROVIK_DRIVES", "COMSPEC=/bin/sh",
                         "PS1=pushed$ ", "PATH=/usr/bin:/bin", "DROVIK_PORT1=/nonexistent/port1",
                         "DROVIK_PORT2=/nonexistent/port2", "sh", "-c", script}));
    ASSERT_TRUE(t.waitForText("Drovik-MS>")) << t.dump();

    // (What the programs print differs from what is typed, so a wait sees the output.)
    t.sendText("run /bin/sh -c \"echo child-$((6*7))\"");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("child-42")) << t.dump();
    t.sendText("push");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("pushed$")) << t.dump();
    t.sendText("echo SHELL-$(stty -a | grep -q -- -icanon && echo RAW || echo COOKED)");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("SHELL-COOKED")) << t.dump();
    t.sendText("exit");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("pushed$ exit")) << t.dump();
    t.sendText("type a.txt");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("typed text")) << t.dump();

    const std::vector<std::string> rows = t.screen();
    const int run = rowStarting(rows, "Drovik-MS>run /bin/sh");
    const int child = rowStarting(rows, "child-42", run + 1);
    const int push = rowStarting(rows, "Drovik-MS>push", child + 1);
    const int shell = rowStarting(rows, "pushed$ exit", push + 1);
    const int type = rowStarting(rows, "Drovik-MS>type a.txt", shell + 1);
    const int shown = rowStarting(rows, "typed text", type + 1);
    EXPECT_TRUE(run >= 0 && child > run && push > child && shell > push && type > shell &&
                shown == type + 1)
        << t.dump();
    EXPECT_EQ(rowStarting(rows, "SHELL-RAW"), -1);

    t.sendText("exit");
    t.sendKey("Enter");
    ASSERT_TRUE(t.waitForText("TERMINAL-")) << t.dump();
    EXPECT_TRUE(t.waitForText("TERMINAL-RESTORED", 100)) << t.dump();
}

}  // namespace
