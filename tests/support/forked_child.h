// Runs a piece of a test in a forked child process, for code that changes
// process-wide state (signal handlers, standard input and output, the terminal):
// the child runs the body and ends with its result as exit status; the parent
// collects its standard output, how it ended and the processor time it used.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

struct ChildOptions {
    /// Becomes the child's standard input (-1: /dev/null).
    int stdinFd = -1;
    /// Becomes the child's standard output (-1: a pipe the parent collects).
    int stdoutFd = -1;
    /// "NAME=VALUE" set in the child before the body runs ("NAME=" with nothing after
    /// the '=' removes the variable).
    std::vector<std::string> env;
    /// The child gets a process group of its own (so that job control can stop it).
    bool ownProcessGroup = false;
    /// Called in the parent once the child runs, with its process id; the child's
    /// output is collected meanwhile only after it returns.
    std::function<void(int pid)> whileRunning;
    int timeoutMs = 5000;
};

struct ChildOutcome {
    bool exited = false;  ///< ended by exit: `code` holds its status
    int code = -1;
    int signal = 0;  ///< ended by this signal
    bool timedOut = false;
    std::string output;  ///< its standard output (when collected)
    rusage usage{};      ///< processor time it used
};

/// Forks, runs `body` in the child (its return value is the exit status) and waits
/// for the child, killing it after the time-out.
ChildOutcome runForked(const std::function<int()>& body, const ChildOptions& options = {});
