// System calls that a signal can interrupt before they have done anything (EINTR)
// are made again at once. Waits whose interruption means something to the caller
// (poll, ppoll: a signal ends the wait) do not go through here.
#pragma once

#include <cerrno>

/// Calls `call` until it does not fail with EINTR and returns its last result (with
/// errno as that call left it). `call` returns a negative value on failure, as system
/// calls do.
template <typename Call>
auto retryEintr(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}
