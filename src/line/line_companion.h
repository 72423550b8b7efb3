// The waits the line cannot do alone. In the middle of some operations the line blocks
// for its partner: a connection being made, the partner of a listening line, a serial
// server's answers, output the partner holds with XOFF or does not take. While it
// waits, what the program wrote to the console must be shown, and the user must be
// able to give up with Ctrl-C, the keys typed meanwhile kept, and a request to end
// the program heeded; the line, standing beside the console, sees none of these. The
// floor above defines them (machine/line_companion.cpp, the one definition of
// lineCompanion). No message goes through here: the line hands back what it met as
// values and text (serialGoneNotice, LineNotes, the messages of a line that cannot
// be opened), for its callers to say.
#pragma once

/// How a wait for a descriptor that the user may give up on ended.
enum class LineWaited { kReady, kTimedOut, kGaveUp };

struct LineCompanion {
    /// Shows what was written to the console before the line blocks for a while.
    void (*showConsole)();
    /// True once the program has been asked to end (SIGTERM, SIGHUP).
    bool (*endRequested)();
    /// Waits until `fd` is ready for `events`, `timeoutMs` passes (negative: no limit)
    /// or the user gives up with Ctrl-C (or the program is asked to end). Other keys
    /// typed meanwhile are kept for the program.
    LineWaited (*waitOrGiveUp)(int fd, short events, int timeoutMs);
    /// Waits, without limit, for a partner to connect to the listening socket
    /// `listener`, bound at `where` ("127.0.0.1:2000"), as waitOrGiveUp does; the user
    /// is told what is awaited and how to give up while the wait lasts.
    LineWaited (*awaitPartner)(int listener, const char* where);
};

/// Defined, constant, by the floor above the line.
extern const LineCompanion lineCompanion;
