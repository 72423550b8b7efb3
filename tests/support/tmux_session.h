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
//
// TmuxConnectTest, the fixture of the terminal's screen tests, runs the program in such
// a pane and CONNECTs, as a Heath-19 or transparent, to a line (a pseudo-terminal)
// that the test plays the remote computer on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/serial_line.h"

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

/// The fixture of the terminal's screen tests (see above).
class TmuxConnectTest : public ::testing::Test {
  protected:
    void SetUp() override;

    /// How the program runs and connects.
    struct Connect {
        int rows = 25;
        int columns = 80;
        bool transparent = false;         ///< --transparent
        std::vector<std::string> before;  ///< commands typed before CONNECT
        std::vector<std::string> env;     ///< more NAME=VALUE for the program
    };
    /// The mode line of the start-up settings.
    static const std::string kModeLine;

    /// Starts the program `binary` in a pane and CONNECTs; returns once the terminal
    /// runs (a typed key reached the line). Fails the test otherwise.
    void connectProgram(const std::string& binary, const Connect& how);
#ifdef DROVIK_BINARY
    /// connectProgram for the binary under test.
    void connect(const Connect& how) { connectProgram(DROVIK_BINARY, how); }
    void connect() { connect(Connect{}); }
#endif
    /// Waits until the pane shows `rows` on its top rows, the rest blank but for the
    /// mode line on the bottom row (when `modeLine`).
    bool waitForRows(std::vector<std::string> rows, bool modeLine = false);

    PtyLine line_;
    TmuxSession t_;
    int rows_ = 25;
};
