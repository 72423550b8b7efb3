// The real program on a terminal: start-up, the loop, the command tail, the
// initialisation file, command files and macros, byte for byte (DROVIK_CONSOLE=h19).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

const std::string kBanner = "VICTOR/SIRIUS Drovik-MS V2.28\r\nType ? for help\r\n";
const std::string kPrompt = "\r\nDrovik-MS>";
const std::string kVersion = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
const std::string kHelp =
    "\r\n"
    "BYE            CLEAR          CLOSE          CONNECT        \r\n"
    "CWD            DEFINE         DELETE         DIRECTORY      \r\n"
    "DO             EXIT           FINISH         GET            \r\n"
    "HELP           LOCAL          LOG            LOGOUT         \r\n"
    "PUSH           QUIT           RECEIVE        REMOTE         \r\n"
    "RUN            SEND           SERVER         SET            \r\n"
    "SHOW           SPACE          STATUS         TAKE           \r\n"
    "TYPE           VERSION        \r\n"
    "ATTACH         IF             INPUT          OUTPUT         \r\n";

class ProgramTest : public ::testing::Test {
  protected:
    /// Starts the program in a directory of its own, with a PATH that holds no
    /// initialisation file, so that only the files a test writes are seen.
    PtyOptions options(std::vector<std::string> args = {}) const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        return o;
    }
    void start(std::vector<std::string> args = {}) {
        ASSERT_TRUE(p_.start(options(std::move(args)))) << p_.error();
    }
    /// Types `keys` and returns what the program prints up to and including the next
    /// prompt ("" when none comes in time).
    std::string command(const std::string& keys) {
        p_.markEnd();
        size_t from = p_.mark();
        p_.write(keys);
        if (!p_.waitFor(kPrompt)) return "";
        return p_.output().substr(from, p_.mark() - from);
    }

    TempDir dir_;
    PtyProcess p_;
};

TEST_F(ProgramTest, BannerPromptAndExit) {
    // Also on a terminal left as it comes (line feeds turned into CR LF): the program's
    // own raw mode passes its bytes through unchanged.
    for (bool harnessRaw : {true, false}) {
        SCOPED_TRACE(harnessRaw ? "raw terminal" : "terminal as it comes");
        PtyProcess p;
        PtyOptions o = options();
        o.raw = harnessRaw;
        ASSERT_TRUE(p.start(o)) << p.error();
        ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
        EXPECT_EQ(visible(p.output()), visible(kBanner + kPrompt));
        p.markEnd();
        p.write("exit\r");
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(visible(p.sinceMark()), visible("exit\r"));
    }
}

TEST_F(ProgramTest, TypedCommands) {
    start();
    ASSERT_TRUE(p_.waitFor(kPrompt));
    struct Case {
        const char* keys;
        std::string printed;
    } cases[] = {
        {"help\r", "help\r" + kHelp + kPrompt},
        {"?", "?" + kHelp + kPrompt},  // the list, then the (empty) line again
        {"\r", "\r" + kPrompt},
        {"   \r", "   \r" + kPrompt},
        {"foo\r", "foo\r\r\n?Invalid command" + kPrompt},
        {"help x\r", "help x\r\r\n?Not confirmed" + kPrompt},
        {"version\r", "version\r" + kVersion + kPrompt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible(command(c.keys)), visible(c.printed)) << visible(c.keys);
    p_.write("quit\r");
    EXPECT_EQ(p_.waitExit(), 0);
}

TEST_F(ProgramTest, TailCommandsRunThenTheProgramEnds) {
    start({"version,", "clear x,version"});
    EXPECT_EQ(p_.waitExit(), 0);
    // No prompt while a source runs; the failed CLEAR still gets its message.
    EXPECT_EQ(visible(p_.output()), visible(kBanner + kVersion + "\r\n?Not confirmed" + kVersion));
}

TEST_F(ProgramTest, TooLongTailRunsNothing) {
    start({"version," + std::string(130, 'v')});
    EXPECT_EQ(p_.waitExit(), 1) << "none of the commands asked for ran";
    EXPECT_EQ(visible(p_.output()), visible(kBanner + "\r\n?Command line too long"));
}

TEST_F(ProgramTest, InitFileRunsBeforeTheTail) {
    struct Case {
        const char* what;
        const char* fileName;
        const char* init;
        std::vector<std::string> tail;
        std::string printed;
    } cases[] = {
        // The tail's DO only works when the file has defined the macro before it.
        {"file then tail", "MSDROVIK.INI", "define m version\r\n", {"do m"}, kBanner + kVersion},
        {"a Linux file of lower-case name",
         "msdrovik.ini",
         "define m version\nversion",
         {"do m"},
         kBanner + kVersion + kVersion},
        {"EXIT in the file ends before the tail",
         "MSDROVIK.INI",
         "version\rexit\r",
         {"version,version"},
         kBanner + kVersion},
    };
    for (const Case& c : cases) {
        dir_.write(c.fileName, c.init);
        PtyProcess p;
        ASSERT_TRUE(p.start(options(c.tail))) << p.error();
        EXPECT_EQ(p.waitExit(), 0) << c.what;
        EXPECT_EQ(visible(p.output()), visible(c.printed)) << c.what;
        std::filesystem::remove(dir_.path() + "/" + c.fileName);
    }
}

// Where the start-up file is found: in the current directory, then along PATH, and
// only where neither has one, in the user's configuration directory ($XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config), under the same owner rule. Each file
// gives the line its own speed, which STATUS shows.
TEST_F(ProgramTest, UserConfigFileWhenNoneIsFoundNearer) {
    const std::string work = dir_.path() + "/work";
    const std::string bin = dir_.path() + "/bin";
    const std::string xdgFile = dir_.path() + "/xdg/drovik/MSDROVIK.INI";
    const std::string homeFile = dir_.path() + "/home/.config/drovik/MSDROVIK.INI";
    enum Place { kWork = 1, kBin = 2, kXdg = 4, kHome = 8 };
    struct Case {
        const char* what;
        int files;                     // the places that hold a start-up file
        std::vector<std::string> env;  // beside PATH
        std::string speed;             // what STATUS shows
        std::string notRun = {};       // the file named by "not run: others may write it"
        int writableByOthers = 0;      // the places whose file others may write
    } cases[] = {
        {"the current directory first",
         kWork | kBin | kXdg,
         {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg"},
         "300"},
        {"then PATH", kBin | kXdg, {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg"}, "2400"},
        {"then XDG_CONFIG_HOME",
         kXdg | kHome,
         {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg", "HOME=" + dir_.path() + "/home"},
         "9600"},
        {"~/.config without XDG_CONFIG_HOME",
         kXdg | kHome,
         {"HOME=" + dir_.path() + "/home"},
         "19200"},
        {"a relative XDG_CONFIG_HOME does not count",
         kXdg | kHome,
         {"XDG_CONFIG_HOME=xdg", "HOME=" + dir_.path() + "/home"},
         "19200"},
        {"under MS-DOS 1 too",
         kXdg,
         {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg", "DROVIK_DOS=1"},
         "9600"},
        {"the owner rule",
         kXdg,
         {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg"},
         "1200",
         xdgFile,
         kXdg},
        {"a nearer file not run stands for none further",
         kWork | kXdg,
         {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg"},
         "1200",
         "MSDROVIK.INI",
         kWork},
    };
    const std::pair<Place, std::string> files[] = {{kWork, work + "/MSDROVIK.INI"},
                                                   {kBin, bin + "/MSDROVIK.INI"},
                                                   {kXdg, xdgFile},
                                                   {kHome, homeFile}};
    const char* const speeds[] = {"", "300", "2400", "", "9600", "", "", "", "19200"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(work);
        for (const auto& [place, path] : files) {
            if (!(c.files & place)) continue;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const std::string text = std::string("set speed ") + speeds[place] + "\n";
            ASSERT_EQ(dir_.write(path.substr(dir_.path().size() + 1), text), path);
            chmod(path.c_str(), (c.writableByOthers & place) ? 0666 : 0644);
        }
        PtyOptions o = drovikOptions({"status"});
        o.cwd = work;
        o.unsetEnv.push_back("HOME");
        o.unsetEnv.push_back("XDG_CONFIG_HOME");
        o.env.push_back("PATH=" + bin);
        o.env.push_back("DROVIK_DRIVES=A=" + work);
        o.env.erase(std::remove_if(o.env.begin(), o.env.end(),
                                   [](const std::string& e) { return e.rfind("XDG_", 0) == 0; }),
                    o.env.end());
        for (const std::string& e : c.env) o.env.push_back(e);
        const CapturedRun run = runCaptured(o);
        EXPECT_EQ(run.status, 0) << visible(run.out);
        EXPECT_NE(run.out.find("Baud rate is " + c.speed + " "), std::string::npos)
            << visible(run.out);
        const size_t notRun = run.out.find("not run: others may write it");
        EXPECT_EQ(notRun != std::string::npos, !c.notRun.empty()) << visible(run.out);
        if (!c.notRun.empty()) {
            EXPECT_NE(run.out.find("?Start-up file " + c.notRun + " not run"), std::string::npos)
                << visible(run.out);
        }
    }
}

TEST_F(ProgramTest, SelfTakingFileStopsAtFiveDeep) {
    dir_.write("self.cmd", "take self.cmd\r\nversion\r\n");
    start();
    ASSERT_TRUE(p_.waitFor(kPrompt));
    EXPECT_EQ(
        visible(command("take self.cmd\r")),
        visible(
            "take self.cmd\r\r\nPassed maximum nesting level for TAKE command\r\n?Not confirmed" +
            kVersion + kVersion + kVersion + kVersion + kVersion + kPrompt));
    p_.write("exit\r");
    EXPECT_EQ(p_.waitExit(), 0);
}

TEST_F(ProgramTest, SelfCallingMacros) {
    start();
    ASSERT_TRUE(p_.waitFor(kPrompt));
    EXPECT_EQ(visible(command("define again do again,\r")),
              visible("define again do again,\r" + kPrompt));
    EXPECT_EQ(visible(command("do again\r")),
              visible("do again\r\r\n?No room in take stack to expand macro" + kPrompt));
    // Without the final comma each DO comes after its copy has ended: stopped, not endless.
    EXPECT_EQ(visible(command("define again do again\r")),
              visible("define again do again\r" + kPrompt));
    EXPECT_EQ(visible(command("do again\r")),
              visible("do again\r\r\n?Command source calls itself without end; stopped" + kPrompt));
    p_.write("exit\r");
    EXPECT_EQ(p_.waitExit(), 0);
}

TEST_F(ProgramTest, EndOfTheKeyboardEndsTheProgramSilently) {
    // Keys from a pipe that ends after one command: the program ends as after EXIT.
    PtyOptions o = options({"-c", "printf 'version\\r' | exec \"$0\"", DROVIK_BINARY});
    o.binary = "/bin/sh";
    ASSERT_TRUE(p_.start(o)) << p_.error();
    EXPECT_EQ(p_.waitExit(), 0);
    EXPECT_EQ(visible(p_.output()), visible(kBanner + kPrompt + "version\r" + kVersion + kPrompt));
}

TEST_F(ProgramTest, AskedToEndNoFurtherSourceCommandRuns) {
    // RECEIVE waits on a line that a test holds; SIGTERM ends that wait, and then the
    // program ends: the commands after it, in the tail or in a command file, do not run.
    struct Case {
        const char* what;
        std::vector<std::string> tail;
        const char* file;
    } cases[] = {
        {"in the tail", {"receive,version"}, nullptr},
        {"in a command file", {"take cmds.txt"}, "receive\r\nversion\r\nversion\r\n"},
    };
    for (const Case& c : cases) {
        if (c.file) dir_.write("cmds.txt", c.file);
        PtyLine line;
        PtyOptions o = options(c.tail);
        o.env.push_back("DROVIK_PORT1=" + line.devicePath());
        PtyProcess p;
        ASSERT_TRUE(p.start(o)) << p.error();
        ASSERT_TRUE(eventually(
            [&] {
                termios t{};
                return tcgetattr(line.master(), &t) == 0 && !(t.c_lflag & ICANON);
            },
            5000))
            << c.what << visible(p.output());
        kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.waitExit(), 128 + SIGTERM) << c.what;
        EXPECT_EQ(p.output().find(kVersion), std::string::npos) << c.what << visible(p.output());
    }
}

TEST_F(ProgramTest, CtrlCWithDebugOnEndsTheProgram) {
    start();
    ASSERT_TRUE(p_.waitFor(kPrompt));
    EXPECT_EQ(visible(command("\x03")), visible(" ^C" + kPrompt));  // debug off: a new prompt
    EXPECT_EQ(visible(command("set debug on\r")), visible("set debug on\r" + kPrompt));
    p_.markEnd();
    p_.write("\x03");
    EXPECT_EQ(p_.waitExit(), 1) << "broken off, not ended by EXIT";
    EXPECT_EQ(visible(p_.sinceMark()), visible("^C"));
}

}  // namespace
