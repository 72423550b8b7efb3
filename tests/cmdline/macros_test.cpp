// Macros: the name table, DEFINE's parsing of its text, the limits and their
// messages. DO and SHOW MACROS through the parser are in loop_test.cpp.
#include "cmdline/macros.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/take.h"
#include "support/console_fixture.h"

namespace {

class MacroTest : public ConsoleFixture {
  protected:
    static bool define(const std::string& text) {
        return defineMacro(text.data(), static_cast<int>(text.size()));
    }

    static std::vector<std::string> names() {
        std::vector<std::string> v;
        KeywordTable t = macroTable();
        for (int i = 0; i < t.count; ++i) v.emplace_back(t.entries[i].keyword);
        return v;
    }

    /// The body of the macro named `name` ("<none>" when there is no such macro).
    static std::string body(const std::string& name) {
        KeywordTable t = macroTable();
        for (int i = 0; i < t.count; ++i) {
            if (t.entries[i].keyword != name) continue;
            int length = 0;
            const char* b = macroBody(t.entries[i].value, length);
            return std::string(b, static_cast<size_t>(length));
        }
        return "<none>";
    }
};

TEST_F(MacroTest, InsertKeywordKeepsOrderAndReplacesEqualNames) {
    KeywordEntry table[10];
    int count = 0;
    struct Step {
        const char* keyword;
        uint16_t value;
    } steps[] = {{"LOGOUT", 1}, {"LOG", 2}, {"ZED", 3},  {"ABC", 4}, {"LO", 5},
                 {"LOGA", 6},   {"LOG", 7}, {"\xC0", 8}, {"Z", 9}};
    for (const Step& s : steps) insertKeyword(table, count, KeywordEntry{s.keyword, s.value});
    std::vector<std::pair<std::string, int>> got;
    for (int i = 0; i < count; ++i) got.emplace_back(std::string(table[i].keyword), table[i].value);
    std::vector<std::pair<std::string, int>> expected = {{"ABC", 4},  {"LO", 5},     {"LOG", 7},
                                                         {"LOGA", 6}, {"LOGOUT", 1}, {"Z", 9},
                                                         {"ZED", 3},  {"\xC0", 8}};
    EXPECT_EQ(got, expected);
}

TEST_F(MacroTest, DefineSplitsNameAndBody) {
    struct Case {
        const char* text;
        const char* name;
        std::string body;
    } cases[] = {
        {"xfer set send packet-length 90,set timer on", "XFER",
         "set send packet-length 90\rset timer on"},
        {" x  version", "X", " version"},  // one blank ends the name; the others belong to the body
        {"empty", "EMPTY", ""},
        {"trail ", "TRAIL", ""},
        {"again do again,", "AGAIN", "do again\r"},
        {"MiXed Body,Kept", "MIXED", "Body\rKept"},
        {"a$b version", "A$B", "version"},  // '$' is an ordinary character of a name
        {"semi set x;y", "SEMI", "set x;y"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(define(c.text)) << c.text;
        EXPECT_EQ(body(c.name), c.body) << c.text;
    }
    EXPECT_EQ(output(), "");
}

TEST_F(MacroTest, NamesStaySortedAndRedefinitionReplaces) {
    EXPECT_EQ(names(), (std::vector<std::string>{"IBM"}));
    EXPECT_EQ(
        body("IBM"),
        "set timer on\rset parity mark\rset local-echo on\rset handshake xon\rset flow none\r");
    define("zed version");
    define("abc version");
    define("ibm set parity none");
    define("abc status");
    EXPECT_EQ(names(), (std::vector<std::string>{"ABC", "IBM", "ZED"}));
    EXPECT_EQ(body("IBM"), "set parity none");
    EXPECT_EQ(body("ABC"), "status");
}

TEST_F(MacroTest, EmptyAndBlankTextsStoreNothing) {
    EXPECT_FALSE(define(""));  // the loop adds "?Not confirmed"
    EXPECT_TRUE(define("    "));
    EXPECT_EQ(output(), "\r\n?Null input not allowed");
    EXPECT_EQ(names(), (std::vector<std::string>{"IBM"}));
}

TEST_F(MacroTest, NameRoomIsChargedPerDefinition) {
    // Each definition costs its name's length plus 4 of 200, and must leave at least
    // one byte: three names of 46 leave 50, which a fourth of 46 does not fit.
    for (char c : {'A', 'B', 'C'}) EXPECT_TRUE(define(std::string(46, c)));
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(define(std::string(46, 'D') + " x"));
    EXPECT_EQ(takeOutput(), "\r\n?No room in table for macro");
    EXPECT_EQ(body(std::string(46, 'D')), "<none>");
    // The refusal charged nothing: a name of 45 still fits, then not even one of 1.
    EXPECT_TRUE(define(std::string(45, 'E')));
    EXPECT_EQ(takeOutput(), "");
    EXPECT_TRUE(define("f"));
    EXPECT_EQ(takeOutput(), "\r\n?No room in table for macro");
    EXPECT_EQ(names().size(), 5u);
}

TEST_F(MacroTest, BodyRoomHoldsTwoThousandCharacters) {
    // Fifteen bodies of 126 characters take 15 * 127 = 1905, leaving 95.
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(
            define(std::string(1, static_cast<char>('a' + i)) + " " + std::string(126, 'x')));
    EXPECT_EQ(takeOutput(), "");
    EXPECT_TRUE(define("p " + std::string(95, 'y')));
    EXPECT_EQ(takeOutput(), "\r\n?No room in table for macro");
    EXPECT_EQ(body("P"), "<none>");
    EXPECT_TRUE(define("q " + std::string(94, 'y')));
    EXPECT_EQ(takeOutput(), "");
    EXPECT_EQ(body("Q"), std::string(94, 'y'));
    EXPECT_TRUE(define("r"));  // even an empty body needs its length byte
    EXPECT_EQ(takeOutput(), "\r\n?No room in table for macro");
}

TEST_F(MacroTest, TwentyDefinitionsInAll) {
    for (int i = 0; i < kMaxMacros; ++i) EXPECT_TRUE(define("m version"));  // redefinitions count
    EXPECT_EQ(takeOutput(), "");
    EXPECT_EQ(defineCommand(), CommandOutcome::kSucceeded);  // refused before its line is parsed
    EXPECT_TRUE(define("n version"));
    EXPECT_EQ(output(), "\r\n?Too many macros\r\n?Too many macros");
    EXPECT_EQ(names(), (std::vector<std::string>{"IBM", "M"}));
}

}  // namespace
