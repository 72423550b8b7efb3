// The command loop with its own commands, TAKE and the macro commands, run through
// the real parser on typed keys and command files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmdline/macros.h"
#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/keyboard.h"
#include "host/drives.h"
#include "host/system.h"
#include "program/command_loop.h"
#include "program/command_table.h"
#include "settings/settings.h"
#include "settings/value_tables.h"
#include "support/console_fixture.h"
#include "support/program_state.h"
#include "support/pty_harness.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";

class LoopTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        savedCwd_ = buf;
        std::strcpy(savedPath_, pathValue);
        pathValue[0] = 0;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        initDrives();
    }
    void TearDown() override {
        std::strcpy(pathValue, savedPath_);
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        initDrives();
        ConsoleFixture::TearDown();
    }

    /// Types `keys` on a fresh keyboard, runs the loop until the keys are used up (or
    /// a command ends the program) and returns everything printed. Settings, macros and
    /// files stay as they are between runs.
    std::string run(std::string_view keys) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(fds[1]);
        keyboardUseFd(fds[0]);
        resetParser();
        ended_ = false;
        try {
            commandLoop();
            ended_ = true;
        } catch (const KeyboardClosedError&) {
        }
        keyboardUseFd(0);
        close(fds[0]);
        return takeOutput();
    }

    TempDir dir_;
    bool ended_ = false;
    std::string savedCwd_;
    char savedPath_[sizeof pathValue];
};

struct LoopCase {
    const char* keys;
    std::string printed;  // after the first prompt, up to the prompt the keyboard's end leaves
};

TEST_F(LoopTest, TypedCommandsAndTheirMessages) {
    const LoopCase cases[] = {
        {"\r", "\r" + kPrompt},
        {"   \r", "   \r" + kPrompt},
        {"help x\r", "help x\r\r\n?Not confirmed" + kPrompt},
        {"foo\r", "foo\r\r\n?Invalid command" + kPrompt},
        {"CL\r", "CL\r\r\n?Invalid command" + kPrompt},
        {"clear\r", "clear\r" + kPrompt},
        {"clear x\r", "clear x\r\r\n?Not confirmed" + kPrompt},
        {"vErSiOn\r", "vErSiOn\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt},
        {"help \x03", "help  ^C" + kPrompt},          // Ctrl-C in the confirmation: no message
        {"\x03", " ^C" + kPrompt},                    // Ctrl-C at the keyword
        {"exi\x1b\x03", "exi \b \bT  ^C" + kPrompt},  // Ctrl-C in EXIT's confirmation: no message
        {"c x\r", "c x\r\r\n?Not confirmed" + kPrompt},    // C alone is CONNECT
        {"local space x\r", "local space x\r" + kPrompt},  // failed, but no ?Not confirmed
        {"local\r", "local\r\r\n?Invalid command or operand" + kPrompt},
        {"local ?",
         "local ?\r\nCWD path\r\nDELETE file\r\nDIRECTORY [filespec]\r\nSPACE remaining on current "
         "disk"
         "\r\nRUN program\r\nPUSH to command interpreter\r\nTYPE local file" +
             kPrompt + "local "},
        {"show x\r", "show x\r\r\n?Invalid command" + kPrompt},
        {"show ?", "show ? One of the following:\r\n\tKEY\tMACROS" + kPrompt + "show "},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        TearDown();
        SetUp();
        EXPECT_EQ(visible(run(c.keys)), visible(kPrompt + c.printed));
        EXPECT_FALSE(ended_);
    }
}

TEST_F(LoopTest, HelpListsThirtyCommandsFourToARowThenTheExtensions) {
    const std::string help =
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
    EXPECT_EQ(commandHelpText(), help);
    EXPECT_EQ(visible(run("help\r")), visible(kPrompt + "help\r" + help + kPrompt));
    // '?' as the first character: the same list, then the line again.
    EXPECT_EQ(visible(run("?")), visible(kPrompt + "?" + help + kPrompt));
}

/// The widest line of `shown` on the console: a TAB goes to the next multiple of 8, a
/// carriage return back to the first column, a backspace one column back.
int widestLine(std::string_view shown) {
    int column = 0, widest = 0;
    for (char c : shown) {
        if (c == '\r')
            column = 0;
        else if (c == '\t')
            column = (column / 8 + 1) * 8;
        else if (c == '\b')
            column = column > 0 ? column - 1 : 0;
        else if (c != '\n' && c != '\a')
            ++column;
        widest = std::max(widest, column);
    }
    return widest;
}

/// The words of the keyword listing in `shown`: from " One of the following:" to the
/// prompt after it, split at TABs and line ends.
std::vector<std::string> listedWords(const std::string& shown) {
    const std::string head = " One of the following:\r\n";
    const size_t from = shown.find(head);
    if (from == std::string::npos) return {};
    const size_t start = from + head.size();
    const std::string list = shown.substr(start, shown.find(kPrompt, start) - start);
    std::vector<std::string> words;
    std::string word;
    for (char c : list + "\t") {
        if (c != '\t' && c != '\r' && c != '\n') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

std::vector<std::string> keywordsOf(const KeywordTable& table, std::string_view beginning = {}) {
    std::vector<std::string> words;
    for (int i = 0; i < table.count; ++i)
        if (table.entries[i].keyword.substr(0, beginning.size()) == beginning)
            words.emplace_back(table.entries[i].keyword);
    return words;
}

// Every listing fits the 80 columns of the console, and a keyword listing breaks its
// lines only between keywords: the help texts, every '?' listing of the main table,
// of SET's tables and of the macro names, and STATUS with its longest values.
TEST_F(LoopTest, EveryListingFitsEightyColumns) {
    struct Listing {
        std::string keys;
        std::vector<std::string> words;  // the keywords listed, in order; none for a text
    };
    std::vector<Listing> listings = {
        {"?", {}},
        {"local ?", {}},
        {"set ?", {}},
        {"remote ?", {}},
        {"show ?", keywordsOf(showCommandTable.keywords)},
        {"set speed ?", keywordsOf(kSpeedTable)},
        {"set baud 1?", keywordsOf(kSpeedTable, "1")},
        {"set parity ?", keywordsOf(kParityTable)},
        {"set flow-control ?", keywordsOf(kFlowControlTable)},
        {"set handshake ?", keywordsOf(kHandshakeTable)},
        {"set port ?", keywordsOf(kPortTable)},
        {"set block-check-type ?", keywordsOf(kBlockCheckTable)},
        {"set destination ?", keywordsOf(kDestinationTable)},
        {"set eof ?", keywordsOf(kEofTable)},
        {"set incomplete ?", keywordsOf(kIncompleteTable)},
        {"set heath19-emulation ?", keywordsOf(kHeathTable)},
        {"set send ?",
         {"PACKET-LENGTH", "PADCHAR", "PADDING", "QUOTE", "START-OF-PACKET", "TIMEOUT"}},
        {"set receive ?",
         {"PACKET-LENGTH", "PADCHAR", "PADDING", "QUOTE", "START-OF-PACKET", "TIMEOUT"}},
    };
    for (const char* onOff : {"autowrap", "bell", "debug", "local-echo", "mode-line", "remote",
                              "take-echo", "timer", "warning", "attributes"})
        listings.push_back({std::string("set ") + onOff + " ?", keywordsOf(kOnOffTable)});
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::vector<std::string> words =
            keywordsOf(mainCommandTable.keywords, std::string(1, letter));
        if (!words.empty()) listings.push_back({std::string(1, letter) + "?", words});
    }
    for (const Listing& l : listings) {
        SCOPED_TRACE(l.keys);
        const std::string shown = run(l.keys);
        EXPECT_LE(widestLine(shown), 80) << visible(shown);
        if (!l.words.empty()) {
            EXPECT_EQ(listedWords(shown), l.words) << visible(shown);
        }
    }

    // As many macros as the room for names takes, with long names.
    std::string defines;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("MACRO-NUMBER-" + std::to_string(10 + i));
        defines += "define " + names.back() + " clear\r";
    }
    names.insert(names.begin(), "IBM");
    run(defines);
    const std::string macros = run("do ?");
    EXPECT_LE(widestLine(macros), 80) << visible(macros);
    EXPECT_EQ(listedWords(macros), names) << visible(macros);

    // STATUS with the longest value of each entry.
    run("set block-check-type 3\rset parity even\rset flow-control none\rset handshake xoff\r"
        "set speed 921600\rset destination printer\rset eof noctrl-z\rset window 31\r"
        "set attributes on\rset receive packet-length 9024\rset send packet-length 9024\r"
        "set receive timeout 94\rset send padding 99\rset port 2\rset speed 134.5\r");
    const std::string status = run("status\r");
    EXPECT_NE(status.find("Window size: 31"), std::string::npos) << visible(status);
    EXPECT_LE(widestLine(status), 80) << visible(status);
}

TEST_F(LoopTest, TablesAreSortedForThePrefixMatching) {
    for (const CommandTable* t : {&mainCommandTable, &localCommandTable, &showCommandTable}) {
        for (int i = 1; i < t->keywords.count; ++i)
            EXPECT_LT(t->keywords.entries[i - 1].keyword, t->keywords.entries[i].keyword);
        for (int i = 0; i < t->keywords.count; ++i) EXPECT_EQ(t->keywords.entries[i].value, i);
    }
    EXPECT_EQ(mainCommandTable.keywords.count, 35);  // 31 and the four extensions
    auto handlerOf = [](const CommandTable& t, std::string_view k) {
        for (int i = 0; i < t.keywords.count; ++i)
            if (t.keywords.entries[i].keyword == k) return t.handler(t.keywords.entries[i].value);
        return CommandHandler{};
    };
    EXPECT_EQ(handlerOf(mainCommandTable, "C"), handlerOf(mainCommandTable, "CONNECT"));
    EXPECT_EQ(handlerOf(mainCommandTable, "QUIT"), handlerOf(mainCommandTable, "EXIT"));
    for (int i = 0; i < localCommandTable.keywords.count; ++i) {
        std::string_view k = localCommandTable.keywords.entries[i].keyword;
        EXPECT_EQ(localCommandTable.handler(static_cast<uint16_t>(i)),
                  handlerOf(mainCommandTable, k))
            << k;
    }
}

// The shortest abbreviation of every command before the extensions came, with the
// command it selected then: each selects the same command now, in either case.
TEST_F(LoopTest, EveryAbbreviationKeepsItsCommand) {
    const std::pair<const char*, const char*> abbreviations[] = {
        {"B", "BYE"},        {"C", "CONNECT"}, {"CLE", "CLEAR"},  {"CLO", "CLOSE"},
        {"CO", "CONNECT"},   {"CW", "CWD"},    {"DEF", "DEFINE"}, {"DEL", "DELETE"},
        {"DI", "DIRECTORY"}, {"DO", "DO"},     {"E", "EXIT"},     {"F", "FINISH"},
        {"G", "GET"},        {"H", "HELP"},    {"LOC", "LOCAL"},  {"LOG", "LOG"},
        {"LOGO", "LOGOUT"},  {"P", "PUSH"},    {"Q", "QUIT"},     {"REC", "RECEIVE"},
        {"REM", "REMOTE"},   {"RU", "RUN"},    {"SEN", "SEND"},   {"SER", "SERVER"},
        {"SET", "SET"},      {"SH", "SHOW"},   {"SP", "SPACE"},   {"ST", "STATUS"},
        {"TA", "TAKE"},      {"TY", "TYPE"},   {"V", "VERSION"},
    };
    auto handlerOf = [](std::string_view k) {
        for (int i = 0; i < mainCommandTable.keywords.count; ++i)
            if (mainCommandTable.keywords.entries[i].keyword == k)
                return mainCommandTable.handler(mainCommandTable.keywords.entries[i].value);
        return CommandHandler{};
    };
    for (const auto& [typed, command] : abbreviations) {
        for (bool lower : {false, true}) {
            std::string keys = typed;
            if (lower) std::transform(keys.begin(), keys.end(), keys.begin(), ::tolower);
            SCOPED_TRACE(keys);
            TearDown();
            SetUp();
            uint16_t value = 0xFFFF;
            EXPECT_EQ(
                runParse(
                    "", keys + "\r",
                    [&] { return parseKeyword(mainCommandTable.keywords, nullptr, false, value); }),
                ParseEnd::kSucceeded);
            ASSERT_LT(value, mainCommandTable.keywords.count);
            EXPECT_EQ(mainCommandTable.handler(value), handlerOf(command)) << command;
        }
    }
}

// IF runs its command when the command before it succeeded or failed, as the outcome
// the exit status is made of says; the line's outcome is then that command's, or the
// one IF tested when it ran nothing.
TEST_F(LoopTest, IfRunsItsCommandOnTheOutcomeBefore) {
    const std::string kVersion = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
    const std::string kNotConfirmed = "\r\n?Not confirmed";
    struct Case {
        std::string keys;
        std::string printed;  // what the last line printed, up to the prompt after it
        bool ended;
        bool failed;
    } cases[] = {
        {"clear x\rif failure version\r", kVersion, false, false},
        {"version\rif failure version\r", "", false, false},
        {"clear x\rif success version\r", "", false, true},
        {"version\rif success version\r", kVersion, false, false},
        {"clear x\rif failure clear y\r", kNotConfirmed, false, true},
        {"clear x\rIF F version\r", kVersion, false, false},
        // EXIT keeps the outcome before it: failed, so the program ends with status 1.
        {"clear x\rif failure exit\r", "", true, true},
        {"version\rif success exit\r", "", true, false},
        {"version\rif failure exit\r", "", false, false},
        // The outcome a skipped IF keeps is there for the next one.
        {"clear x\rif success version\rif failure version\r", kVersion, false, false},
        {"clear x\rif failure if failure version\r", kVersion, false, false},
        {"clear x\rif failure if success version\r", "", false, true},
        // In a macro, and the command line of the macro's IF.
        {"define m clear x,if failure version\rdo m\r", kNotConfirmed + kVersion, false, false},
        {"define m clear x,if failure exit\rdo m\r", kNotConfirmed, true, true},
        // Lines IF refuses.
        {"version\rif maybe version\r", "\r\n?Invalid command", false, true},
        {"version\rif success\r", "\r\n?Invalid command or operand", false, true},
        {"version\rif success bogus\r", "\r\n?Invalid command", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        resetProgramState();
        std::string shown = run(c.keys);
        const size_t lastLine = shown.rfind(kPrompt, shown.size() - kPrompt.size() - 1);
        if (!c.ended) {
            ASSERT_GE(shown.size(), kPrompt.size());
            shown = shown.substr(0, shown.size() - kPrompt.size());  // the prompt at the end
        }
        const size_t from = shown.find('\r', lastLine + kPrompt.size());
        EXPECT_EQ(visible(shown.substr(from == std::string::npos ? shown.size() : from + 1)),
                  visible(c.printed));
        EXPECT_EQ(ended_, c.ended);
        EXPECT_EQ(lastCommandFailed(), c.failed);
    }
}

// '?' and completion work on IF's fields as on any command's.
TEST_F(LoopTest, IfHelpAndCompletion) {
    EXPECT_EQ(
        visible(run("if ?")),
        visible(kPrompt + "if ? One of the following:\r\n\tFAILURE\tSUCCESS" + kPrompt + "if "));
    EXPECT_EQ(visible(run("if s\x1b?")), visible(kPrompt + "if s \b \bUCCESS ?" +
                                                 commandHelpText() + kPrompt + "if sUCCESS "));
    EXPECT_EQ(visible(run("if failure v\x1b\x03")),
              visible(kPrompt + "if failure v \b \bERSION  ^C" + kPrompt));
    EXPECT_EQ(visible(run("i?")),
              visible(kPrompt + "i? One of the following:\r\n\tIF\tINPUT" + kPrompt + "i"));
}

// The check type in force goes back to the one chosen; what a transfer changed lives
// in the record its command made, which ends with the command.
TEST_F(LoopTest, EachCommandStartsAfresh) {
    chosenBlockCheck = 2;
    activeParams.blockCheck = 3;
    run("help x\r");
    EXPECT_EQ(activeParams.blockCheck, 2);
}

TEST_F(LoopTest, ExitEndsTheLoopAndLeavesTheLogToTheEnd) {
    struct Case {
        const char* keys;
        bool logOpen;
        bool presetExit;  // a handler (as BYE does) asked for the end
        std::string printed;
    } cases[] = {
        {"exit\r", false, false, "exit\r"},
        {"quit   \r", false, false, "quit   \r"},
        {"exit\r", true, false, "exit\r"},
        {"version\r", true, true, "version\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n"},
        {"exit x\rexit\r", false, false, "exit x\r\r\n?Not confirmed" + kPrompt + "exit\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        TearDown();
        SetUp();
        sessionFlags.captureFileOpen = c.logOpen ? 0xFF : 0;
        sessionFlags.exitRequested = c.presetExit;
        EXPECT_EQ(visible(run(c.keys)), visible(kPrompt + c.printed));
        EXPECT_TRUE(ended_);
        EXPECT_TRUE(sessionFlags.exitRequested);
        // The end of the program closes the log and says so (tests/e2e/session_log_test).
        EXPECT_EQ(sessionFlags.captureFileOpen, c.logOpen ? 0xFF : 0);
    }
}

// What the exit status is made of: the outcome of the last command before EXIT, typed
// or edited as a person would.
TEST_F(LoopTest, LastCommandOutcomeForTheExitStatus) {
    struct Case {
        const char* keys;
        bool failed;
    } cases[] = {
        {"version\rexit\r", false},
        {"clear x\rexit\r", true},  // "?Not confirmed"
        {"clear x\rversion\rquit\r", false},
        {"bogus\rexit\r", true},                     // refused by the parser
        {"bogus\r   \r\rexit\r", true},              // blank lines are no commands
        {"version\rset speed 12345\rexit\r", true},  // no such speed
        // A line edited into EXIT keeps the outcome before it: the '?' shows the help
        // of the command's own field (the command runs up to there), Ctrl-U empties
        // the line.
        {"version\rclear ?\x15"
         "exit\r",
         false},
        {"clear x\rversion ?\x15"
         "exit\r",
         true},
        {"exit\r", false},
    };
    for (const Case& c : cases) {
        resetProgramState();
        run(c.keys);
        EXPECT_TRUE(ended_) << visible(c.keys);
        EXPECT_EQ(lastCommandFailed(), c.failed) << visible(c.keys);
    }
}

TEST_F(LoopTest, TakeRunsAFileAndGoesOnAfterErrors) {
    dir_.write("cmds.txt", "version\r\n\r\nfoo ; a comment\nclear\n");
    EXPECT_EQ(visible(run("take cmds.txt\r")),
              visible(kPrompt + "take cmds.txt\r" + "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" +
                      "\r\n?Invalid command" + kPrompt));
    EXPECT_EQ(takeDepth(), 0);
}

TEST_F(LoopTest, TakeFailures) {
    dir_.write("sub/in.cmd", "version\r");
    const LoopCase cases[] = {
        {"take\r", "take\r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take    \r", "take    \r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take none.cmd\r", "take none.cmd\r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take sub\r", "take sub\r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take sub\\in.cmd\r", "take sub\\in.cmd\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        EXPECT_EQ(visible(run(c.keys)), visible(kPrompt + c.printed));
    }
}

TEST_F(LoopTest, TakeNestsFiveDeep) {
    // A file that TAKEs itself: the sixth copy is refused, the five run to their ends.
    dir_.write("self.cmd", "take self.cmd\rversion\r");
    std::string out = run("take self.cmd\r");
    const std::string version = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
    EXPECT_EQ(visible(out),
              visible(kPrompt + "take self.cmd\r" +
                      "\r\nPassed maximum nesting level for TAKE command\r\n?Not confirmed" +
                      version + version + version + version + version + kPrompt));
}

TEST_F(LoopTest, TakeEchoShowsEachLineAfterAPrompt) {
    dir_.write("cmds.txt", "clear\r\nclear x\r\n");
    sessionFlags.takeEcho = 1;
    EXPECT_EQ(visible(run("take cmds.txt\r")),
              visible(kPrompt + "take cmds.txt\r" + "\r\n" + kPrompt + "clear\r" + kPrompt +
                      "clear x\r" + "\r\n?Not confirmed" + kPrompt + kPrompt));
}

TEST_F(LoopTest, TakeUnderMsDos1UsesAFileSpecification) {
    dosMajorVersion = 0;
    dir_.write("CMDS.TXT", "version\r");
    const std::string version = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
    const LoopCase cases[] = {
        {"take cmds.txt\r", "take cmds.txt\r" + version + kPrompt},
        {"take cmds.txt what follows\r", "take cmds.txt what follows\r" + version + kPrompt},
        {"take *.txt\r", "take *.txt\r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take none.txt\r", "take none.txt\r\r\nTake file not found\r\n?Not confirmed" + kPrompt},
        {"take .txt\r", "take .txt\r\r\n?Illegal input file spec\r\n?Not confirmed" + kPrompt},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        EXPECT_EQ(visible(run(c.keys)), visible(kPrompt + c.printed));
    }
}

TEST_F(LoopTest, BinaryCommandFilesEnd) {
    // Arbitrary bytes go through the ordinary rules; the file ends and the keyboard is
    // read again, whatever it holds.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string data;
        int size = 1 + static_cast<int>(random() % 3000);
        for (int i = 0; i < size; ++i) data.push_back(static_cast<char>(random() & 0xFF));
        // Without Ctrl-Z and with fewer line ends, more of the file is read.
        for (char& ch : data)
            if (ch == 26 || (ch == '\r' && random() % 4)) ch = 'x';
        dir_.write("bin.cmd", data);
        run("take bin.cmd\r");
        EXPECT_EQ(takeDepth(), 0) << "round " << round;
        EXPECT_FALSE(ended_);
        resetProgramState();
        pathValue[0] = 0;
    }
}

TEST_F(LoopTest, MacrosRunAndList) {
    const std::string version = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
    const std::string ibm =
        "set timer on\\015set parity mark\\015set local-echo on\\015set handshake xon"
        "\\015set flow none\\015";
    const LoopCase cases[] = {
        {"show macros\r",
         "show macros\r\r\n IBM = " + ibm +
             "\r\nFree space:  name entries 20, name characters 200, body characters 2000\r\n" +
             kPrompt},
        // The one blank that ends MACROS is no operand; any blank after it is.
        {"show macros \r",
         "show macros \r\r\n IBM = " + ibm +
             "\r\nFree space:  name entries 20, name characters 200, body characters 2000\r\n" +
             kPrompt},
        {"show macros   \r", "show macros   \r\r\n?Not confirmed" + kPrompt},
        {"show macros x\r", "show macros x\r\r\n?Not confirmed" + kPrompt},
        {"define zed version,clear\rdefine abc clear\rshow mac\r",
         "define zed version,clear\r" + kPrompt + "define abc clear\r" + kPrompt + "show mac\r" +
             "\r\n ABC = clear\r\n IBM = " + ibm + "\r\n ZED = version\\015clear" +
             "\r\nFree space:  name entries 18, name characters 186, body characters 1980\r\n" +
             kPrompt},
        {"define ibm set parity none\rshow macros\r",
         "define ibm set parity none\r" + kPrompt + "show macros\r" + "\r\n IBM = set parity none" +
             "\r\nFree space:  name entries 19, name characters 193, body characters 1984\r\n" +
             kPrompt},
        {"define xfer version,version\rdo x\r",
         "define xfer version,version\r" + kPrompt + "do x\r" + version + version + kPrompt},
        {"define  x  version\rdo x\r",
         "define  x  version\r" + kPrompt + "do x\r" + version + kPrompt},
        {"define x\rdo x\r", "define x\r" + kPrompt + "do x\r" + kPrompt},
        {"define\r", "define\r\r\n?Not confirmed" + kPrompt},
        {"define   \r", "define   \r\r\n?Null input not allowed" + kPrompt},
        {"do zzz\r", "do zzz\r\r\n?Invalid command" + kPrompt},
        {"do ibm x\r", "do ibm x\r\r\n?Not confirmed" + kPrompt},
        {"define ab clear\rdo ?", "define ab clear\r" + kPrompt +
                                      "do ? One of the following:\r\n\tAB\tIBM" + kPrompt + "do "},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        TearDown();
        SetUp();
        EXPECT_EQ(visible(run(c.keys)), visible(kPrompt + c.printed));
    }
}

TEST_F(LoopTest, SelfCallingMacros) {
    // With the final comma each DO runs while its copy is still on the stack, so the
    // stack fills up; without it each copy has ended, and the chain is stopped.
    const std::string again = "define again do again,\rdo again\r";
    std::string out = run(again);
    EXPECT_EQ(visible(out), visible(kPrompt + "define again do again,\r" + kPrompt + "do again\r" +
                                    "\r\n?No room in take stack to expand macro" + kPrompt));
    const std::string endless = "define again do again\rdo again\r";
    out = run(endless);
    EXPECT_EQ(visible(out), visible(kPrompt + "define again do again\r" + kPrompt + "do again\r" +
                                    kEndlessSourceMessage + kPrompt));
    // Typed again, it runs again: keyboard reads in between start the count afresh.
    out = run("do again\r");
    EXPECT_EQ(visible(out), visible(kPrompt + "do again\r" + kEndlessSourceMessage + kPrompt));
}

TEST_F(LoopTest, DoNeedsRoomOnTheStack) {
    // Each file TAKEs the next; one.cmd DOes the macro. Four files deep the macro takes
    // the fifth place; five deep it cannot run.
    const char* names[] = {"one.cmd", "two.cmd", "three.cmd", "four.cmd", "five.cmd"};
    dir_.write(names[0], "do m\r");
    for (int i = 1; i < 5; ++i) dir_.write(names[i], std::string("take ") + names[i - 1] + "\r");
    defineMacro("m version", 9);
    EXPECT_EQ(
        visible(run("take four.cmd\r")),
        visible(kPrompt + "take four.cmd\r" + "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt));
    EXPECT_EQ(visible(run("take five.cmd\r")),
              visible(kPrompt + "take five.cmd\r" + "\r\n?No room in take stack to expand macro" +
                      kPrompt));
}

}  // namespace
