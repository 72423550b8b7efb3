// Runs a program on a pseudo-terminal for end-to-end tests: the test writes keys to
// it, reads what it prints until an expected text appears (always with a time-out,
// so a broken program fails the test instead of hanging it) and waits for its end.
//
// Typical use:
//
//     PtyProcess p;
//     ASSERT_TRUE(p.start({.args = {"version, exit"}, .env = {"DROVIK_CONSOLE=h19"}}));
//     EXPECT_TRUE(p.waitFor("Drovik-MS>"));
//     p.write("exit\r");
//     EXPECT_EQ(p.waitExit(), 0);
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PtyOptions {
    /// The program to run (required); see drovikOptions() for the binary under test.
    std::string binary;
    /// Arguments after the program name.
    std::vector<std::string> args;
    /// "NAME=VALUE" entries set in the child's environment, after `unsetEnv`.
    std::vector<std::string> env;
    /// Variables removed from the child's environment.
    std::vector<std::string> unsetEnv;
    /// Start from an empty environment instead of the test's own.
    bool cleanEnv = false;
    /// Working directory of the child; empty keeps the test's.
    std::string cwd;
    /// Put the terminal in raw mode before the program starts, so that the bytes the
    /// program writes arrive unchanged (no LF to CR LF) and keys are not echoed or
    /// edited by the terminal, whatever the program does with the terminal itself.
    bool raw = true;
    int rows = 25;
    int columns = 80;
    /// runCaptured only: what the program reads on its standard input, through a pipe
    /// (empty: /dev/null).
    std::string input;
};

class PtyProcess {
  public:
    PtyProcess() = default;
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;
    /// Kills the child if it still runs.
    ~PtyProcess();

    /// Starts the program on a new pseudo-terminal; false (with `error()` set) when it
    /// could not be started.
    bool start(const PtyOptions& options);
    /// Writes keys to the program's terminal; false when the terminal is gone.
    bool write(std::string_view keys);
    /// Reads output until `text` appears after the mark (see below) or `timeoutMs`
    /// passes or the program's terminal closes. On success the mark moves past the
    /// text, so successive waits read on through the output.
    bool waitFor(std::string_view text, int timeoutMs = 3000);
    /// Reads whatever arrives during `ms` milliseconds (to see that nothing more comes).
    void readFor(int ms);
    /// Waits for the program to end, reading its output meanwhile. Returns its exit
    /// status, 128 + the signal number when a signal ended it, or -1 on time-out.
    int waitExit(int timeoutMs = 3000);
    /// Closes our side of the terminal: the program's next read or write of it fails
    /// (its keyboard has gone). Output after this is lost; waitExit still works.
    void closeTerminal();
    /// Ends the child with SIGKILL (if it runs) and collects it.
    void kill();

    /// Everything read so far.
    const std::string& output() const { return output_; }
    /// What has been read after the mark.
    std::string sinceMark() const { return output_.substr(mark_); }
    /// Moves the mark to the end of what has been read.
    void markEnd() { mark_ = output_.size(); }
    size_t mark() const { return mark_; }
    pid_t pid() const { return pid_; }
    /// Our side of the terminal; tcgetattr on it reads the program's terminal settings.
    int master() const { return master_; }
    bool running() const { return pid_ > 0 && !exited_; }
    const std::string& error() const { return error_; }

  private:
    /// Reads what is available, waiting at most `ms`; false when the terminal closed.
    bool pump(int ms);
    bool reap(bool wait);

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool eof_ = false;
    int status_ = -1;
    std::string output_;
    size_t mark_ = 0;
    std::string error_;
};

/// How a program run by runCaptured ended and what it wrote.
struct CapturedRun {
    int status = -1;  ///< exit status, 128 + the signal, or -1 on time-out (then killed)
    std::string out;  ///< its standard output
    std::string err;  ///< its standard error
};
/// Runs the program of `options` (binary, arguments, environment, directory; no
/// terminal) with standard input /dev/null, or a pipe that holds `options.input`, and
/// its standard output and standard error read apart, for what a script sees of it.
CapturedRun runCaptured(const PtyOptions& options, int timeoutMs = 5000);

/// A fresh directory under the system's temporary directory, removed with its
/// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    /// Writes `content` into the file `name` (relative to the directory, whose
    /// subdirectories are created as needed); returns its full path.
    std::string write(const std::string& name, std::string_view content) const;

  private:
    std::string path_;
};

#ifdef DROVIK_BINARY
/// Options for running the Drovik binary under test: the exact Heath-19 byte stream
/// on the terminal (DROVIK_CONSOLE=h19), no serial device behind either port (so no
/// test ever touches a real line), no drive or printer set-up inherited from the
/// test's environment and MS-DOS 2 behaviour; no start-up file of the user's own and
/// no lock files in the system's lock directory. Tests add what they need (a later
/// entry of `env` stands over an earlier one).
inline PtyOptions drovikOptions(std::vector<std::string> args = {}) {
    PtyOptions o;
    o.binary = DROVIK_BINARY;
    o.args = std::move(args);
    o.unsetEnv = {"DROVIK_DRIVES", "DROVIK_DOS", "DROVIK_PRINTER", "COMSPEC"};
    o.env = {"DROVIK_CONSOLE=h19", "DROVIK_PORT1=/nonexistent/drovik-test-port1",
             "DROVIK_PORT2=/nonexistent/drovik-test-port2",
             "XDG_CONFIG_HOME=/nonexistent/drovik-test-config",
             "DROVIK_LOCK_DIR=/nonexistent/drovik-test-locks"};
    return o;
}
#endif

/// Shows control characters and bytes above 126 as escapes (\r, \n, \e, \xNN) so that
/// a failed comparison of terminal output can be read.
std::string visible(std::string_view bytes);
