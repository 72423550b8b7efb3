// The names a host directory holds, for listings that show more than the 8.3 names the
// file-control-block services see, the pattern such listings match names with, and what
// a listing shows of one entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The names of the entries of `dir` ("." and ".." left out), in byte order; false
/// when the directory cannot be read.
bool directoryNames(const std::string& dir, std::vector<std::string>* names);

/// True when `name` matches `pattern`, letters whatever their case: '*' stands for any
/// run of characters, '?' for any one, a pattern ending in ".*" also takes a name with
/// no '.', and a name that begins with '.' only matches a pattern that does too.
bool wildcardMatch(std::string_view pattern, std::string_view name);

/// What a listing shows of one entry: its kind, its size and the local time of its
/// last change, to the minute.
struct EntryFacts {
    bool directory = false;
    bool regularFile = false;
    uint64_t size = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

/// The facts of the entry at `path`, a link followed; false when there is none (a
/// link to nothing included).
bool entryFacts(const std::string& path, EntryFacts* facts);
