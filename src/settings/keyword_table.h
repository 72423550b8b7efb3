// Keyword tables: sorted lists of upper-case keywords, each with a 16-bit value (a
// handler's number in a command table, a setting's value in a value table). The
// parser matches abbreviations against them, lists them for '?' and completes them
// on ESC; the order is ascending byte order, a keyword before the longer keywords it
// begins (LOG before LOGOUT), which the matching relies on.
#pragma once

#include <cstdint>
#include <string_view>

struct KeywordEntry {
    std::string_view keyword;
    uint16_t value;
};

struct KeywordTable {
    const KeywordEntry* entries;
    int count;
};

/// A table over a fixed array of entries.
template <int N>
constexpr KeywordTable makeKeywordTable(const KeywordEntry (&entries)[N]) {
    return KeywordTable{entries, N};
}
