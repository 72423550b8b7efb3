// The program itself on a serial line that a test holds: the device is set up when a
// command first uses it, released at the end, and neither a request to end nor a
// line that hangs up leaves the program waiting.
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

class SerialProgramTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> args) {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_PORT1=" + line_.devicePath());
        ASSERT_TRUE(program_.start(o)) << program_.error();
    }
    /// The settings of the line's device, as the program left them.
    termios lineSettings() {
        termios t{};
        tcgetattr(line_.master(), &t);
        return t;
    }
    bool lineIsRaw() { return !(lineSettings().c_lflag & ICANON); }

    TempDir dir_;
    PtyLine line_;
    PtyProcess program_;
};

TEST_F(SerialProgramTest, DeviceIsSetUpOnFirstUseAndReleasedWhenAskedToEnd) {
    const termios before = lineSettings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    start({"set speed 9600, receive"});
    ASSERT_TRUE(eventually([&] { return lineIsRaw(); }, 5000)) << visible(program_.output());
    const termios open = lineSettings();
    EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B9600));

    // RECEIVE waits without a timer; SIGTERM must still end the program, cleanly.
    kill(program_.pid(), SIGTERM);
    EXPECT_EQ(program_.waitExit(3000), 0) << visible(program_.output());
    const termios after = lineSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(SerialProgramTest, LineThatHangsUpEndsTheCommand) {
    start({"receive"});
    ASSERT_TRUE(eventually([&] { return lineIsRaw(); }, 5000)) << visible(program_.output());
    line_.hangUp();
    EXPECT_TRUE(program_.waitFor("?The line " + line_.devicePath() + " (DROVIK_PORT1) has hung up"))
        << visible(program_.output());
    EXPECT_EQ(program_.waitExit(3000), 0) << "the command ended, the EXIT after it ran";
}

TEST_F(SerialProgramTest, DeviceThatCannotBeOpenedFailsTheCommand) {
    PtyOptions o = drovikOptions({"receive"});
    o.cwd = dir_.path();
    ASSERT_TRUE(program_.start(o)) << program_.error();
    EXPECT_TRUE(program_.waitFor("?Cannot open /nonexistent/drovik-test-port1 (DROVIK_PORT1): No such file or directory"))
        << visible(program_.output());
    EXPECT_EQ(program_.waitExit(3000), 0);
}

}  // namespace
