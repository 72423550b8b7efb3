// Scripts of INPUT, OUTPUT and IF in the real program against a board on the far end
// of a pseudo-terminal line (the scripted remote): logging in, running a command,
// capturing its answer into the session log, the time-outs and Ctrl-C, and the exit
// status a script's last outcome makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/scripted_remote.h"
#include "support/serial_line.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";
const std::string kTimedOut = "\r\n?Input timed out";
const std::string kVersion = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";

// The login of the README's example: wake the board, log in, wait for its prompt, each
// answer awaited `seconds` at most.
std::string loginScript(int seconds) {
    const std::string wait = "input " + std::to_string(seconds) + " ";
    return "output \\13\n" + wait + "login:\nif failure exit\noutput root\\13\n" + wait +
           "Password:\nif failure exit\noutput secret\\13\n" + wait + "$\\32\nif failure exit\n";
}

class Scripts : public ::testing::Test {
  protected:
    PtyOptions options(std::vector<std::string> args = {}) const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("DROVIK_DRIVES=A=" + dir_.path());
        o.env.push_back("DROVIK_PORT1=" + line_->devicePath());
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        return o;
    }
    std::string file(const std::string& name) const {
        std::ifstream in(dir_.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    /// True when `texts` appear in `shown` in this order.
    static testing::AssertionResult showsInOrder(const std::string& shown,
                                                 const std::vector<std::string>& texts) {
        size_t at = 0;
        for (const std::string& t : texts) {
            const size_t found = shown.find(t, at);
            if (found == std::string::npos)
                return testing::AssertionFailure()
                       << visible(t) << " not shown after " << at << " in " << visible(shown);
            at = found + t.size();
        }
        return testing::AssertionSuccess();
    }

    TempDir dir_;
    std::unique_ptr<PtyLine> line_ = std::make_unique<PtyLine>();
    PtyProcess p_;
};

// Each row: a command file, how the board behaves, what the screen shows (in order),
// the exit status, what the board received and what the session log holds.
TEST_F(Scripts, CommandFilesAgainstABoard) {
    const auto board = ScriptedRemote::login("root", "secret");
    auto refusing = board;
    refusing[2].send = "\r\nLogin incorrect\r\nboard login: ";
    struct Case {
        std::string name;
        std::string script;
        std::vector<RemoteStep> steps;
        std::string shellPrompt;
        std::vector<std::string> screen;
        int status;
        std::string received;
        std::string log = "";  // "": no log file
    } cases[] = {
        {"logs in, captures an answer, leaves",
         "log board.log\n" + loginScript(5) +
             "output echo hello-$((6*7))\\13\n"
             "input 5 $\\32\n"
             "close\n"
             "output exit\\13\n"
             "exit\n",
         board,
         "$ ",
         {"board login:", "Password:", "Welcome to the board\r\n$ ", "hello-42\r\n$ "},
         0,
         "\rroot\rsecret\recho hello-$((6*7))\rexit\r",
         "\r\nboard login: \r\nPassword: \r\nWelcome to the board\r\n$ echo hello-$((6*7))\r\n"
         "hello-42\r\n$ \x1a"},
        {"a silent board ends the script with status 1",
         loginScript(1) + "output never\\13\nexit\n",
         {{"never", ""}},
         "",
         {kTimedOut},
         1,
         "\r"},
        {"a refused login",
         loginScript(1) + "output never\\13\nexit\n",
         refusing,
         "",
         {"Login incorrect\r\nboard login: " + kTimedOut},
         1,
         "\rroot\rsecret\r"},
        // A failure IF passes over keeps for the next IF; EXIT keeps the outcome too.
        {"the outcome goes on to the next IF",
         "output \\13\ninput 1 nothing\nif success version\nif failure output \\63\\13\nexit\n",
         {{"never", ""}},
         "",
         {kTimedOut},
         0,
         "\r?\r"},
        {"in a macro",
         "define login output \\13,input 5 login:,if failure exit,output root\\13\n"
         "do login\n"
         "input 5 Password:\nexit\n",
         board,
         "",
         {"board login:", "Password:"},
         0,
         "\rroot\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line_ = std::make_unique<PtyLine>();  // a fresh line for each case
        ScriptedRemote remote(*line_, c.steps, c.shellPrompt);
        dir_.write("script.txt", c.script);
        PtyProcess p;
        ASSERT_TRUE(p.start(options({"take script.txt"}))) << p.error();
        EXPECT_EQ(p.waitExit(15000), c.status) << visible(p.output());
        EXPECT_TRUE(showsInOrder(p.output(), c.screen));
        if (!c.shellPrompt.empty()) {
            EXPECT_TRUE(remote.waitDone());
        }
        EXPECT_EQ(visible(remote.received()), visible(c.received));
        if (!c.log.empty()) {
            EXPECT_EQ(visible(file("BOARD.LOG")), visible(c.log));
        }
    }
}

// The command tail runs the same commands; the EXIT after it takes their outcome.
TEST_F(Scripts, CommandTail) {
    // (It answers nothing after the name: the program may have ended by then.)
    ScriptedRemote remote(*line_, {{"\r", "\r\nboard login: "}, {"root\r", ""}});
    ASSERT_TRUE(p_.start(options({"output \\13, input 5 login:, if success output root\\13"})));
    EXPECT_EQ(p_.waitExit(10000), 0) << visible(p_.output());
    EXPECT_TRUE(eventually([&] { return remote.received() == "\rroot\r"; }))
        << visible(remote.received());

    PtyProcess silent;
    ASSERT_TRUE(silent.start(options({"input 1 login:, if success output root\\13"})));
    EXPECT_EQ(silent.waitExit(10000), 1) << visible(silent.output());
}

// Ctrl-C ends INPUT's wait as a failure, at the prompt and inside a command file.
TEST_F(Scripts, CtrlCEndsTheWait) {
    ASSERT_TRUE(p_.start(options()));
    ASSERT_TRUE(p_.waitFor(kPrompt));
    p_.write("input 60 never\r");
    ASSERT_TRUE(p_.waitFor("input 60 never\r"));
    p_.readFor(200);
    p_.markEnd();
    p_.write("\x03");
    ASSERT_TRUE(p_.waitFor("^C" + kPrompt)) << visible(p_.sinceMark());
    p_.markEnd();
    p_.write("if failure version\r");
    ASSERT_TRUE(p_.waitFor("if failure version\r" + kVersion + kPrompt)) << visible(p_.sinceMark());
    p_.write("exit\r");
    EXPECT_EQ(p_.waitExit(), 0);

    dir_.write("wait.txt", "input 60 never\nif failure exit\nversion\n");
    PtyProcess inFile;
    ASSERT_TRUE(inFile.start(options({"take wait.txt"})));
    inFile.readFor(500);
    inFile.write("\x03");
    EXPECT_EQ(inFile.waitExit(), 1) << visible(inFile.output());
    EXPECT_EQ(inFile.output().find(kVersion), std::string::npos);
    EXPECT_NE(inFile.output().find("^C"), std::string::npos) << visible(inFile.output());
}

// INPUT and OUTPUT on a line that cannot be opened fail after the driver's message.
TEST_F(Scripts, NoLine) {
    PtyOptions o = options({"output hello, if failure input 1 x"});
    o.env.push_back("DROVIK_PORT1=/nonexistent/drovik-line");
    const CapturedRun run = runCaptured(o);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("/nonexistent/drovik-line"), std::string::npos) << visible(run.out);
}

// The README's worked script, as the README gives it, against tools/board-standin.
TEST_F(Scripts, ReadmeScriptAgainstTheStandIn) {
    std::ifstream readme(std::string(DROVIK_SOURCE_DIR) + "/README.md");
    std::string script, line;
    bool inScript = false;
    while (std::getline(readme, line)) {
        if (line.rfind("    ; board.txt:", 0) == 0) inScript = true;
        if (inScript && line.empty()) break;
        if (inScript) script += line.substr(4) + "\n";
    }
    ASSERT_NE(script.find("log board.log"), std::string::npos) << script;
    dir_.write("board.txt", script);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t board = fork();
    if (board == 0) {
        dup2(out[1], 1);
        const std::string tool = std::string(DROVIK_SOURCE_DIR) + "/tools/board-standin";
        execl("/usr/bin/env", "env", "python3", tool.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    ASSERT_EQ(said.rfind("board on ", 0), 0u) << said;
    const std::string device = said.substr(9, said.size() - 10);

    PtyOptions o = options({"take board.txt"});
    o.env.push_back("DROVIK_PORT1=" + device);
    PtyProcess p;
    ASSERT_TRUE(p.start(o));
    EXPECT_EQ(p.waitExit(10000), 0) << visible(p.output());
    kill(board, SIGTERM);
    waitpid(board, nullptr, 0);
    close(out[0]);
    const std::string log = file("BOARD.LOG");
    EXPECT_TRUE(showsInOrder(
        log, {"board login: root", "Welcome to the board\r\n$ uname -sr\r\n", "\r\n$ \x1a"}))
        << visible(log);
}

}  // namespace
