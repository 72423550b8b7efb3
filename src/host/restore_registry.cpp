#include "host/restore_registry.h"

#include <csignal>

namespace {

// A fixed table: a signal handler reads it while the program's thread may add to it,
// so an entry is written before the count that makes it visible.
constexpr int kMaxCallbacks = 8;
RestoreCallback callbacks[kMaxCallbacks];
volatile sig_atomic_t callbackCount = 0;

}  // namespace

void registerRestoreCallback(RestoreCallback callback) {
    const int count = callbackCount;
    for (int i = 0; i < count; ++i)
        if (callbacks[i] == callback) return;
    if (count == kMaxCallbacks) return;
    callbacks[count] = callback;
    callbackCount = count + 1;
}

void runRestoreCallbacks() {
    const int count = callbackCount;
    for (int i = 0; i < count; ++i) callbacks[i]();
}
