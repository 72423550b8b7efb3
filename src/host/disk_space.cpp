/*
 * Turns the block counts of statvfs into bytes.
 */
#include "host/disk_space.h"

#include <sys/statvfs.h>

bool diskSpace(const std::string& directory, DiskSpace* space) {
    struct statvfs s;
    if (statvfs(directory.c_str(), &s) != 0) return false;
    // Counts are in f_frsize units; f_bsize serves when that is zero.
    const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    space->totalBytes = uint64_t{s.f_blocks} * unit;
    space->availableBytes = uint64_t{s.f_bavail} * unit;
    return true;
}
