// What the line needs from the program around it. The line neither prints, nor reads
// the keyboard, nor looks at the console: it composes its messages as text and hands
// them here, and the floor above (machine/line_companion.cpp, the one definition of
// lineCompanion) says them to the user and runs the waits that also watch the keys.
#pragma once

/// How a wait for a descriptor that the user may give up on ended.
enum class LineWaited { kReady, kTimedOut, kGaveUp };

struct LineCompanion {
    /// Says one of the line's messages (its text whole, "\r\n?..." included).
    void (*report)(const char* text);
    /// Shows what was written to the console before the line blocks for a while.
    void (*showConsole)();
    /// True once the program has been asked to end (SIGTERM, SIGHUP).
    bool (*endRequested)();
    /// Waits until `fd` is ready for `events`, `timeoutMs` passes (negative: no limit)
    /// or the user gives up with Ctrl-C (or the program is asked to end). Other keys
    /// typed meanwhile are kept for the program.
    LineWaited (*waitOrGiveUp)(int fd, short events, int timeoutMs);
    /// Clears the console's current line (a "waiting for ..." note that is over).
    void (*clearNote)();
};

/// Defined, constant, by the floor above the line.
extern const LineCompanion lineCompanion;
