// The value tables of SET: their keywords and stored values, and the order the
// parser's matching depends on.
#include "settings/value_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, uint16_t>>;

// One table with the entries it must hold; the name serves only to tell the tables apart in
// failure messages.
struct TableCase {
    const char* name;
    const KeywordTable* table;
    Entries expected;  // in table order
};

// Each table is compared as a full list, so a missing, added, moved or renumbered entry fails. A
// new keyword therefore needs its place in the table and in the list here.
TEST(ValueTables, KeywordsValuesAndOrder) {
    const TableCase cases[] = {
        {"on/off", &kOnOffTable, {{"OFF", 0}, {"ON", 1}}},
        {"heath", &kHeathTable, {{"OFF", 0}, {"ON", 1}}},
        {"eof", &kEofTable, {{"CTRL-Z", 1}, {"NOCTRL-Z", 0}}},
        {"destination", &kDestinationTable, {{"DISK", 1}, {"PRINTER", 0}, {"SCREEN", 2}}},
        {"block check",
         &kBlockCheckTable,
         {{"1-CHARACTER-CHECKSUM", 1}, {"2-CHARACTER-CHECKSUM", 2}, {"3-CHARACTER-CRC-CCITT", 3}}},
        {"incomplete", &kIncompleteTable, {{"DISCARD", 1}, {"KEEP", 0}}},
        {"parity",
         &kParityTable,
         {{"EVEN", 0}, {"MARK", 1}, {"NONE", 2}, {"ODD", 3}, {"SPACE", 4}}},
        {"flow control", &kFlowControlTable, {{"NONE", 0}, {"XON/XOFF", 0x1113}}},
        {"handshake",
         &kHandshakeTable,
         {{"BELL", 7},
          {"CR", 13},
          {"ESC", 27},
          {"LF", 10},
          {"NONE", 0},
          {"XOFF", 19},
          {"XON", 17}}},
        {"port",
         &kPortTable,
         {{"1", 1},
          {"2", 0},
          {"A", 1},
          {"B", 0},
          {"COM1", 1},
          {"COM2", 0},
          {"TTY", 1},
          {"UL1", 0}}},
        {"speed",
         &kSpeedTable,
         {{"110", 3},    {"115200", 17}, {"1200", 8},    {"134.5", 4}, {"150", 5},    {"1800", 9},
          {"19200", 14}, {"2000", 10},   {"230400", 18}, {"2400", 11}, {"300", 6},    {"38400", 15},
          {"45.5", 0},   {"460800", 19}, {"4800", 12},   {"50", 1},    {"57600", 16}, {"600", 7},
          {"75", 2},     {"921600", 20}, {"9600", 13}}},
    };
    for (const TableCase& c : cases) {
        // Copying the entries into pairs lets a single comparison cover keyword, value and
        // position, and prints both lists when they differ.
        Entries actual;
        for (int i = 0; i < c.table->count; ++i)
            actual.emplace_back(std::string(c.table->entries[i].keyword),
                                c.table->entries[i].value);
        EXPECT_EQ(actual, c.expected) << c.name;
        // Order is by characters, not by number: "115200" stands before "1200" because '1' is less
        // than '2' in the second place. The comparison is strict, so a keyword listed twice fails
        // too.
        for (size_t i = 1; i < actual.size(); ++i)
            EXPECT_LT(actual[i - 1].first, actual[i].first) << c.name << ": not in ascending order";
    }
}

// The lookup goes from stored value back to keyword: 13 is the value stored for "9600", not a
// speed. Zero is an ordinary value, here "45.5", and a value that no entry holds gives an empty
// keyword.
TEST(ValueTables, KeywordForValue) {
    EXPECT_EQ(keywordForValue(kSpeedTable, 13), "9600");
    EXPECT_EQ(keywordForValue(kSpeedTable, 0), "45.5");
    EXPECT_EQ(keywordForValue(kSpeedTable, 0x0FFF), "");
    // Several keywords share a value: the first in table order names it.
    EXPECT_EQ(keywordForValue(kPortTable, 0), "2");
}

}  // namespace
