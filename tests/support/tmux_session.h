// A detached tmux session for screen tests: a command runs in a pane of a fixed size
// on a server of its own (its own socket, no user configuration, no status bar), keys
// are typed with send-keys and the screen is read back with capture-pane. Every wait
// has a time-out, so a broken program fails the test instead of hanging it.
//
//     if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
//     TmuxSession t;
//     ASSERT_TRUE(t.start({"env", "DROVIK_CONSOLE=ansi", DROVIK_BINARY}));
//     EXPECT_TRUE(t.waitForText("Drovik-MS>"));
//     t.sendText("exit");
//     t.sendKey("Enter");
#pragma once

#include <string>
#include <vector>

class TmuxSession {
  public:
    /// True when tmux can be run.
    static bool available();

    TmuxSession() = default;
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;
    /// Ends the session and its server.
    ~TmuxSession();

    /// Runs `argv` in a new pane of `rows` x `columns`, keeping `historyLines` lines
    /// that scroll off its top. The pane stays after the command ends only if the
    /// command does not end (append a wait of your own).
    bool start(const std::vector<std::string>& argv, int rows = 25, int columns = 80,
               int historyLines = 0);
    /// Gives the pane a new size (the program in it gets SIGWINCH).
    bool resize(int rows, int columns);
    /// The lines that have scrolled off the top of the pane, oldest first, trailing
    /// blanks removed.
    std::vector<std::string> history();
    /// Runs a tmux command on this session's server and returns what it printed
    /// ("display-message -p #{pane_title}", "list-buffers").
    std::string query(const std::vector<std::string>& args);

    /// The pane's rows, trailing blanks removed (`rows` entries).
    std::vector<std::string> screen();
    /// One row with the escape sequences of its attributes (capture-pane -e).
    std::string rowWithAttributes(int row);
    /// Cursor position in the pane, from 0; {-1, -1} when it cannot be read.
    std::pair<int, int> cursor();

    /// Waits until `text` appears anywhere on the screen.
    bool waitForText(const std::string& text, int timeoutMs = 5000);
    /// Waits until the screen is exactly `rows` (missing rows blank).
    bool waitForScreen(const std::vector<std::string>& rows, int timeoutMs = 5000);

    /// Types `text` literally.
    void sendText(const std::string& text);
    /// Types one named key ("Enter", "BSpace", "C-c", "Up", ...).
    void sendKey(const std::string& key);

    /// The screen as text, for failure messages.
    std::string dump();

  private:
    bool tmux(const std::vector<std::string>& args, std::string* output = nullptr);

    std::string socket_;
    std::string config_;
    int rows_ = 25;
    bool started_ = false;
};
