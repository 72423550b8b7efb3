/*
 * Maps drive letters to host directories and resolves typed paths against them. initDrives fills
 * the table from the environment and must run before the other calls that use it, since until then
 * no drive is defined. The table, the number of the current drive and the process's working
 * directory are shared state: selectDrive and changeDirectory move the working directory along
 * with the current drive. The functions returning real paths judge a path by where its links lead,
 * and they rely on the table holding real paths too.
 */
#include "host/drives.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct Drive {
    bool defined = false;
    std::string root;        // the directory the drive stands for
    // Kept as a real path, like root, because lies() compares it with real paths character by
    // character. It need not be below root: changing to ".." can lead out of it.
    std::string currentDir;  // its current directory
};
Drive drives[26];
// Counts from 1, while the table counts from 0, so each lookup subtracts one. In the public calls
// that accept it, 0 means this drive.
int current = 1;

// Resolves links, "." and ".." and accepts only a directory. Empty stands for any failure, so
// callers test for that before they store the result.
std::string realDir(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    struct stat st;
    if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return buf;
}

std::string startDir() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

int driveIndexOf(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return -1;
    return letter - 'A';
}

std::string slashes(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

/// One entry of DROVIK_DRIVES: "A=/dir".
struct DriveEntry {
    std::string text;  // the entry as written
    int index;         // the drive, 0 = A; -1 when the entry is not LETTER=DIRECTORY
    std::string path;  // the directory as written
};

// The entries of a DROVIK_DRIVES value, separated by ';'; empty entries (a ';' at the
// end) are no entries.
std::vector<DriveEntry> driveEntries(const std::string& list) {
    std::vector<DriveEntry> entries;
    size_t pos = 0;
    // The bound includes size() so that the last entry needs no ';' after it. For "A=/x;" the
    // second round starts at 5, finds an empty item and skips it; pos is then 6 and the loop ends.
    while (pos <= list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        const bool wellFormed = item.size() >= 2 && item[1] == '=';
        entries.push_back({item, wellFormed ? driveIndexOf(item[0]) : -1,
                           wellFormed ? item.substr(2) : std::string()});
    }
    return entries;
}
}  // namespace

std::string driveListFault(const char* list) {
    if (!list) return {};
    bool given[26] = {};
    for (const DriveEntry& e : driveEntries(list)) {
        const std::string entry = "DROVIK_DRIVES entry '" + e.text + "'";
        // This test has to come before the lookup in given, as a malformed entry has index -1.
        if (e.index < 0) return entry + " is not of the form LETTER=DIRECTORY";
        if (given[e.index]) return entry + " gives drive " + char('A' + e.index) + " a second time";
        given[e.index] = true;
        if (e.path.empty()) return entry + " names no directory";
        struct stat st;
        if (stat(e.path.c_str(), &st) != 0) return entry + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode)) return entry + ": not a directory";
        if (access(e.path.c_str(), R_OK | X_OK) != 0)
            return entry + ": the directory cannot be read (" + std::strerror(errno) + ")";
    }
    return {};
}

void initDrives() {
    for (Drive& d : drives) d = Drive{};
    std::string here = startDir();
    const char* driveList = std::getenv("DROVIK_DRIVES");
    if (driveList) {
        for (const DriveEntry& e : driveEntries(driveList)) {
            std::string dir = realDir(e.path);
            // Entries that cannot be used are passed over without a message; driveListFault is
            // what words the complaint. When a letter is given twice, the later usable entry
            // replaces the earlier one.
            if (e.index < 0 || dir.empty()) continue;
            drives[e.index] = Drive{true, dir, dir};
        }
    }
    bool any = false;
    for (Drive& d : drives) any = any || d.defined;
    // With no usable entry, drive A takes the start-up directory. At least one drive is therefore
    // defined from here on, so the search below finds one and current - 1 is a valid index.
    if (!any) drives[0] = Drive{true, here, here};
    current = 0;
    for (int i = 0; i < 26; ++i) {
        if (drives[i].defined && drives[i].root == here) {
            current = i + 1;
            break;
        }
    }
    // No drive stands for the start-up directory, so the first one defined in letter order becomes
    // current.
    if (current == 0) {
        for (int i = 0; i < 26 && current == 0; ++i)
            if (drives[i].defined) current = i + 1;
    }
    if (chdir(drives[current - 1].currentDir.c_str()) != 0) {
        // The drive's directory vanished; stay where we are.
    }
}

int driveCount() {
    int n = 0;
    for (const Drive& d : drives) n += d.defined ? 1 : 0;
    return n;
}

bool driveExists(int drive) { return drive >= 1 && drive <= 26 && drives[drive - 1].defined; }

int currentDrive() { return current; }

bool selectDrive(int drive) {
    if (!driveExists(drive)) return false;
    // The working directory moves first and current only after that succeeds, so a refused change
    // leaves the old drive selected.
    if (chdir(drives[drive - 1].currentDir.c_str()) != 0) return false;
    current = drive;
    return true;
}

std::string driveDirectory(int drive) {
    if (drive == 0) drive = current;
    if (!driveExists(drive)) return {};
    return drives[drive - 1].currentDir;
}

namespace {
/// True when the real path `real` lies inside the directory `dir` (or is it, when
/// `itself`).
bool lies(const std::string& real, const std::string& dir, bool itself) {
    if (itself && real == dir) return true;
    if (dir == "/") return true;
    // The character after the prefix must be a slash: "/home/ab" begins with "/home/a" but has 'b'
    // at that place, so it is not inside. The root directory is handled above because it already
    // ends in the slash looked for here.
    return real.size() > dir.size() && real.compare(0, dir.size(), dir) == 0 &&
           real[dir.size()] == '/';
}

/// The real path of `path` when it lies inside drive `drive` (see above); `itself`
/// lets it be the drive's directory or current directory as well.
std::string realPathInside(int drive, const std::string& path, bool itself) {
    if (drive == 0) drive = current;
    if (!driveExists(drive)) return {};
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    const std::string real = buf;
    const Drive& d = drives[drive - 1];
    // Both directories count, as the current one may lie outside the drive's own.
    return lies(real, d.root, itself) || lies(real, d.currentDir, itself) ? real : std::string();
}
}  // namespace

std::string realPathInsideDrive(int drive, const std::string& path) {
    return realPathInside(drive, path, false);
}

std::string realDirectoryInsideDrive(int drive, const std::string& path) {
    std::string real = realPathInside(drive, path, true);
    struct stat st;
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return real;
}

std::string driveRoot(int drive) {
    if (drive == 0) drive = current;
    if (!driveExists(drive)) return {};
    return drives[drive - 1].root;
}

std::string hostPath(const std::string& typed) {
    std::string p = slashes(typed);
    // With drive B at root "/b" and current directory "/b/sub", "B:\x" gives "/b/x", "B:x" gives
    // "/b/sub/x" and "B:" gives "/b/sub".
    if (p.size() >= 2 && p[1] == ':' && driveIndexOf(p[0]) >= 0) {
        int d = driveIndexOf(p[0]) + 1;
        std::string rest = p.substr(2);
        // An undefined drive keeps its letter in the result, which the host then takes as part of
        // an ordinary relative name.
        if (!driveExists(d)) return p;
        if (!rest.empty() && rest[0] == '/') return drives[d - 1].root + rest;
        return drives[d - 1].currentDir + (rest.empty() ? "" : "/" + rest);
    }
    return p;
}

bool changeDirectory(const std::string& path) {
    std::string p = slashes(path);
    int d = current;
    if (p.size() >= 2 && p[1] == ':' && driveIndexOf(p[0]) >= 0) {
        d = driveIndexOf(p[0]) + 1;
        if (!driveExists(d)) return false;
        p = p.substr(2);
    }
    // A drive letter alone, such as "B:", ends here as a failure; it does not select the drive.
    if (p.empty()) return false;
    std::string target;
    if (p[0] == '/') {
        target = p;
    } else {
        target = drives[d - 1].currentDir + "/" + p;
    }
    std::string dir = realDir(target);
    if (dir.empty()) return false;
    drives[d - 1].currentDir = dir;
    // Only the current drive moves the process. Another drive just remembers its directory until
    // selectDrive goes there.
    if (d == current && chdir(dir.c_str()) != 0) return false;
    return true;
}
