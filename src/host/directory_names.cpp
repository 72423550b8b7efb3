/*
 * Lists a host directory, matches names against wildcards and reads the facts of one entry, with
 * no state kept between calls. wildcardMatch applies the rules about dots and leaves '*' and '?'
 * to matchFrom, which it may run twice. directoryNames and entryFacts fill the caller's object and
 * return false when the host refuses.
 */
#include "host/directory_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

/// Matches `n` against the pattern `p` ('*' and '?'), letters whatever their case.
bool matchFrom(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string_view::npos) {
            // A mismatch after a '*' lets that star take one more character and tries the rest
            // again. For "*ab" on "aab" the first try fails at the second 'a'; starN becomes 1 and
            // the match succeeds from there.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool directoryNames(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names->emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    if (matchFrom(pattern, name)) return true;
    // "*.*" on "README" fails above for want of a dot; cut to "*" here, it matches.
    const bool anyExtension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
    return anyExtension && name.find('.') == std::string_view::npos &&
           matchFrom(pattern.substr(0, pattern.size() - 2), name);
}

bool entryFacts(const std::string& path, EntryFacts* facts) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *facts = EntryFacts{};
    facts->directory = S_ISDIR(st.st_mode);
    facts->regularFile = S_ISREG(st.st_mode);
    facts->size = static_cast<uint64_t>(st.st_size);
    tm t{};
    localtime_r(&st.st_mtime, &t);
    facts->year = t.tm_year + 1900;
    facts->month = t.tm_mon + 1;
    facts->day = t.tm_mday;
    facts->hour = t.tm_hour;
    facts->minute = t.tm_min;
    return true;
}
