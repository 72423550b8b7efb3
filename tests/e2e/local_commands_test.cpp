// The local commands on the real program, typed on its terminal: CWD, DELETE,
// DIRECTORY, SPACE, TYPE, RUN and PUSH, their messages, both system versions, and
// typed names that hold blanks, quotes and shell syntax.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_harness.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";

class LocalCommands : public ::testing::Test {
  protected:
    /// The program in a directory of its own (drive A), with a PATH of its own bin
    /// directory and the system's, and /bin/sh as the command interpreter.
    PtyOptions options(std::vector<std::string> env = {}) const {
        PtyOptions o = drovikOptions();
        o.cwd = dir_.path();
        o.env.push_back("DROVIK_DRIVES=A=" + dir_.path());
        o.env.push_back("PATH=" + dir_.path() + "/bin:/usr/bin:/bin");
        o.env.push_back("COMSPEC=/bin/sh");
        o.env.push_back("PS1=pushed$ ");
        for (std::string& e : env) o.env.push_back(std::move(e));
        return o;
    }
    void start(std::vector<std::string> env = {}, const std::string& prompt = kPrompt) {
        ASSERT_TRUE(p_.start(options(std::move(env)))) << p_.error();
        ASSERT_TRUE(p_.waitFor(prompt)) << visible(p_.output());
    }
    /// Types `keys`; what the program prints from there up to and including the next
    /// prompt ("" when none comes in time).
    std::string command(const std::string& keys, int timeoutMs = 3000) {
        p_.markEnd();
        size_t from = p_.mark();
        p_.write(keys);
        if (!p_.waitFor(kPrompt, timeoutMs)) return "";
        return p_.output().substr(from, p_.mark() - from);
    }
    /// A program for the bin directory: a shell script.
    void script(const std::string& name, const std::string& body) {
        const std::string path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(dir_.path() + "/" + name));
    }
    void TearDown() override {
        if (p_.running()) {
            p_.write("exit\r");
            EXPECT_EQ(p_.waitExit(), 0);
        }
    }

    TempDir dir_;
    PtyProcess p_;
};

struct Typed {
    std::string keys;
    std::string printed;  // after the keys' own echo, up to the next prompt
};

/// Runs each line and compares what it printed.
#define EXPECT_PRINTS(cases)                                                   \
    for (const Typed& c : cases)                                               \
    EXPECT_EQ(visible(command(c.keys)), visible(c.keys + c.printed + kPrompt)) \
        << "typed " << visible(c.keys)

TEST_F(LocalCommands, CwdChangesTheDrivesDirectory) {
    dir_.write("sub dir/in.txt", "inside\n");
    start();
    const Typed cases[] = {
        {"cwd sub dir\r", ""},
        {"type in.txt\r", "\r\ninside\r\n"},
        {"cwd ..\r", ""},
        {"cwd  sub dir \r", ""},  // blanks around the path are not part of it
        {"cwd \\\r", ""},
        {"cwd " + dir_.path() + "\r", ""},
        {"cwd\r", "\r\n?Unable to change directory"},
        {"cwd nosuch\r", "\r\n?Unable to change directory"},
        {"cwd in.txt\r", "\r\n?Unable to change directory"},
        {"cwd " + std::string(100, 'd') + "\r", "\r\n?Path name too long"},
        {"local cwd nosuch\r", "\r\n?Unable to change directory"},
    };
    EXPECT_PRINTS(cases);
}

TEST_F(LocalCommands, DeleteErasesWhatMatchesAndAsksBeforeErasingAll) {
    for (const char* name : {"A.TXT", "B.TXT", "C.DAT", "long name.txt", "sub/D.TXT"})
        dir_.write(name, "x");
    TempDir outside;
    const std::string kept = outside.write("KEEP.TXT", "keep");
    ASSERT_EQ(symlink(kept.c_str(), (dir_.path() + "/L.TXT").c_str()), 0);
    start();
    const Typed cases[] = {
        {"delete x.y\r", "\r\nFile(s) not found"},
        {"delete a.txt\r", "\r\nFile(s) erased"},
        {"delete *.dat\r", "\r\nFile(s) erased"},  // wildcards, but not all: no question
        {"delete ..\\keep.txt\r", "\r\n?Illegal input file spec\r\n?Not confirmed"},
        {"delete\r", "\r\n?Illegal input file spec\r\n?Not confirmed"},
        {"local delete x.y z\r", ""},  // not confirmed, and no ?Not confirmed through LOCAL
    };
    EXPECT_PRINTS(cases);
    EXPECT_FALSE(exists("A.TXT"));
    EXPECT_FALSE(exists("C.DAT"));
    EXPECT_TRUE(exists("B.TXT"));

    // *.* and ========.=== ('=' is the one-character wildcard that can be typed) ask;
    // NO erases nothing.
    for (const char* all : {"delete *.*\r", "delete ========.===\r"}) {
        EXPECT_EQ(visible(command(all + std::string("no\r"))),
                  visible(std::string(all) + "\r\nReally erase *.*? no\r" + kPrompt));
        EXPECT_TRUE(exists("B.TXT"));
    }
    EXPECT_EQ(visible(command("del *.*\ryes\r")),
              visible("del *.*\r\r\nReally erase *.*? yes\r\r\nFile(s) erased" + kPrompt));
    // Every file of the drive's directory that transfers see, and nothing else: the
    // link went, the file it pointed to stays, as do subdirectories and longer names.
    EXPECT_FALSE(exists("B.TXT"));
    EXPECT_FALSE(exists("L.TXT"));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(exists("long name.txt"));
    EXPECT_TRUE(exists("sub/D.TXT"));
    EXPECT_EQ(visible(command("delete *.*\ryes\r")),
              visible("delete *.*\r\r\nReally erase *.*? yes\r\r\nFile(s) not found" + kPrompt));
}

/// The lines of a DIRECTORY listing: its output between the echoed line and the prompt.
std::vector<std::string> listingLines(const std::string& printed, const std::string& keys) {
    std::vector<std::string> lines;
    std::string body = printed.substr(keys.size());
    body = body.substr(0, body.size() - kPrompt.size());
    size_t at = 0;
    if (body.compare(0, 2, "\r\n") == 0) at = 2;
    while (at < body.size()) {
        size_t end = body.find("\r\n", at);
        if (end == std::string::npos) end = body.size();
        lines.push_back(body.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST_F(LocalCommands, DirectoryListsTheEntriesAndMarksThoseTransfersSee) {
    for (const char* name : {"A.TXT", "b.txt", "long name.txt", "it's", "sub/IN.DAT", ".hidden"})
        dir_.write(name, "12345");
    start();
    struct Case {
        std::string keys;
        std::vector<std::string> lines;  // each listing line's mark and name
    } cases[] = {
        {"dir\r", {"* A.TXT", "* b.txt", "* it's", "  long name.txt", "  sub"}},
        {"directory *.TXT\r", {"* A.TXT", "* b.txt", "  long name.txt"}},
        {"dir  a.txt \r", {"* A.TXT"}},
        {"dir sub\r", {"* IN.DAT"}},
        {"dir " + dir_.path() + "/sub/*.d?t\r", {"* IN.DAT"}},
        {"dir .*\r", {"  .hidden"}},
        {"local dir long*\r", {"  long name.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        const std::string printed = command(c.keys);
        ASSERT_FALSE(printed.empty());
        std::vector<std::string> lines = listingLines(printed, c.keys);
        ASSERT_EQ(lines.size(), c.lines.size()) << visible(printed);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.lines[i];
            EXPECT_EQ(lines[i].substr(0, 2), want.substr(0, 2)) << lines[i];
            EXPECT_TRUE(lines[i].ends_with(" " + want.substr(2))) << lines[i];
        }
    }
    // An entry line holds what the host's listing shows: the size among the rest.
    EXPECT_TRUE(std::regex_search(listingLines(command("dir a.txt\r"), "dir a.txt\r")[0],
                                  std::regex(R"(^\* -rw\S* +\d+ .* 5 .* A\.TXT$)")));
    const Typed cases2[] = {
        {"dir *.xyz\r", "\r\nFile(s) not found"},
        {"dir nosuch/*\r", "\r\nFile(s) not found"},
        {"dir " + std::string(70, 'n') + "\r", "\r\n?Command line too long"},
    };
    EXPECT_PRINTS(cases2);
}

// With long names a transfer sees every regular file, whatever its name: the marks
// follow.
TEST_F(LocalCommands, DirectoryMarksWhatLongNamesSee) {
    for (const char* name :
         {"A.TXT", "long name.txt", "firmware-v2.bin", ".hidden", "sub/IN.DAT", ".drovik-part"})
        dir_.write(name, "12345");
    start({"DROVIK_NAMES=long"});
    struct Case {
        std::string keys;
        std::vector<std::string> lines;  // each listing line's mark and name
    } cases[] = {
        {"dir\r", {"* A.TXT", "* firmware-v2.bin", "* long name.txt", "  sub"}},
        {"dir .*\r", {"  .drovik-part", "* .hidden"}},
        {"dir sub\r", {"* IN.DAT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        const std::string printed = command(c.keys);
        ASSERT_FALSE(printed.empty());
        std::vector<std::string> lines = listingLines(printed, c.keys);
        ASSERT_EQ(lines.size(), c.lines.size()) << visible(printed);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.lines[i];
            EXPECT_EQ(lines[i].substr(0, 2), want.substr(0, 2)) << lines[i];
            EXPECT_TRUE(lines[i].ends_with(" " + want.substr(2))) << lines[i];
        }
    }
}

TEST_F(LocalCommands, Dos1ListsWithItsOwnLineAndRefusesRunAndPush) {
    dir_.write("REPORT.TXT", std::string(1234, 'r'));
    dir_.write("long name.txt", "not an 8.3 name");
    std::tm when{};
    when.tm_year = 84;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_isdst = -1;
    timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/REPORT.TXT").c_str(), times, 0), 0);
    start({"DROVIK_DOS=1"});
    const std::string line = "\r\nREPORT   TXT\t 1234\t  3-05-84\t 2:07p";
    const Typed cases[] = {
        {"dir\r", line},
        {"dir *.txt\r", line},
        {"dir report.txt\r", line},
        {"dir *.xyz\r", "\r\nFile(s) not found"},
        {"run ls\r", "\r\nThis command works only for DOS 2.0 and above"},
        {"push\r", "\r\nThis command works only for DOS 2.0 and above"},
        {"local push\r", "\r\nThis command works only for DOS 2.0 and above"},
        {"space\r", "\r\nCHKDSK program not found on current disk"},
    };
    EXPECT_PRINTS(cases);

    // CHKDSK.COM on the current drive stands for the program; it is never run.
    script("chkdsk.com", "touch RAN");
    const std::string printed = command("space\r");
    EXPECT_TRUE(std::regex_search(
        printed,
        std::regex(
            R"(\r\n *\d+ bytes total disk space\r\n *\d+ bytes available on disk\r\nDrovik-MS>$)")))
        << visible(printed);
    EXPECT_FALSE(exists("RAN"));
}

TEST_F(LocalCommands, SpaceShowsTheFreeSpaceOfTheDrive) {
    start();
    const std::string printed = command("space\r");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(printed, m,
                                 std::regex("space\r\r\n( *)(\\d+) bytes total disk space\r\n( "
                                            "*)(\\d+) bytes available on disk\r\nDrovik-MS>")))
        << visible(printed);
    EXPECT_EQ(m[1].length() + m[2].length(), m[3].length() + m[4].length());  // aligned
    EXPECT_GE(std::stoull(m[2]), std::stoull(m[4]));
    EXPECT_GT(std::stoull(m[4]), 0u);
    EXPECT_EQ(visible(command("space now\r")), visible("space now\r\r\n?Not confirmed" + kPrompt));
    command("version\r");  // the program then ends with the status of a good command
}

TEST_F(LocalCommands, TypeShowsTheFile) {
    dir_.write("A.TXT", "one\ntwo\r\nthree");
    dir_.write("long name.txt", "spaced\n");
    start();
    const Typed cases[] = {
        {"type a.txt\r", "\r\none\r\ntwo\r\nthree"},  // Linux line ends shown as CR LF
        {"type A.TXT\r", "\r\none\r\ntwo\r\nthree"},
        {"type  long name.txt \r", "\r\nspaced\r\n"},
        {"type\r", "\r\nMust specify file name"},
        {"local type\r", "\r\nMust specify file name"},
        {"type missing.txt\r", "\r\ncat: missing.txt: No such file or directory\r\n"},
        {"type " + std::string(70, 't') + "\r", "\r\n?Command line too long"},
    };
    EXPECT_PRINTS(cases);
}

/// Opens the FIFO for writing once a reader has it open (at most 3 seconds).
int openFifoWriter(const std::string& path) {
    for (int i = 0; i < 300; ++i) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST_F(LocalCommands, CtrlCStopsTypeAndOtherKeysWaitForTheNextCommand) {
    const std::string fifo = dir_.path() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start();
    // A file that never ends: Ctrl-C stops it.
    p_.write("type pipe\r");
    int writer = openFifoWriter(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "partial\n", 8), 8);
    ASSERT_TRUE(p_.waitFor("partial\r\n"));
    EXPECT_EQ(visible(command("\x03")), visible("^C" + kPrompt));
    close(writer);

    // Keys typed while it runs are the next command's, in their order.
    const size_t from = p_.output().size();
    p_.write("type pipe\r");
    writer = openFifoWriter(fifo);
    ASSERT_GE(writer, 0);
    p_.write("version\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(writer, "last\n", 5), 5);
    close(writer);
    ASSERT_TRUE(p_.waitFor("Drovik-MS V2.28\r\n" + kPrompt));
    EXPECT_EQ(visible(p_.output().substr(from)),
              visible("type pipe\r\r\nlast\r\n" + kPrompt +
                      "version\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt));
}

TEST_F(LocalCommands, AskedToEndWhileTypeRunsTheProgramEnds) {
    const std::string fifo = dir_.path() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start();
    p_.write("type pipe\r");
    const int writer = openFifoWriter(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "partial\n", 8), 8);
    ASSERT_TRUE(p_.waitFor("partial\r\n"));
    kill(p_.pid(), SIGTERM);
    EXPECT_NE(p_.waitExit(), -1) << "ended while the file had not";
    close(writer);
}

TEST_F(LocalCommands, TypeOfABinaryFileCannotDriveTheHostTerminal) {
    // A title, the alternate screen, a colour and a device report, as raw bytes.
    dir_.write("BIN.DAT", "\x1b]0;owned\x07\x1b[?1049h\x1b[31mred\x1b[6n\x9b\x32\x4a end");
    start({"DROVIK_CONSOLE=ansi"}, "Drovik-MS>");
    p_.markEnd();
    p_.write("type bin.dat\r");
    ASSERT_TRUE(p_.waitFor("end"));
    ASSERT_TRUE(p_.waitFor("Drovik-MS>"));
    const std::string shown = p_.sinceMark();
    for (const char* raw : {"\x1b]0;owned", "\x1b[?1049h", "\x1b[31m", "\x1b[6n"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << visible(raw) << " in " << visible(shown);
}

TEST_F(LocalCommands, RunStartsAProgramFoundAlongPath) {
    script("bin/showargs", "for a; do echo \"[$a]\"; done");
    script("bin/fails", "exit 3");
    script("bin/dies", "kill -9 $$");
    script("x.bat", "echo \"batch:$1:$2\"");
    script("bin/x.bat", "echo \"the one on PATH\"");
    script("bin/tool.bat", "echo \"tool:$1\"");
    start();
    const Typed cases[] = {
        {"run showargs a \"b c\"  'd' $(id)\r", "\r\n[a]\n[b c]\n['d']\n[$(id)]\n"},
        {"run " + dir_.path() + "/bin/showargs x\r", "\r\n[x]\n"},
        {"run nothere\r", "\r\n\r\nUnable to execute program"},
        {"run showargs.com\r", "\r\n\r\nUnable to execute program"},  // no extension added
        {"run SHOWARGS\r", "\r\n\r\nUnable to execute program"},
        {"run bin\r", "\r\n\r\nUnable to execute program"},  // a directory
        {"run fails\r", "\r\n\r\n?Program ended with exit status 3"},
        {"run dies\r", "\r\n\r\n?Program ended by signal 9"},
        {"run\r", "\r\nMust specify program name"},
        {"run   \r", "\r\nMust specify program name"},
        {"run x.bat \"a b\" c\r", "\r\nbatch:a b:c\n"},  // through the interpreter
        {"run tool.bat z\r", "\r\ntool:z\n"},            // found along PATH
        {"local run fails\r", "\r\n\r\n?Program ended with exit status 3"},
    };
    EXPECT_PRINTS(cases);
}

/// The settings of the terminal behind `master`.
termios settingsOf(int master) {
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);
    return t;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

TEST_F(LocalCommands, PushGivesAShellWhoseExitComesBackWithTheTerminalAsBefore) {
    // The terminal as a new one comes, as the user's shell would leave it.
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    const termios normal = settingsOf(m);
    close(m);
    close(s);
    PtyOptions o = options();
    o.raw = false;
    ASSERT_TRUE(p_.start(o)) << p_.error();
    ASSERT_TRUE(p_.waitFor(kPrompt));
    const termios programs = settingsOf(p_.master());
    EXPECT_FALSE(sameModes(programs, normal)) << "the program runs its terminal raw";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        p_.markEnd();
        p_.write(round == 0 ? "push\r" : "local push\r");
        ASSERT_TRUE(p_.waitFor("pushed$ ")) << visible(p_.sinceMark());
        EXPECT_TRUE(sameModes(settingsOf(p_.master()), normal)) << "the shell has the user's modes";
        p_.write("echo in$((0))side\r");
        ASSERT_TRUE(p_.waitFor("in0side\r\npushed$ "));
        p_.write("exit\r");
        ASSERT_TRUE(p_.waitFor(kPrompt)) << visible(p_.sinceMark());
        EXPECT_TRUE(sameModes(settingsOf(p_.master()), programs)) << "raw again";
    }
    EXPECT_EQ(visible(command("version\r")),
              visible("version\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt));
    EXPECT_EQ(visible(command("push now\r")), visible("push now\r\r\n?Not confirmed" + kPrompt));

    // While RUN's program runs the terminal has the user's modes too.
    p_.markEnd();
    // (What it prints differs from what is typed, so the wait sees it run.)
    p_.write("run sh -c \"echo go-$((1+1)); sleep 0.5\"\r");
    ASSERT_TRUE(p_.waitFor("go-2"));
    EXPECT_TRUE(sameModes(settingsOf(p_.master()), normal));
    ASSERT_TRUE(p_.waitFor(kPrompt));
    EXPECT_TRUE(sameModes(settingsOf(p_.master()), programs));

    // Ctrl-C is the other program's: it ends that one, not this one.
    p_.markEnd();
    p_.write("run sh -c \"echo go-$((1+2)); sleep 5\"\r");
    ASSERT_TRUE(p_.waitFor("go-3"));
    // (A Ctrl-C that comes while the shell starts its child can be lost by the shell;
    // another is typed then.)
    bool ended = false;
    for (int i = 0; i < 3 && !ended; ++i) {
        p_.write("\x03");
        ended = p_.waitFor("\r\n?Program ended by signal 2" + kPrompt, 1500);
    }
    EXPECT_TRUE(ended) << visible(p_.sinceMark());
}

TEST_F(LocalCommands, TypedNamesNeverBecomeShellSyntax) {
    // Each would create MARK if any shell read it as its own syntax.
    const std::vector<std::string> names = {
        "a;touch MARK", "$(touch MARK)", "`touch MARK`", "x' ; touch MARK ; '", "q\"uote",
        "|touch MARK",  "&touch MARK&",  "$HOME",        "\\$(touch MARK)",
    };
    for (const std::string& name : names) dir_.write(name, "content of " + name + "\n");
    script("x.bat", "for a; do echo \"[$a]\"; done");
    start();
    // The backslash is the other directory separator when typed.
    auto typeable = [](const std::string& name) { return name.find('\\') == std::string::npos; };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string typed = command("type " + name + "\r");
        const std::string listed = command("dir " + name + "\r");
        if (typeable(name)) {
            EXPECT_NE(typed.find("\r\ncontent of " + name + "\r\n"), std::string::npos)
                << visible(typed);
            EXPECT_NE(listed.find(" " + name + "\r\n"), std::string::npos) << visible(listed);
        }
        command("cwd " + name + "\r");
        command("run x.bat " + name + "\r");
    }
    const std::string all = command("dir *\r");
    for (const std::string& name : names) {
        if (typeable(name)) {
            EXPECT_NE(all.find(" " + name + "\r\n"), std::string::npos) << name;
        }
    }
    for (const std::string& name : names) command("delete " + name + "\r");
    EXPECT_FALSE(exists("MARK"));
    EXPECT_FALSE(exists("bin/MARK"));
    command("version\r");  // the program then ends with the status of a good command
}

}  // namespace
