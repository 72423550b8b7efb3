// The pty harness itself, on /bin/sh: what the other end-to-end tests rely on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/pty_harness.h"

namespace {

PtyOptions shell(const std::string& script) {
    PtyOptions o;
    o.binary = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

TEST(PtyHarness, PassesArgumentsEnvironmentAndDirectory) {
    TempDir dir;
    PtyOptions o = shell(
        "printf '%s|%s|%s|' \"$1\" \"$PTY_A\" \"$(pwd)\"; "
        "printf '%s' \"${PTY_GONE-unset}\"");
    o.args.push_back("sh");
    o.args.push_back("one two");
    o.env = {"PTY_A=alpha", "PTY_GONE=x"};
    o.unsetEnv = {"PTY_GONE"};  // the entry in env still wins: it is applied after
    o.cwd = dir.path();
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    EXPECT_EQ(p.waitExit(), 0);
    std::string real = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(p.output(), "one two|alpha|" + real + "|x") << visible(p.output());
}

TEST(PtyHarness, CleanEnvironmentAndUnset) {
    PtyOptions o = shell("printf '%s,%s' \"${HOME-none}\" \"${PTY_B-none}\"");
    o.cleanEnv = true;
    o.env = {"PTY_B=b"};
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.output(), "none,b");
}

TEST(PtyHarness, RawTerminalKeepsBytesAndDoesNotEcho) {
    // Cooked mode would echo the key and turn the LF into CR LF.
    PtyProcess p;
    ASSERT_TRUE(p.start(shell("printf 'ready\\n'; head -c 3 | od -An -c; printf 'a\\nb'")))
        << p.error();
    ASSERT_TRUE(p.waitFor("ready\n"));
    EXPECT_TRUE(p.write("x\ry"));
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.sinceMark().find("x\ry"), std::string::npos);
    EXPECT_NE(p.sinceMark().find("a\nb"), std::string::npos) << visible(p.sinceMark());
    EXPECT_NE(p.sinceMark().find("\\r"), std::string::npos) << visible(p.sinceMark());
}

TEST(PtyHarness, WaitsMoveTheMarkAndTimeOut) {
    PtyProcess p;
    ASSERT_TRUE(p.start(shell("printf 'A1 A2 '; read x; printf 'got:%s' \"$x\""))) << p.error();
    EXPECT_TRUE(p.waitFor("A"));
    EXPECT_TRUE(p.waitFor("A"));        // the second A, after the mark
    EXPECT_FALSE(p.waitFor("A", 100));  // no third one arrives
    EXPECT_EQ(p.sinceMark(), "2 ");
    p.write("hi\n");  // raw: no CR to LF by the terminal
    EXPECT_TRUE(p.waitFor("got:hi"));
    EXPECT_EQ(p.waitExit(), 0);
}

TEST(PtyHarness, ExitStatusSignalAndTimeOut) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {{"exit 3", 3}, {"kill -TERM $$", 128 + 15}};
    for (const Case& c : cases) {
        PtyProcess p;
        ASSERT_TRUE(p.start(shell(c.script))) << p.error();
        EXPECT_EQ(p.waitExit(), c.status) << c.script;
    }
    PtyProcess p;
    ASSERT_TRUE(p.start(shell("sleep 5"))) << p.error();
    EXPECT_EQ(p.waitExit(100), -1);
    p.kill();
    EXPECT_FALSE(p.running());
}

TEST(PtyHarness, ClosedTerminalEndsTheReader) {
    PtyProcess p;
    ASSERT_TRUE(p.start(shell("printf 'go'; cat >/dev/null; exit 7"))) << p.error();
    ASSERT_TRUE(p.waitFor("go"));
    p.closeTerminal();
    EXPECT_FALSE(p.write("x"));
    int status = p.waitExit();
    // cat sees the terminal hang up; the shell may be ended by SIGHUP or carry on.
    EXPECT_TRUE(status == 7 || status == 128 + SIGHUP) << status;
}

TEST(PtyHarness, TempDirWritesNestedFilesAndRemovesThem) {
    std::string root;
    {
        TempDir dir;
        root = dir.path();
        ASSERT_FALSE(root.empty());
        std::string f = dir.write("sub/one.txt", std::string("a\0b", 3));
        std::ifstream in(f, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, std::string("a\0b", 3));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(PtyHarness, VisibleEscapesControlBytes) {
    EXPECT_EQ(visible(std::string("a\r\n\x1b\x07\x01\xff\\", 8)), "a\\r\\n\\e\\a\\x01\\xFF\\\\");
}

}  // namespace
