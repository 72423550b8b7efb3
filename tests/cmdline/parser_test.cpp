// The command parser on the in-memory keyboard: what a typed line parses to and the
// exact bytes the console shows for it.
#include "cmdline/parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "settings/keyword_table.h"
#include "settings/settings.h"
#include "settings/value_tables.h"
#include "support/console_fixture.h"

namespace {

constexpr char kPrompt[] = "P>";
// A prompt goes out on a fresh line, so expected output begins with this, and every time the
// parser prompts again it appears once more in the middle of the expected text.
constexpr char kStart[] = "\r\nP>";
// BS or DEL typed after a character: its blank echo, eraseLastTwo and " \b".
constexpr char kRubOut[] = " \b\b  \b\b \b";
// ESC typed: its blank echo, erased again.
constexpr char kEscEcho[] = " \b \b";

// Values start at 1, which leaves 0 to mean that no command was stored; the tests set their result
// to 0 before parsing and could not tell a missing result from a real one otherwise.
enum Command : uint16_t {
    kBye = 1,
    kC,
    kClear,
    kClose,
    kConnect,
    kCwd,
    kDo,
    kLog,
    kLogout,
    kSend,
    kServer,
    kSet,
    kShow
};
// The names overlap on purpose for the abbreviation cases: C is a keyword and also begins CLEAR,
// CLOSE, CONNECT and CWD, LOG begins LOGOUT, and SE fits SEND, SERVER and SET. The entries stand
// in alphabetical order, and the expected lists of matches come out in that order, so a new
// keyword can change the lists and make a prefix ambiguous.
constexpr KeywordEntry kCommandEntries[] = {
    {"BYE", kBye},         {"C", kC},       {"CLEAR", kClear},   {"CLOSE", kClose},
    {"CONNECT", kConnect}, {"CWD", kCwd},   {"DO", kDo},         {"LOG", kLog},
    {"LOGOUT", kLogout},   {"SEND", kSend}, {"SERVER", kServer}, {"SET", kSet},
    {"SHOW", kShow},
};
constexpr KeywordTable kCommands = makeKeywordTable(kCommandEntries);
constexpr KeywordEntry kShowEntries[] = {{"KEY", 1}, {"MACROS", 2}};
constexpr KeywordTable kShowTable = makeKeywordTable(kShowEntries);
// NO has the value 0, so with this table a result of 0 is a real answer and a test needs some
// other starting value.
constexpr KeywordEntry kYesNoEntries[] = {{"NO", 0}, {"YES", 1}};
constexpr KeywordTable kYesNo = makeKeywordTable(kYesNoEntries);
// A table with no entries has no array behind it; with a count of 0 the null pointer must not be
// read.
constexpr KeywordTable kNoEntries{nullptr, 0};

// The text brings its own line break because it is shown directly after the echoed question mark.
constexpr char kHelp[] = "\r\nBYE C CLEAR";

using Outcome = ParseEnd;
constexpr Outcome kOk = ParseEnd::kSucceeded;
constexpr Outcome kFailed = ParseEnd::kFailed;
constexpr Outcome kClosed = ParseEnd::kKeysRanOut;

// Copies by length up to fillPos, so a terminator still held on the line is part of the result, as
// in the test that expects a trailing return.
std::string lineText() {
    return std::string(commandParser.commandLine, size_t(commandParser.fillPos));
}

// Most tests go through run, which reports how the parse ended as an Outcome. Those that expect an
// exception, or that read single characters, call feedKeys themselves and then promptedParse,
// startPrompt or readCommandChar.
class ParserTest : public ConsoleFixture {
  protected:
    /// Runs `body` under the test prompt on `keys`; the keyboard closing ends it.
    template <class Body>
    Outcome run(const std::string& keys, Body body) {
        return runParse(kPrompt, keys, body);
    }
    /// One keyword from the test command table.
    Outcome keyword(const std::string& keys, uint16_t& value, const char* help = kHelp,
                    bool emptyAllowed = true) {
        return run(keys, [&] { return parseKeyword(kCommands, help, emptyAllowed, value); });
    }
};

// ---- Keywords ----------------------------------------------------------------------

struct KeywordCase {
    const char* name;
    std::string keys;
    uint16_t value;  // 0: the keyboard closes before a keyword is accepted
    // What the console shows after the first prompt; the comparison puts kStart in front. Prompts
    // that follow an error or a help text have to be written out here.
    std::string shown;
    bool emptyAllowed = true;
};

// An invalid word does not end the run: the parser reports it, prompts again and reads on. With
// "SE\rSET\r" the first line fits three keywords and is refused, then the second gives kSet, so
// one call covers both lines. The echo runs on to the return before the error appears, as in "CL
// x\r", because the word is judged when the line's end has been read and not at the blank.
TEST_F(ParserTest, KeywordsMatchAbbreviateCompleteAndReport) {
    const std::vector<KeywordCase> cases = {
        {"whole keyword", "SEND\r", kSend, "SEND\r"},
        {"case folded", "sEt\r", kSet, "sEt\r"},
        {"unique abbreviation", "SERV\r", kServer, "SERV\r"},
        {"exact keyword wins over longer ones", "LOG \r", kLog, "LOG \r"},
        {"one more letter picks the longer", "LOGO\r", kLogout, "LOGO\r"},
        {"single letter keyword", "c\r", kC, "c\r"},
        {"ambiguous prefix ended by return", "SE\rSET\r", kSet,
         std::string("SE\r") + "\r\n?Invalid command" + kStart + "SET\r"},
        {"ambiguous prefix ended by blank", "CL x\rBYE\r", kBye,
         std::string("CL x\r") + "\r\n?Invalid command" + kStart + "BYE\r"},
        {"word longer than every keyword", "SETX\rSET\r", kSet,
         std::string("SETX\r") + "\r\n?Invalid command" + kStart + "SET\r"},
        {"word sorting before every keyword", "A\rBYE\r", kBye,
         std::string("A\r") + "\r\n?Invalid command" + kStart + "BYE\r"},
        {"word sorting after every keyword", "ZAP\rBYE\r", kBye,
         std::string("ZAP\r") + "\r\n?Invalid command" + kStart + "BYE\r"},
        {"line feed inside a word", "SE\nSET\r", kSet,
         std::string("SE\n") + "\r\n?Invalid command" + kStart + "SET\r"},
        {"line feed ends a whole keyword", "SET\n", kSet, "SET\n"},
        {"form feed ends a whole keyword", "SET\f", kSet, "SET \033E\033H"},
        {"tab ends a whole keyword", "SET\t\r", kSet, "SET\t\r"},
        {"leading blanks skipped", "   SET\r", kSet, "   SET\r"},
        {"lone return prompts again", "\rSET\r", kSet, std::string("\r") + kStart + "SET\r"},
        {"blanks only prompt again silently", "   \rSET\r", kSet,
         std::string("   \r") + kStart + "SET\r"},
        {"blanks only without empty allowed", "   \rSET\r", kSet,
         std::string("   \r") + "\r\n?Invalid command or operand" + kStart + "SET\r", false},
        {"ESC on an ambiguous prefix beeps and waits", "SE\x1bT\r", kSet,
         std::string("SE") + kEscEcho + "\aT\r"},
        {"ESC completes a unique prefix", "SEN\x1b", kSend, std::string("SEN") + kEscEcho + "D "},
        {"ESC after ambiguity then completes", "SE\x1bN\x1b", kSend,
         std::string("SE") + kEscEcho + "\aN" + kEscEcho + "D "},
        {"ESC after a whole keyword adds the blank", "LOG\x1b", kLog,
         std::string("LOG") + kEscEcho + " "},
        {"ESC on an empty field beeps", "\x1bSET\r", kSet, std::string(kEscEcho) + "\aSET\r"},
        {"help text for a leading question mark", "?SET\r", kSet,
         std::string("?") + kHelp + kStart + "SET\r"},
        {"question mark after a letter lists the matches", "C?\r", kC,
         std::string("C? One of the following:\r\n\tC\tCLEAR\tCLOSE\tCONNECT\tCWD") + kStart +
             "C\r"},
        {"question mark after a prefix lists from the candidate", "LOGO?\r", kLogout,
         std::string("LOGO? One of the following:\r\n\tLOGOUT") + kStart + "LOGO\r"},
        {"question mark after an ambiguous prefix", "SE?T\r", kSet,
         std::string("SE? One of the following:\r\n\tSEND\tSERVER\tSET") + kStart + "SET\r"},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is torn down and set up again for each row, so output and parser state of
        // one case cannot leak into the next. TearDown comes first because the framework has
        // already called SetUp for the test and calls TearDown once more at its end, which keeps
        // the calls paired.
        TearDown();
        SetUp();
        uint16_t value = 0;
        Outcome outcome = keyword(c.keys, value, kHelp, c.emptyAllowed);
        EXPECT_EQ(outcome, kOk);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(output(), kStart + c.shown);
    }
}

// Commands piped in (the keyboard is no terminal): a line feed ends the line as a
// carriage return does, so an abbreviation ended by one is taken; one right after a
// carriage return is dropped, as in a command file.
TEST_F(ParserTest, PipedLineFeedsEndTheLineAsReturnDoes) {
    // The expected echo has a return where the key was a line feed: the translation happens before
    // the echo. "SERV\n" therefore shows "SERV\r" and is accepted as an abbreviation.
    const std::vector<KeywordCase> cases = {
        {"abbreviation ended by a line feed", "SERV\n", kServer, "SERV\r"},
        {"whole keyword ended by a line feed", "set\n", kSet, "set\r"},
        {"ambiguous prefix ended by a line feed", "SE\nSET\n", kSet,
         std::string("SE\r") + "\r\n?Invalid command" + kStart + "SET\r"},
        {"lone line feed prompts again", "\nLOGO\n", kLogout,
         std::string("\r") + kStart + "LOGO\r"},
        {"line feed after return is no second line", "\r\nBYE\r\n", kBye,
         std::string("\r") + kStart + "BYE\r"},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Set after SetUp so that it holds for this case whatever state SetUp prepares.
        commandParser.lineFeedEndsKeyboardLine = true;
        uint16_t value = 0;
        EXPECT_EQ(keyword(c.keys, value), kOk);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(output(), kStart + c.shown);
    }
    // Read one at a time: CR LF is one line end, LF alone is one, LF LF two.
    TearDown();
    SetUp();
    commandParser.lineFeedEndsKeyboardLine = true;
    // Traced through: a, then CR LF as one return, b, two line feeds as two returns, c, and CR CR
    // LF as two returns, since the last line feed directly follows a return. That makes eight
    // characters from ten keys.
    feedKeys("a\r\nb\n\nc\r\r\n");
    for (int expected : {'a', '\r', 'b', '\r', '\r', 'c', '\r', '\r'}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(readCommandChar(), expected);
    }
    // The final line feed was dropped, so the next read finds the keyboard closed instead of
    // delivering a ninth character.
    EXPECT_THROW(readCommandChar(), KeyboardClosedError);
}

// A value given outside a command line (a program option) is matched as the parser
// matches the same word typed: for every keyword of the value tables, each of its
// beginnings in both cases, and words that are none.
TEST_F(ParserTest, MatchKeywordAgreesWithTheParser) {
    // The test does not state which words are right; it only demands that both ways of matching
    // agree. A table added here is covered without writing down expected results.
    const KeywordTable* tables[] = {&kCommands,         &kSpeedTable,     &kParityTable,
                                    &kFlowControlTable, &kHandshakeTable, &kPortTable,
                                    &kBlockCheckTable,  &kOnOffTable,     &kDestinationTable};
    for (const KeywordTable* table : tables) {
        std::vector<std::string> words = {"X", "ZZZ", "0", "9", "~"};
        for (int i = 0; i < table->count; ++i) {
            const std::string keyword(table->entries[i].keyword);
            // One letter too many after a whole keyword, such as SENDX, checks that neither side
            // accepts a word merely because it begins with a keyword.
            words.push_back(keyword + "X");
            // The length starts at 1, so the empty word is left out. SET yields S, SE and SET,
            // each followed by its lower-case form; ambiguous beginnings stay in, as both sides
            // have to treat them alike.
            for (size_t n = 1; n <= keyword.size(); ++n) {
                std::string word = keyword.substr(0, n);
                words.push_back(word);
                for (char& ch : word) ch = static_cast<char>(std::tolower(ch));
                words.push_back(word);
            }
        }
        for (const std::string& word : words) {
            SCOPED_TRACE(word);
            TearDown();
            SetUp();
            uint16_t parsed = 0xFFFF;
            const bool parserTakes = run(word + "\r", [&] {
                                         // Any outcome other than kOk counts as a refusal, so it
                                         // does not matter whether a refused word ends in a failed
                                         // parse or in the keys running out at the next prompt.
                                         return parseKeyword(*table, nullptr, false, parsed);
                                     }) == kOk;
            uint16_t matched = 0xFFFF;
            const bool matcherTakes = matchKeyword(*table, word, matched) == KeywordMatch::kFound;
            EXPECT_EQ(matcherTakes, parserTakes);
            // The values are compared only when both sides took the word; after a refusal there is
            // no result to compare, and a disagreement has already been reported above.
            if (parserTakes && matcherTakes) {
                EXPECT_EQ(matched, parsed);
            }
        }
    }
}

TEST_F(ParserTest, CompletedKeywordIsOnTheLine) {
    uint16_t value = 0;
    ASSERT_EQ(keyword("SEN\x1b", value), kOk);
    EXPECT_EQ(lineText(), "SEND ");
    // The line holds SEN as typed plus the D and the blank added by the completion, five
    // characters. The parse position stands behind them, so the next field starts after the added
    // blank.
    EXPECT_EQ(commandParser.parsePos, 5);
    // ESC finishes the keyword but not the line: more keys are needed before the command can be
    // confirmed.
    EXPECT_FALSE(commandParser.lineReady);
}

// Without a help text the question mark lists the table's keywords. It is then taken off the line,
// and the prompt returns with "SHOW " still in place, so typing KEY completes the command.
TEST_F(ParserTest, KeywordListWithoutHelpText) {
    uint16_t value = 0;
    Outcome outcome = run("SHOW ?KEY\r", [&] {
        uint16_t command = 0;
        return parseKeyword(kCommands, kHelp, true, command) &&
               parseKeyword(kShowTable, nullptr, false, value);
    });
    EXPECT_EQ(outcome, kOk);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(output(), std::string(kStart) + "SHOW ? One of the following:\r\n\tKEY\tMACROS" +
                            kStart + "SHOW KEY\r");
}

TEST_F(ParserTest, EmptyTableIsAnInvalidCommandBeforeAnyRead) {
    uint16_t value = 0;
    Outcome outcome = run("DO X\rSET\r", [&] {
        if (!parseKeyword(kCommands, kHelp, true, value)) return false;
        // The body runs twice. The first time DO leads on to the empty table and fails; the second
        // time SET returns true here, which ends the prompt with kSet in value.
        if (value != kDo) return true;
        uint16_t macro = 0;
        return parseKeyword(kNoEntries, nullptr, false, macro);
    });
    EXPECT_EQ(outcome, kOk);
    EXPECT_EQ(value, kSet);
    EXPECT_EQ(output(), std::string(kStart) + "DO X\r\r\n?Invalid command" + kStart + "SET\r");
}

// ---- Editing keys ------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::string keys;
    std::string text;  // the text field after the keyword SEND
    std::string shown;
};

// Ctrl-W erases one column per character removed. In "SEND a bc  " it takes "bc" and the two
// blanks after it, so four backspaces are expected before the erase sequence, and "SEND a "
// remains for the x. The " \b \b" before them is the control character's own blank echo being
// wiped out.
TEST_F(ParserTest, EditingKeysChangeTheLineAndTheScreen) {
    const std::vector<EditCase> cases = {
        {"backspace", "SEND ab\bc\r", "ac", std::string("SEND ab") + kRubOut + "c\r"},
        {"delete",
         "SEND ab\x7f"
         "c\r",
         "ac", std::string("SEND ab") + kRubOut + "c\r"},
        {"backspace into the keyword", "SENX\bD x\r", "x", std::string("SENX") + kRubOut + "D x\r"},
        {"backspace on an empty line", "\bSEND x\r", "x",
         std::string(" \b\b  \b\b\a\r\033KP>") + "SEND x\r"},
        {"ctrl-u", "SEND abc\x15SEND y\r", "y", std::string("SEND abc \r\033KP>") + "SEND y\r"},
        {"ctrl-w removes the last word",
         "SEND FOO.TXT\x17"
         "BAR\r",
         "BAR", std::string("SEND FOO.TXT \b \b") + "\b\b\b\b\b\b\b\033K" + "BAR\r"},
        {"ctrl-w removes trailing blanks with the word", "SEND a bc  \x17x\r", "a x",
         std::string("SEND a bc   \b \b") + "\b\b\b\b\033K" + "x\r"},
        {"ctrl-w on an empty line", "\x17SEND z\r", "z", std::string(" \b \b\a") + "SEND z\r"},
        {"ctrl-w then ctrl-w takes the keyword", "SEND a\x17\x17SET q\r", "q",
         std::string("SEND a \b \b\b\033K \b \b\b\b\b\b\b\033KSET q\r")},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        char text[kCommandLineSize];
        // Starts at -1 to mark that no text was delivered. The comparison below raises it to 0,
        // because -1 converted to size_t would be a huge length and the buffer would be read far
        // past its end.
        int length = -1;
        Outcome outcome = run(c.keys, [&] {
            uint16_t command = 0;
            return parseKeyword(kCommands, kHelp, true, command) &&
                   parseText(text, nullptr, length);
        });
        EXPECT_EQ(outcome, kOk);
        EXPECT_EQ(std::string(text, size_t(std::max(length, 0))), c.text);
        EXPECT_EQ(output(), kStart + c.shown);
    }
}

// No terminator follows the Ctrl-W, so the keyboard closes in the middle of reading. The line is
// then examined as the exception left it: FOO.TXT is gone, while the command and its blank remain.
TEST_F(ParserTest, CtrlWAfterFileNameLeavesTheCommand) {
    feedKeys("SEND FOO.TXT\x17");
    uint16_t value = 0;
    // Only the handler below changes this, so the later check proves that the keyboard's end
    // stopped the parse and not an ordinary return from promptedParse.
    Outcome outcome = kOk;
    try {
        promptedParse(kPrompt,
                      [&] { return parseKeyword(kCommands, kHelp, true, value) && confirmLine(); });
    } catch (const KeyboardClosedError&) {
        outcome = kClosed;
    }
    EXPECT_EQ(outcome, kClosed);
    EXPECT_EQ(lineText(), "SEND ");
}

// ---- Ctrl-C and the end of the keyboard --------------------------------------------

TEST_F(ParserTest, CtrlCFailsTheCurrentCallOnly) {
    struct Case {
        const char* name;
        std::string keys;
        int field;  // 0 keyword, 1 confirmation, 2 text, 3 file specification
        std::string shown;
    };
    const std::vector<Case> cases = {
        // A typed Ctrl-C is echoed as a blank like every control character, then "^C".
        {"in a keyword", "SE\x03", 0, "SE ^C"},
        // The ESC ends the keyword's chunk, so that the next field reads the Ctrl-C.
        {"in a confirmation", "SET\x1b\x03", 1, std::string("SET") + kEscEcho + "  ^C"},
        {"in a text",
         "SET\x1b"
         "ab\x03",
         2, std::string("SET") + kEscEcho + " ab ^C"},
        {"in a file specification",
         "SET\x1b"
         "fo\x03",
         3, std::string("SET") + kEscEcho + " fo ^C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Records how far the body got: -1 if it did not start, 0 while the keyword is being read,
        // 1 once it was accepted. This shows that Ctrl-C struck in the intended field and not
        // earlier.
        int reached = -1;
        Outcome outcome = run(c.keys, [&] {
            uint16_t command = 0;
            reached = 0;
            if (!parseKeyword(kCommands, kHelp, true, command)) return false;
            reached = 1;
            char text[kCommandLineSize];
            int length = 0;
            // Declared ahead of the switch together with the text buffer, so that no case label
            // jumps past an initialization, which the language forbids.
            Fcb fcb;
            switch (c.field) {
                case 1:
                    return confirmLine();
                case 2:
                    return parseText(text, nullptr, length);
                case 3:
                    return parseFileSpec(fcb, nullptr, false, false);
                default:
                    // The keyword case must not get here, since its Ctrl-C already failed
                    // parseKeyword. If it did, the result would be kOk and the check below would
                    // fail.
                    return true;
            }
        });
        EXPECT_EQ(outcome, kFailed);
        EXPECT_EQ(reached, c.field == 0 ? 0 : 1);
        EXPECT_TRUE(commandParser.ctrlCTyped);
        // There is just one prompt in the expected output: unlike an invalid keyword, Ctrl-C
        // returns a failure to the caller instead of prompting again.
        EXPECT_EQ(output(), kStart + c.shown);
    }
}

// In debug mode Ctrl-C leaves promptedParse as an exception instead of a failed result. The echo
// differs too: "^C" follows the letters directly, without the blank that a control character
// normally shows.
TEST_F(ParserTest, CtrlCWithDebugModeEndsTheProgram) {
    sessionFlags.debugMode = 1;
    uint16_t value = 0;
    feedKeys("SE\x03");
    EXPECT_THROW(
        promptedParse(kPrompt, [&] { return parseKeyword(kCommands, kHelp, true, value); }),
        EndProgramRequest);
    EXPECT_EQ(output(), std::string(kStart) + "SE^C");
}

TEST_F(ParserTest, HandlerReadsReportCtrlC) {
    feedKeys("\x03");
    // The prompt is started directly, without promptedParse around the read, so the result of a
    // single read can be seen. Ctrl-C arrives as -1, which no key can produce.
    startPrompt(kPrompt);
    CommandChar ch = nextCommandChar();
    EXPECT_EQ(ch.c, -1);
    EXPECT_TRUE(commandParser.ctrlCTyped);
}

TEST_F(ParserTest, EscLeftByAHandlerComesOffAFullLine) {
    // The ESC ending a chunk takes the line's last place; a handler that reads it and
    // reads on gets a new chunk, and the line never grows past its room.
    const std::string head = "SET" + std::string(kCommandLineSize - 1 - 3, ' ');
    feedKeys(head + "\x1b\r");
    startPrompt(kPrompt);
    uint16_t value = 0;
    // An assertion, because the reads below expect the keyword and its blanks to be consumed
    // already.
    ASSERT_TRUE(parseKeyword(kCommands, kHelp, true, value));
    CommandChar esc = nextCommandChar();
    EXPECT_EQ(esc.c, 0x1b);
    CommandChar end = nextCommandChar();
    EXPECT_EQ(end.c, '\r');
    EXPECT_EQ(lineText(), head + "\r");
}

// SE has no terminator, so it is not judged at all: the result is the closed keyboard and not an
// invalid command.
TEST_F(ParserTest, ClosedKeyboardEndsReading) {
    uint16_t value = 0;
    EXPECT_EQ(keyword("SE", value), kClosed);
}

// ---- Raw reads ---------------------------------------------------------------------

TEST_F(ParserTest, RawReadsEchoAndTranslate) {
    struct Case {
        int key;
        int delivered;
        std::string echo;
    };
    // The top bit of a key is dropped before anything else is decided: 0xC1 becomes 0x41, the
    // letter A, and 0x83 becomes 0x03, which is Ctrl-C and is delivered as -1. A tab is delivered
    // as a blank but echoed as a tab, while other control characters such as 0x01 and ESC keep
    // their code and are echoed as a blank.
    const std::vector<Case> cases = {
        {'a', 'a', "a"},   {'\r', '\r', "\r"}, {'\n', '\n', "\n"},
        {'\t', ' ', "\t"}, {0x7f, 0x7f, " "},  {0x01, 0x01, " "},
        {0x1b, 0x1b, " "}, {0xC1, 'A', "A"},   {0x83, -1, " ^C"},
    };
    std::string keys;
    for (const Case& c : cases) keys.push_back(char(c.key));
    feedKeys(keys);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Discards the echo of the previous key, so that the comparison sees just this read's
        // output.
        takeOutput();
        EXPECT_EQ(readCommandChar(), c.delivered);
        EXPECT_EQ(output(), c.echo);
    }
    EXPECT_THROW(readCommandChar(), KeyboardClosedError);
}

// Typed letters leave no trace, but Ctrl-C is still announced. The blank that would normally stand
// for the control character is missing, since that one belongs to the echo.
TEST_F(ParserTest, NoEchoReadsSilently) {
    commandParser.noEcho = true;
    feedKeys("pw\x03");
    EXPECT_EQ(readCommandChar(), 'p');
    EXPECT_EQ(readCommandChar(), 'w');
    EXPECT_EQ(readCommandChar(), -1);
    EXPECT_EQ(output(), "^C");
}

// ---- Confirmation and text ---------------------------------------------------------

TEST_F(ParserTest, ConfirmLine) {
    struct Case {
        const char* name;
        std::string keys;
        bool confirmed;
        std::string shown;
        bool literal = false;  // the handler reads one character itself first
    };
    const std::vector<Case> cases = {
        {"return", "BYE\r", true, "BYE\r"},
        {"trailing blanks", "BYE   \r", true, "BYE   \r"},
        {"line feed", "BYE\n", true, "BYE\n"},
        {"form feed clears again", "BYE\f", true, "BYE \033E\033H\033E"},
        {"more on the line", "BYE x\r", false, "BYE x\r"},
        {"ESC beeps and is dropped", "BYE \x1b\r", true, std::string("BYE ") + kEscEcho + "\a\r"},
        {"question mark", "BYE ?\r", true,
         std::string("BYE ? Confirm with carriage return") + kStart + "BYE \r"},
        // The line is shown again as it stands: a control character in it goes out as
        // itself, though it was echoed as a blank.
        {"question mark after a control character", "BYE \x1d?\r", true,
         std::string("BYE  ? Confirm with carriage return") + kStart + "BYE \x1d\r", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Outcome outcome = run(c.keys, [&] {
            uint16_t command = 0;
            if (!parseKeyword(kCommands, kHelp, true, command)) return false;
            // Takes the control character off the line first, since confirmLine would otherwise
            // meet it as further input. If the line has already ended there is nothing to take and
            // the case fails.
            if (c.literal && nextCommandChar().terminator) return false;
            return confirmLine();
        });
        // Extra text makes confirmLine fail outright: after "BYE x\r" there is neither an error
        // message from it nor a second prompt.
        EXPECT_EQ(outcome, c.confirmed ? kOk : kFailed);
        EXPECT_EQ(output(), kStart + c.shown);
    }
}

// One blank separates the keyword from the text and is not part of it; further ones are. "SET  a
// b " therefore gives " a  b ", with the second leading blank and the trailing one kept.
TEST_F(ParserTest, TextFields) {
    struct Case {
        const char* name;
        std::string keys;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"inner and further blanks kept", "SET  a  b \r", " a  b ", "SET  a  b \r"},
        {"tab stored as a blank", "SET a\tb\r", "a b", "SET a\tb\r"},
        {"empty", "SET\r", "", "SET\r"},
        {"question mark inside kept", "SET a?b\r", "a?b", "SET a?b\r"},
        {"question mark first shows help", "SET ?xy\r", "xy",
         std::string("SET ? Enter text") + kStart + "SET xy\r"},
        {"ESC beeps and is dropped",
         "SET a\x1b"
         "b\r",
         "ab", std::string("SET a") + kEscEcho + "\ab\r"},
        {"form feed ends and clears", "SET ab\f", "ab", "SET ab \033E\033H\033E"},
        {"line feed ends", "SET ab\n", "ab", "SET ab\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        char text[kCommandLineSize];
        int length = -1;
        Outcome outcome = run(c.keys, [&] {
            uint16_t command = 0;
            return parseKeyword(kCommands, kHelp, true, command) &&
                   parseText(text, " Enter text", length);
        });
        EXPECT_EQ(outcome, kOk);
        EXPECT_EQ(std::string(text, size_t(std::max(length, 0))), c.text);
        EXPECT_EQ(output(), kStart + c.shown);
    }
}

// ---- Sub-prompts and function codes ------------------------------------------------

TEST_F(ParserTest, SubPromptRestartsAtItsOwnPrompt) {
    // Neither YES nor NO has this value, so an answer that was not stored shows up in the check.
    uint16_t answer = 99;
    Outcome outcome = run("SET\r\rmaybe\rye?s\r", [&] {
        uint16_t command = 0;
        if (!parseKeyword(kCommands, kHelp, true, command)) return false;
        // Failures inside this body restart at "Sure? " and leave SET accepted. The keys give an
        // empty answer, which only repeats the prompt, then "maybe", which is reported as invalid,
        // then "ye?", which lists YES and keeps "ye" on the line, so that the s and the return
        // complete it.
        return promptedParse("Sure? ", [&] {
            return parseKeyword(kYesNo, nullptr, false, answer) && confirmLine();
        });
    });
    EXPECT_EQ(outcome, kOk);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(output(), std::string(kStart) + "SET\r" + "\r\nSure? \r" + "\r\nSure? maybe\r" +
                            "\r\n?Invalid command\r\nSure? " +
                            "ye? One of the following:\r\n\tYES" + "\r\nSure? yes\r");
}

// ---- The line's limit --------------------------------------------------------------

TEST_F(ParserTest, FullLineRefusesOrdinaryKeysButEditsAndEnds) {
    struct Case {
        const char* name;
        std::string keys;
        std::string text;
        std::string shownAfterFill;
    };
    // The line has 128 places and the last is kept for the terminator, so 123 letters after the
    // four characters of "SET " leave no room for another ordinary key.
    const std::string full(kCommandLineSize - 1 - 4, 'a');  // "SET " and the text fill 127
    // A refused key beeps and is not stored. In the backspace case x is refused, the backspace
    // removes the last a, and b takes its place: 122 letters a and one b. The return still gets in
    // because it uses the reserved place.
    const std::vector<Case> cases = {
        {"extra keys beep", full + "xyz\r", full, "\a\a\a\r"},
        {"backspace still works", full + "x\bb\r", full.substr(1) + "b",
         "\a" + std::string(kRubOut) + "b\r"},
        {"ctrl-u still works", full + "x\x15SET q\r", "q", "\a \r\033KP>SET q\r"},
        {"question mark kept only with room", full + "?\r", full, "?\a\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        char text[kCommandLineSize];
        int length = -1;
        Outcome outcome = run("SET " + c.keys, [&] {
            uint16_t command = 0;
            return parseKeyword(kCommands, kHelp, true, command) &&
                   parseText(text, nullptr, length);
        });
        EXPECT_EQ(outcome, kOk);
        EXPECT_EQ(std::string(text, size_t(std::max(length, 0))), c.text);
        EXPECT_EQ(output(), kStart + ("SET " + full) + c.shownAfterFill);
        EXPECT_LE(commandParser.fillPos, kCommandLineSize);
    }
}

// With 123 blanks, SEN reaches 126 characters, D fills the 127th, and the missing room for the
// blank causes a beep. SET after the same blanks gets its blank as the 127th. After 124 blanks SET
// fills the line by itself, so the blank is left out, silently. The keyword is accepted in all
// three cases.
TEST_F(ParserTest, CompletionOnAFullLineAppendsWhatFits) {
    struct Case {
        const char* name;
        std::string typed;  // after the blanks
        int blanks;
        uint16_t value;
        std::string line;   // after the blanks
        std::string shown;  // after the blanks
    };
    const std::vector<Case> cases = {
        {"only the rest of the keyword fits", "SEN\x1b", kCommandLineSize - 5, kSend, "SEND",
         std::string("SEN") + kEscEcho + "D\a"},
        {"the blank for an ESC still fits", "SET\x1b", kCommandLineSize - 5, kSet, "SET ",
         std::string("SET") + kEscEcho + " "},
        {"no room for the blank of an ESC", "SET\x1b", kCommandLineSize - 4, kSet, "SET",
         std::string("SET") + kEscEcho},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string blanks(size_t(c.blanks), ' ');
        uint16_t value = 0;
        ASSERT_EQ(keyword(blanks + c.typed, value), kOk);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(lineText(), blanks + c.line);
        // A completion stops one place short of the full size, so the terminator typed next still
        // has somewhere to go.
        EXPECT_LE(commandParser.fillPos, kCommandLineSize - 1);
        EXPECT_EQ(output(), kStart + blanks + c.shown);
    }
}

}  // namespace
