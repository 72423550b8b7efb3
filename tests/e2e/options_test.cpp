// What a user meets of the options on the real program: the line settings they make
// before any command runs, the prompt that follows them, -i after a command tail,
// their usage errors, and commands piped in with Linux line ends.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "support/packet_partner.h"
#include "support/pty_harness.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";
const std::string kSeeHelp = "; drovik --help lists the options\n";

class StartedWithOptions : public ::testing::Test {
  protected:
    /// The program in a directory of its own that is drive A, with no initialisation
    /// file on its PATH; `input` is piped to it (empty: none).
    PtyOptions options(std::vector<std::string> args, std::string input = "") const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_DRIVES=A=" + dir_.path());
        o.input = std::move(input);
        return o;
    }

    TempDir dir_;
};

struct Case {
    std::vector<std::string> args;
    std::string input;               // piped in as the keyboard
    std::vector<std::string> shown;  // in the standard output, in this order
    std::vector<std::string> notShown = {};
    int status = 0;
};

void expectRun(const CapturedRun& run, const Case& c) {
    EXPECT_EQ(run.status, c.status) << visible(run.out);
    EXPECT_EQ(run.err, "");
    size_t at = 0;
    for (const std::string& text : c.shown) {
        const size_t found = run.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << visible(text) << " in " << visible(run.out);
        if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.notShown)
        EXPECT_EQ(run.out.find(text), std::string::npos)
            << visible(text) << " in " << visible(run.out);
}

// The settings each option makes, as STATUS shows them after it; the start-up values
// without options; a SET in the command tail or in MSDROVIK.INI comes after them.
TEST_F(StartedWithOptions, SetThePortBeforeAnyCommand) {
    const Case cases[] = {
        {{"status"},
         "",
         {"Baud rate is 1200", "Parity NONE", "Escape character: ^]", "Flow control: XON/XOFF"}},
        {{"-b", "115200", "status"}, "", {"Baud rate is 115200"}},
        {{"-l", "/dev/null", "-b115200", "-p", "even", "-f", "none", "-e", "^A", "status"},
         "",
         {"Baud rate is 115200", "Parity EVEN", "Escape character: ^A", "No flow control used",
          "8-bit quoting will be done with: &"}},
        {{"--baud=9600", "--parity", "odd", "--flow=x", "--escape=~", "status"},
         "",
         {"Baud rate is 9600", "Parity ODD", "Escape character: ~", "Flow control: XON/XOFF"}},
        {{"--speed", "45.5", "-pm", "status"}, "", {"Baud rate is 45.5", "Parity MARK"}},
        {{"-b", "9600", "set speed 300, status"}, "", {"Baud rate is 300"}},
        // The switches of this host's own: a line of STATUS, only while one is on.
        {{"status"}, "", {"Debug mode Off"}, {"Reconnect"}},
        {{"--reconnect", "status"}, "", {"Reconnect On", "Log: new file"}},
        {{"--log-timestamps", "--log-append", "status"},
         "",
         {"Reconnect Off", "Log: appended, timestamps"}},
        // Options after "--" are commands (and refused as such).
        {{"--", "-b", "9600"}, "", {"?Invalid command"}, {"Baud rate"}, 1},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        expectRun(runCaptured(options(c.args, c.input)), c);
    }
    dir_.write("MSDROVIK.INI", "set speed 2400\r\n");
    expectRun(runCaptured(options({"-b", "9600", "status"})),
              {{}, "", {"Baud rate is 2400"}, {"Baud rate is 9600"}});
}

// Without a command tail the prompt follows the options; with -i it follows the tail,
// whose commands run first. Without -i the tail ends the program: the keyboard is
// never read.
TEST_F(StartedWithOptions, ThePromptFollowsTheOptionsOrWithIAlsoTheCommands) {
    const Case cases[] = {
        {{"-b", "115200"}, "status\n", {kPrompt + "status", "Baud rate is 115200", kPrompt}},
        {{"-i", "-b", "9600", "version, set parity even"},
         "status\nexit\n",
         {"Drovik-MS V2.28\r\n", kPrompt + "status", "Baud rate is 9600", "Parity EVEN", kPrompt}},
        {{"--interactive", "bogus"}, "version\n", {"?Invalid command", kPrompt + "version"}},
        {{"-i", "bogus"}, "", {"?Invalid command"}, {}, 1},
        {{"version"}, "status\n", {"Drovik-MS V2.28"}, {"Baud rate", "status"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        expectRun(runCaptured(options(c.args, c.input)), c);
    }
}

// Commands piped in end their lines at a line feed, as a command file's do, so
// abbreviations work; CR LF is one line end.
TEST_F(StartedWithOptions, PipedCommandsWithLinuxLineEnds) {
    const Case cases[] = {
        {{}, "stat\n", {kPrompt + "stat", "Baud rate is 1200"}, {"?Invalid command"}},
        {{}, "set sp 9600\nstat\n", {"Baud rate is 9600"}, {"?Invalid command"}},
        {{}, "ver\r\nver\r\n", {"V2.28", kPrompt + "ver", "V2.28"}, {"?Invalid command"}},
        {{}, "set par ev\nsho mac\n", {"IBM = "}, {"?Invalid command", "?Not confirmed"}},
        {{}, "bogus\n", {"?Invalid command"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.input));
        expectRun(runCaptured(options(c.args, c.input)), c);
    }
}

TEST_F(StartedWithOptions, UsageErrorsEndTheProgramBeforeTheBanner) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-b", "12345"}, "drovik: option '-b': '12345' is not a speed"},
        {{"--parity=x", "connect"}, "drovik: option '--parity': 'x' is not a parity"},
        {{"-f", "hard"}, "drovik: option '-f': 'hard' is not a flow control"},
        {{"-e", "ab"}, "drovik: option '-e': 'ab' is not one character, nor ^ and a letter"},
        {{"-p"}, "drovik: option '-p' needs a parity"},
        {{"-q"}, "drovik: unknown option '-q'"},
        {{"--l", "x"},
         "drovik: option '--l' is ambiguous: --line, --line2, --long-names, "
         "--log-timestamps, --log-append"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const CapturedRun run = runCaptured(options(c.args));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err + kSeeHelp);
        EXPECT_EQ(visible(run.out), "") << "nothing before the banner";
    }
    for (const char* help : {"-h", "--help", "--he"}) {
        const CapturedRun run = runCaptured(options({help}));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("Usage: drovik [OPTION]...", 0), 0u) << help;
    }
    const CapturedRun version = runCaptured(options({"-V"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Drovik-MS V2.28\n");
}

// The README's first example: the line and its speed as options, then CONNECT; the
// escape character and C come back to the prompt, not to the shell, with -i.
TEST_F(StartedWithOptions, ConnectWithInteractiveComesBackToThePrompt) {
    partner::PacketLine line;
    PtyOptions o = options({"-i", "-l", line.devicePath(), "-b", "115200", "connect"});
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor("\033q\033k\033y1")) << visible(p.output());  // the mode line
    termios t{};
    ASSERT_EQ(tcgetattr(line.fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200) << "the device runs at the option's speed";
    p.write(
        "\x1d"
        "c");
    ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
    p.write("status\r");
    ASSERT_TRUE(p.waitFor("Baud rate is 115200")) << visible(p.output());
    ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);

    // Without -i the tail's EXIT follows CONNECT.
    PtyProcess q;
    ASSERT_TRUE(q.start(options({"-l", line.devicePath(), "connect"}))) << q.error();
    ASSERT_TRUE(q.waitFor("\033q\033k\033y1")) << visible(q.output());
    q.write(
        "\x1d"
        "c");
    EXPECT_EQ(q.waitExit(), 0);
}

}  // namespace
