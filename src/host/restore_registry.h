// The things to put back when the program ends by a signal: the user's terminal, the
// serial lines' settings and their lock files. Each owner registers one callback; the
// signal path runs them all, so the terminal's signal handling needs to know no owner.
#pragma once

/// A restore callback: async-signal-safe (no locks, no allocation, no waits) and safe
/// to run more than once.
using RestoreCallback = void (*)();

/// Adds `callback` to the ones run by runRestoreCallbacks(); one already registered is
/// not added again. Call from the program's thread, before the signals can need it.
void registerRestoreCallback(RestoreCallback callback);

/// Runs every registered callback, in the order they were registered. Async-signal-safe.
void runRestoreCallbacks();
