/*
 * Collects a directory's entry names in the caller's vector, emptied first even when the open
 * fails, and sorts them because readdir promises no order.
 */
#include "host/directory_names.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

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
