// Temporary directories made drives for tests: each fixture gets fresh, empty
// directories as drives A, B, ... (through DROVIK_DRIVES and initDrives), with drive A
// current. The destructor removes them and puts back the working directory and
// DROVIK_DRIVES as they were.
#pragma once

#include <string>
#include <vector>

class TempDrives {
  public:
    explicit TempDrives(int count = 1);
    ~TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    /// The host directory of drive `drive` (1 = A).
    std::string dir(int drive = 1) const;
    /// The host path of `name` on drive `drive`.
    std::string path(const std::string& name, int drive = 1) const;
    void writeFile(const std::string& name, const std::string& contents, int drive = 1) const;
    /// The file's contents; empty when it cannot be read.
    std::string readFile(const std::string& name, int drive = 1) const;
    bool exists(const std::string& name, int drive = 1) const;
    /// The names in the drive's directory, sorted.
    std::vector<std::string> list(int drive = 1) const;

  private:
    std::vector<std::string> dirs_;
    std::string savedCwd_;
    std::string savedDrives_;
    bool hadDrives_ = false;
};
