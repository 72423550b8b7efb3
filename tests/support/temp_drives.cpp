/*
 * Turns fresh host directories into the program's drives by writing DROVIK_DRIVES and calling
 * initDrives, and undoes both at the end. The file helpers work directly on the host directory
 * through path(). The environment and the working directory belong to the whole process, so two
 * objects alive together must end in reverse order of creation.
 */
#include "support/temp_drives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/drives.h"

TempDrives::TempDrives(int count) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) savedCwd_ = buf;
    if (const char* d = std::getenv("DROVIK_DRIVES")) {
        hadDrives_ = true;
        savedDrives_ = d;
    }
    std::string driveList;
    for (int i = 0; i < count; ++i) {
        char pattern[] = "/tmp/drovik-drive-XXXXXX";
        const char* made = mkdtemp(pattern);
        // A failed mkdtemp still fills its place, so that index i stays drive i + 1.
        dirs_.push_back(made ? made : "/nonexistent");
        if (i > 0) driveList += ';';
        // Two directories give A=/tmp/drovik-drive-...;B=/tmp/drovik-drive-... with the letters in
        // index order.
        driveList += static_cast<char>('A' + i);
        driveList += '=';
        driveList += dirs_.back();
    }
    setenv("DROVIK_DRIVES", driveList.c_str(), 1);
    initDrives();
    selectDrive(1);
}

TempDrives::~TempDrives() {
    if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) {
    }
    if (hadDrives_)
        setenv("DROVIK_DRIVES", savedDrives_.c_str(), 1);
    else
        unsetenv("DROVIK_DRIVES");
    initDrives();
    for (const std::string& d : dirs_) {
        // With an error code a failed removal is passed over instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

std::string TempDrives::dir(int drive) const { return dirs_.at(drive - 1); }

std::string TempDrives::path(const std::string& name, int drive) const {
    return dir(drive) + "/" + name;
}

void TempDrives::writeFile(const std::string& name, const std::string& contents, int drive) const {
    std::ofstream out(path(name, drive), std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempDrives::readFile(const std::string& name, int drive) const {
    std::ifstream in(path(name, drive), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDrives::exists(const std::string& name, int drive) const {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path(name, drive).c_str(), &st) == 0;
}

std::vector<std::string> TempDrives::list(int drive) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir(drive)))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
