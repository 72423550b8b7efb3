// The program itself on a serial line that a test holds: the device is set up when a
// command first uses it, released at the end, and neither a request to end nor a
// line that hangs up leaves the program waiting.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

// The times the threads of process `pid` have given up the processor, willingly or
// not: each is a wake-up. -1 when they cannot be read.
long contextSwitches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long total = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(dir);
    return total;
}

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

// Server mode on a silent line: the program's threads give up the processor only a
// few times in a second (about 20 when the reader thread looked every 50 ms).
TEST_F(SerialProgramTest, ServerOnASilentLineWakesNothing) {
    start({"server"});
    ASSERT_TRUE(program_.waitFor("Entering server mode")) << visible(program_.output());
    poll(nullptr, 0, 300);  // the hand-off of the line settles
    const long before = contextSwitches(program_.pid());
    ASSERT_GE(before, 0);
    poll(nullptr, 0, 1000);
    EXPECT_LE(contextSwitches(program_.pid()) - before, 3) << "wake-ups in one second of silence";
}

}  // namespace
