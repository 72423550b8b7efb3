/*
 * Appends to a fixed buffer whose last byte stays reserved for the terminating NUL.
 */
#include "line/line_notes.h"

#include <algorithm>
#include <cstring>

void LineNotes::add(const char* message) {
    const size_t room = sizeof text - 1 - length;
    const size_t n = std::min(std::strlen(message), room);
    std::memcpy(text + length, message, n);
    length += n;
    text[length] = '\0';
}
