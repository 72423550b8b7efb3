/*
 * Holds the keyword lists as compile-time arrays and publishes each through a KeywordTable, which
 * keeps just a pointer and a count, so the arrays must last as long as the program. Entries are
 * ordered by keyword for abbreviation matching, not by value. The way back, from value to keyword,
 * is therefore a linear scan.
 */
#include "settings/value_tables.h"

#include <algorithm>
#include <array>

#include "line/serial_speed.h"

namespace {
constexpr KeywordEntry onOff[] = {{"OFF", 0}, {"ON", 1}};
constexpr KeywordEntry heath[] = {{"OFF", 0}, {"ON", 1}};
constexpr KeywordEntry eof[] = {{"CTRL-Z", 1}, {"NOCTRL-Z", 0}};
constexpr KeywordEntry destination[] = {{"DISK", 1}, {"PRINTER", 0}, {"SCREEN", 2}};
constexpr KeywordEntry blockCheck[] = {
    {"1-CHARACTER-CHECKSUM", 1},
    {"2-CHARACTER-CHECKSUM", 2},
    {"3-CHARACTER-CRC-CCITT", 3},
};
constexpr KeywordEntry incomplete[] = {{"DISCARD", 1}, {"KEEP", 0}};
constexpr KeywordEntry parity[] = {
    {"EVEN", 0}, {"MARK", 1}, {"NONE", 2}, {"ODD", 3}, {"SPACE", 4},
};
constexpr KeywordEntry flowControl[] = {{"NONE", 0}, {"XON/XOFF", kXonXoffValue}};
constexpr KeywordEntry handshake[] = {
    {"BELL", 7}, {"CR", 13}, {"ESC", 27}, {"LF", 10}, {"NONE", 0}, {"XOFF", 19}, {"XON", 17},
};
// Several keywords share a value, so looking up 1 gives "1", the first entry holding it. With
// matchKeyword, "T" finds TTY, but "COM" is ambiguous between COM1 and COM2.
constexpr KeywordEntry port[] = {
    {"1", 1}, {"2", 0}, {"A", 1}, {"B", 0}, {"COM1", 1}, {"COM2", 0}, {"TTY", 1}, {"UL1", 0},
};
constexpr KeywordEntry control[] = {{"PREFIXED", 0}, {"UNPREFIXED", 1}};
// SET SPEED's keywords are the texts of the speed table, sorted as text as the
// parser's matching needs (110, 115200, 1200, 134.5, ...); the value is the speed index.
constexpr std::array<KeywordEntry, kSpeedCount> speed = [] {
    std::array<KeywordEntry, kSpeedCount> entries{};
    for (int i = 0; i < kSpeedCount; ++i)
        entries[i] = {kLineSpeeds[i].text, static_cast<uint16_t>(i)};
    // Sorting moves each index along with its text: 1200 keeps index 8 wherever it lands, so the
    // stored value still selects the right row of kLineSpeeds.
    std::sort(entries.begin(), entries.end(),
              [](const KeywordEntry& a, const KeywordEntry& b) { return a.keyword < b.keyword; });
    return entries;
}();
}  // namespace

const KeywordTable kOnOffTable = makeKeywordTable(onOff);
const KeywordTable kHeathTable = makeKeywordTable(heath);
const KeywordTable kEofTable = makeKeywordTable(eof);
const KeywordTable kDestinationTable = makeKeywordTable(destination);
const KeywordTable kBlockCheckTable = makeKeywordTable(blockCheck);
const KeywordTable kIncompleteTable = makeKeywordTable(incomplete);
const KeywordTable kParityTable = makeKeywordTable(parity);
const KeywordTable kFlowControlTable = makeKeywordTable(flowControl);
const KeywordTable kHandshakeTable = makeKeywordTable(handshake);
const KeywordTable kPortTable = makeKeywordTable(port);
// Built by hand because makeKeywordTable accepts a plain array, not a std::array.
const KeywordTable kSpeedTable{speed.data(), kSpeedCount};
const KeywordTable kControlTable = makeKeywordTable(control);

// The first match wins where values repeat. A value with no entry, such as kNoSpeed in the speed
// table, gives an empty view, which callers must test for before showing it.
std::string_view keywordForValue(const KeywordTable& table, uint16_t value) {
    for (int i = 0; i < table.count; ++i)
        if (table.entries[i].value == value) return table.entries[i].keyword;
    return {};
}
