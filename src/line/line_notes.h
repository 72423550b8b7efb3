// What the line met in an operation that went on all the same (a speed the device
// does not take, a serial server's answers, a connection that had ended), for the
// caller to tell the user: the messages whole ("\r\n?..."), in the order met. The
// line never prints.
#pragma once

#include <cstddef>

struct LineNotes {
    char text[2048] = "";
    size_t length = 0;
    /// Appends `message`; what does not fit is cut.
    void add(const char* message);
    bool empty() const { return length == 0; }
};
