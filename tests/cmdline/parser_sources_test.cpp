// The command parser reading from command sources: prompts, dropped lines, editing
// characters and over-long lines, then the keyboard again when the sources end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "settings/keyword_table.h"
#include "settings/settings.h"
#include "support/console_fixture.h"

namespace {

constexpr char kPrompt[] = "P>";

constexpr KeywordEntry kCommandEntries[] = {{"ECHO", 1}, {"SEND", 2}, {"SET", 3}};
constexpr KeywordTable kCommands = makeKeywordTable(kCommandEntries);

class SourceTest : public ConsoleFixture {
  protected:
    /// Runs commands (a keyword and a text) until the keyboard closes; each command
    /// parsed is recorded as "KEYWORD text".
    std::vector<std::string> runCommands(const std::string& keys) {
        feedKeys(keys);
        std::vector<std::string> commands;
        try {
            for (;;) {
                promptedParse(kPrompt, [&] {
                    uint16_t value = 0;
                    char text[kCommandLineSize];
                    int length = 0;
                    if (!parseKeyword(kCommands, nullptr, true, value)) return false;
                    if (!parseText(text, nullptr, length)) return false;
                    commands.push_back(std::string(kCommandEntries[value - 1].keyword) + " " +
                                       std::string(text, size_t(length)));
                    return true;
                });
            }
        } catch (const KeyboardClosedError&) {
        }
        return commands;
    }

    /// Pushes `text` as an in-memory source; it must outlive the reads.
    void pushSource(const std::string& text) {
        pushTextSource(text.data(), int(text.size()), false);
    }
};

TEST_F(SourceTest, SourceLinesRunWithoutPromptThenTheKeyboard) {
    const std::string source = "set a\r\rbogus\recho b";
    pushSource(source);
    std::vector<std::string> commands = runCommands("send k\r");
    EXPECT_EQ(commands, (std::vector<std::string>{"SET a", "ECHO b", "SEND k"}));
    // No prompt and no echo while the source runs; the error message still shows.
    // The prompt comes back once the keyboard is read again.
    EXPECT_EQ(output(), "\r\n?Invalid command\r\nP>send k\r\r\nP>");
}

TEST_F(SourceTest, TakeEchoShowsPromptAndCharacters) {
    sessionFlags.takeEcho = 1;
    const std::string source = "set a\r";
    pushSource(source);
    std::vector<std::string> commands = runCommands("");
    EXPECT_EQ(commands, (std::vector<std::string>{"SET a"}));
    // The source's end delivers one more (empty) line, shown with its prompt too.
    EXPECT_EQ(output(),
              "\r\nP>set a\r"
              "\r\nP>"
              "\r\nP>");
}

TEST_F(SourceTest, EditingCharactersActOnSourceLines) {
    const std::string source =
        "sex\bt a\r"
        "echo x\x15send y\r";
    pushSource(source);
    std::vector<std::string> commands = runCommands("");
    EXPECT_EQ(commands, (std::vector<std::string>{"SET a", "SEND y"}));
    EXPECT_EQ(output(), std::string("\b\b  \b\b \b") + "\r\033KP>" + "\r\nP>");
}

TEST_F(SourceTest, OverLongSourceLineIsDroppedWhole) {
    struct Case {
        const char* name;
        int textLength;  // of the text after "set "
        bool runs;
    };
    const std::vector<Case> cases = {
        {"fills the line exactly", kCommandLineSize - 1 - 4, true},
        {"one character too many", kCommandLineSize - 4, false},
        {"far too long", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string text(size_t(c.textLength), 'x');
        const std::string source = "set " + text + "\recho after\r";
        pushSource(source);
        std::vector<std::string> commands = runCommands("");
        std::vector<std::string> expected;
        if (c.runs) expected.push_back("SET " + text);
        expected.push_back("ECHO after");
        EXPECT_EQ(commands, expected);
        EXPECT_EQ(output(), std::string(c.runs ? "" : "\r\n?Command line too long") + "\r\nP>");
        EXPECT_LE(commandParser.fillPos, kCommandLineSize);
    }
}

}  // namespace
