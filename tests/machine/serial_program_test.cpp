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
    void start(std::vector<std::string> args) { startOn(program_, std::move(args)); }
    void startOn(PtyProcess& program, std::vector<std::string> args) {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_PORT1=" + line_.devicePath());
        ASSERT_TRUE(program.start(o)) << program.error();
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
    // Each command waits for the partner; SIGTERM must still end the program, cleanly.
    // RECEIVE waits without a timer; the server goes on after a failed read, so the
    // request must end its loop too.
    const char* const commands[] = {"set speed 9600, receive",
                                    "set speed 9600, set timer on, server"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        PtyProcess program;
        const termios before = lineSettings();
        ASSERT_TRUE(before.c_lflag & ICANON);
        startOn(program, {command});
        // Raw mode and the speed are set one after the other.
        ASSERT_TRUE(eventually(
            [&] {
                const termios now = lineSettings();
                return lineIsRaw() && cfgetospeed(&now) == static_cast<speed_t>(B9600);
            },
            5000))
            << visible(program.output());

        kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.waitExit(3000), 128 + SIGTERM) << visible(program.output());
        const termios after = lineSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
}

TEST_F(SerialProgramTest, LineThatHangsUpEndsTheCommand) {
    start({"receive"});
    ASSERT_TRUE(eventually([&] { return lineIsRaw(); }, 5000)) << visible(program_.output());
    line_.hangUp();
    EXPECT_TRUE(program_.waitFor("?The line " + line_.devicePath() + " (DROVIK_PORT1) has hung up"))
        << visible(program_.output());
    EXPECT_EQ(program_.waitExit(3000), 1) << "the command failed, the EXIT after it ran";
}

TEST_F(SerialProgramTest, DeviceThatCannotBeOpenedFailsTheCommand) {
    PtyOptions o = drovikOptions({"receive"});
    o.cwd = dir_.path();
    ASSERT_TRUE(program_.start(o)) << program_.error();
    EXPECT_TRUE(program_.waitFor(
        "?Cannot open /nonexistent/drovik-test-port1 (DROVIK_PORT1): No such file or directory"))
        << visible(program_.output());
    EXPECT_EQ(program_.waitExit(3000), 1) << "the command failed, the EXIT after it ran";
}

}  // namespace
