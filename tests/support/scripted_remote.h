// A remote computer for the tests of scripts (INPUT, OUTPUT, IF): it sits on the far
// end of a pseudo-terminal line and answers what arrives, step by step, the way a
// board's console asks for a login and then runs commands. A thread of its own does
// the answering, so the program under test meets it in real time.
//
//   PtyLine line;
//   ScriptedRemote board(line, ScriptedRemote::login("root", "secret"), "$ ");
//   ... the program logs in with INPUT and OUTPUT, runs `uname`, sends `exit` ...
//   EXPECT_TRUE(board.waitDone());
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/serial_line.h"

/// One step of the remote's side: when `expect` has arrived (at once when empty), it
/// waits `delayMs` and sends `send`.
struct RemoteStep {
    std::string expect;
    std::string send;
    int delayMs = 0;
};

class ScriptedRemote {
  public:
    /// Starts answering on `line` with `steps`, in order. After the last step, when
    /// `shellPrompt` is not empty, the remote is a shell: it sends the prompt, and each
    /// line that arrives (ended by a carriage return) is echoed with CR LF, as a
    /// terminal echoes it, runs in /bin/sh -c, and its output goes back with CR LF line
    /// ends and the prompt after it; the line "exit" ends the shell.
    ScriptedRemote(PtyLine& line, std::vector<RemoteStep> steps, std::string shellPrompt = "");
    ~ScriptedRemote();
    ScriptedRemote(const ScriptedRemote&) = delete;
    ScriptedRemote& operator=(const ScriptedRemote&) = delete;

    /// A board's login: "login: ", the user's name and CR, "Password: ", the password
    /// and CR, then the welcome line.
    static std::vector<RemoteStep> login(const std::string& user, const std::string& password);

    /// Everything the remote has received.
    std::string received() const;
    /// Waits (on the host's clock) until every step is answered and the shell, if any,
    /// has been left with "exit"; false when that did not happen in time.
    bool waitDone(int timeoutMs = 5000) const;

  private:
    void run();
    /// Reads what arrives until `text` has, after `from`; false when stopped first.
    bool readUntil(const std::string& text, size_t& from);
    void runShell();

    PtyLine& line_;
    std::vector<RemoteStep> steps_;
    std::string prompt_;
    mutable std::mutex lock_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};
