#include "settings/keyword_table.h"

#include <string>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool beginsWith(std::string_view keyword, std::string_view prefix) {
    return keyword.substr(0, prefix.size()) == prefix;
}

}  // namespace

KeywordMatch matchKeyword(const KeywordTable& table, std::string_view word, uint16_t& value) {
    if (word.empty()) return KeywordMatch::kUnknown;
    std::string folded(word);
    for (char& c : folded) c = upper(c);
    // The table is sorted, so a whole keyword comes before the longer ones it begins,
    // and the keywords that begin with the word stand together.
    for (int i = 0; i < table.count; ++i) {
        const std::string_view keyword = table.entries[i].keyword;
        if (!beginsWith(keyword, folded)) continue;
        const bool another =
            i + 1 < table.count && beginsWith(table.entries[i + 1].keyword, folded);
        if (keyword.size() != folded.size() && another) return KeywordMatch::kAmbiguous;
        value = table.entries[i].value;
        return KeywordMatch::kFound;
    }
    return KeywordMatch::kUnknown;
}
