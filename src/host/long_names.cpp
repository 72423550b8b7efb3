#include "host/long_names.h"

#include <fnmatch.h>

bool longNameMatches(const char* pattern, const char* name) {
    return fnmatch(pattern, name, FNM_PERIOD) == 0;
}

bool hasLongWildcard(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

std::string_view longNamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view longDirectoryPart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

namespace {

bool continuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string cutLongName(std::string_view name, size_t max) {
    if (name.size() <= max) return std::string(name);
    size_t end = max;
    // A cut before a continuation byte would split its character: cut before the
    // character's first byte.
    while (end > 0 && continuationByte(static_cast<unsigned char>(name[end]))) --end;
    return std::string(name.substr(0, end));
}

std::string safeReceivedName(std::string_view received) {
    // The last component that holds something: "dir/" names "dir".
    while (!received.empty() && (received.back() == '/' || received.back() == '\\'))
        received.remove_suffix(1);
    const size_t separator = received.find_last_of("/\\");
    if (separator != std::string_view::npos) received = received.substr(separator + 1);
    if (received.empty() || received == "." || received == "..") return {};
    std::string name;
    for (size_t i = 0; i < received.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(received[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < received.size() &&
                        static_cast<unsigned char>(received[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(received[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            name += '_';
            if (c1) ++i;
        } else {
            name += static_cast<char>(c);
        }
    }
    if (name[0] == '.' || name[0] == '-') name[0] = '_';
    return cutLongName(name, kLongNameMax);
}

std::string numberedLongName(std::string_view name, unsigned n) {
    // The extension is what follows the last '.', unless that '.' begins the name.
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    const std::string number = "." + std::to_string(n);
    const std::string_view extension = name.substr(dot);
    if (number.size() + extension.size() >= kLongNameMax) return {};
    const size_t room = kLongNameMax - number.size() - extension.size();
    return cutLongName(name.substr(0, dot), room) + number + std::string(extension);
}

bool sameNameAnyCase(std::string_view name, std::string_view other) {
    if (name.size() != other.size()) return false;
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i < name.size(); ++i)
        if (fold(name[i]) != fold(other[i])) return false;
    return true;
}
