// The free space of a file system, as the system reports it for a directory on it.
#pragma once

#include <cstdint>
#include <string>

struct DiskSpace {
    uint64_t totalBytes = 0;
    /// What an ordinary user may still write (the blocks kept for the system excluded).
    uint64_t availableBytes = 0;
};

/// The space of the file system that holds `directory`; false when the system cannot
/// say (no such directory, no permission).
bool diskSpace(const std::string& directory, DiskSpace* space);
