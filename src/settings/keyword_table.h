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

/// How a word fares against a table (matchKeyword).
enum class KeywordMatch {
    kFound,      ///< the word is a keyword, or the beginning of exactly one
    kUnknown,    ///< no keyword is or begins with the word (or the word is empty)
    kAmbiguous,  ///< the word begins more than one keyword and is none of them
};

/// Looks up a whole word given outside a command line (a program option's value) as
/// the parser matches a typed keyword: letters in either case, a whole keyword before
/// the longer ones it begins (LOG before LOGOUT), else the one keyword the word begins.
/// On kFound, `value` is that entry's value.
KeywordMatch matchKeyword(const KeywordTable& table, std::string_view word, uint16_t& value);
