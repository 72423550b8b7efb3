// Starting another program and waiting for it: the service behind RUN, PUSH and the
// local commands that run the command interpreter. A program gets its arguments as an
// argument vector (no shell reads them unless the program is one) and this program's
// environment; descriptors other than its standard three are not passed on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// How a program run ended.
struct ProcessOutcome {
    enum class Kind {
        kNotStarted,  ///< the system could not start it; `value` is its errno
        kExited,      ///< it ended by itself; `value` is its exit status
        kSignalled,   ///< a signal ended it; `value` is the signal number
    };
    Kind kind = Kind::kNotStarted;
    int value = 0;
};

/// Runs the program at `path` with the argument vector `args` (args[0] included) on
/// this program's own standard input, output and error, and waits until it ends. The
/// caller hands the terminal over first. When this program had the terminal's
/// foreground before, it has it again afterwards, whatever the program did with it.
ProcessOutcome runProcess(const std::string& path, const std::vector<std::string>& args);

/// Runs the program as runProcess does, but with `lineFd` as its standard input and
/// standard output and this program's standard output (the console) as its standard
/// error: a program that speaks a protocol of its own over the serial line.
ProcessOutcome runProcessOnLine(const std::string& path, const std::vector<std::string>& args,
                                int lineFd);

/// What the watcher of runCapturedProcess asks for.
enum class WatchAnswer {
    kKeepWatching,
    kStopWatching,  ///< nothing more to see on the descriptor while the program runs
    kStopProgram,
};

/// What runCapturedProcess does while the program runs.
struct CaptureHooks {
    /// Receives what the program writes: `error` is false for its standard output,
    /// true for its standard error.
    std::function<void(bool error, const char* data, size_t count)> output;
    /// A further descriptor to watch meanwhile (the keyboard); -1 for none.
    int watchFd = -1;
    /// Called when watchFd is readable.
    std::function<WatchAnswer()> onWatch;
};

/// Runs the program at `path` with `args` in a process group of its own, its standard
/// input /dev/null, its standard output and error into pipes handed to
/// hooks.output, and waits until it ends or hooks.onWatch asks to stop it. A stopped
/// program's group gets SIGTERM, and SIGKILL when it has not ended a second later;
/// `stopped` (may be nullptr) then tells so.
ProcessOutcome runCapturedProcess(const std::string& path, const std::vector<std::string>& args,
                                  const CaptureHooks& hooks, bool* stopped);
