// The attribute packet ('A') that follows a file header when both sides agreed to it:
// the file's length in bytes (tag '1') and its time of last change (tag '#',
// "yyyymmdd hh:mm:ss", local time), each as tag, tochar(length of the value), value.
// Every character is printable and the field is not prefix-encoded.
#pragma once

#include <cstdint>

#include "host/fcb.h"

struct FileAttributes {
    bool hasLength = false;
    uint32_t length = 0;
    bool hasTime = false;
    LocalTime time{};
};

/// Writes the attributes into `out` (room for 64 characters); returns the length.
int buildAttributes(const FileAttributes& a, uint8_t* out);
/// Reads the attributes of `count` characters; unknown tags are passed over, and a
/// length or a time that does not read as one is left out.
FileAttributes parseAttributes(const uint8_t* data, int count);
