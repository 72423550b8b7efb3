// What became of a command: each handler returns it, and the command loop and the
// exit status read it.
#pragma once

enum class CommandOutcome {
    kSucceeded,
    kFailed,       ///< the command did not complete: "?Not confirmed" follows
    kInterrupted,  ///< Ctrl-C ended it: nothing follows
    /// It ran to its end and said itself what went wrong: a transfer interrupted or
    /// aborted, a file cut short (deleted or kept partial), a line that hung up.
    kEndedShort,
};
