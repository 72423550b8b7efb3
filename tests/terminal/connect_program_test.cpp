// CONNECT in the program itself with the exact Heath-19 byte stream (h19 mode): the
// bytes a real Heath-19 would receive, against the texts they must be.
#include <gtest/gtest.h>

#include <string>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

TEST(ConnectProgram, Heath19ByteStream) {
    PtyLine line;
    PtyOptions o = drovikOptions();
    o.env.push_back("DROVIK_PORT1=" + line.devicePath());
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor("Drovik-MS>")) << visible(p.output());
    p.markEnd();
    // What came from the last mark through the text waited for.
    size_t from = p.mark();
    auto shown = [&] {
        std::string text = p.output().substr(from, p.mark() - from);
        from = p.mark();
        return visible(text);
    };

    const std::string clearStatusLine = "\033j\033x1\033Y8 \033l\033k\033y1";
    const std::string modeLine =
        "\033j\033x1\033Y8 \033p Esc chr: ^], Port: 1, Speed: 1200, Parity: None, Echo: Rem, "
        "Type ^]? for Help \033q\033k\033y1";
    p.write("connect\r");
    ASSERT_TRUE(p.waitFor("\033q\033k\033y1")) << visible(p.sinceMark());
    EXPECT_EQ(shown(),
              visible("connect\r\r\n\r\n[Connecting to host, type Control-] C to return to "
                      "PC]\r\n\r\n\r\n\033E" +
                      clearStatusLine + modeLine));

    // What the remote sends, with its ESC [ sequence taken out and bit 7 cleared.
    p.write("k");
    EXPECT_EQ(line.receive(1), "k");
    line.send("hello\033[2J\033Hx\xe9\r\n");
    ASSERT_TRUE(p.waitFor("\r\n")) << visible(p.sinceMark());
    EXPECT_EQ(shown(), visible("hello\033Hxi\r\n"));

    p.write("\x1d?");
    ASSERT_TRUE(p.waitFor("Command>")) << visible(p.sinceMark());
    EXPECT_EQ(shown(), visible(clearStatusLine + "\033n\033E" +
                               "\r\n ?  This message\r\n C  Close the connection"
                               "\r\n S  Status of the connection\r\n B  Send a break"
                               "\r\n M  Toggle mode line\r\n Q  Quit logging\r\n R  Resume logging"
                               "\r\n 0  Send a null\r\n P  Push to a new command parser"
                               "\r\n Typing the escape character will send it to the host"
                               "\r\n D  Pulse DTR (off for a moment, then on)\r\n E  Raise DTR"
                               "\r\n F  Drop DTR\r\n T  Pulse RTS (off for a moment, then on)"
                               "\r\n U  Raise RTS\r\n V  Drop RTS\r\nCommand>"));

    // Back to the terminal: the screen as it was, written again with wrap off (the
    // remote's 'x' and 'i' over "hello"), the cursor at row 1, column 0, the mode line;
    // then closed.
    p.write(" ");
    ASSERT_TRUE(p.waitFor("\033q\033k\033y1")) << visible(p.sinceMark());
    EXPECT_EQ(shown(), visible("\033E\033w\033Y  xillo\033v\033Y! " + clearStatusLine + modeLine));
    p.write(
        "\x1d"
        "c");
    ASSERT_TRUE(p.waitFor("Drovik-MS>")) << visible(p.sinceMark());
    EXPECT_EQ(shown(), visible(clearStatusLine + "\033n\033E\r\nDrovik-MS>"));
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
}

}  // namespace
