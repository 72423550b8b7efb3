// Waiting for the serial line and the keyboard together: one poll() on the line, the
// reader's wake-up descriptor and the keyboard, with a time-out, so an idle wait costs
// no CPU.
#pragma once

enum class WaitResult {
    kLine,         ///< a received character waits in the ring
    kKey,          ///< a key can be read (or the keyboard has closed)
    kTimeout,      ///< the time-out passed
    kLineGone,     ///< the line has gone away
    kInterrupted,  ///< a signal arrived
};

/// Blocks until a received character waits, a key can be read (only when
/// `watchKeyboard`), the line has gone, a signal arrives, or `timeoutMs` passes
/// (negative: no limit). Console output is flushed before blocking; output written
/// less than 50 ms before is flushed once it is 50 ms old, or by a later wait when this
/// one ends sooner. Once the program has been asked to end (SIGTERM, SIGHUP) it returns
/// kInterrupted at once, even when the request came just before the wait began.
WaitResult waitForLineOrKey(int timeoutMs, bool watchKeyboard = true);
