#include "local/program_output.h"

#include "cmdline/take.h"
#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/control_chars.h"
#include "host/process.h"
#include "local/messages.h"

namespace {

using namespace ascii;

/// Console text from one stream of the program: LF alone becomes CR LF.
class ConsoleText {
  public:
    void put(std::string_view text) {
        for (char c : text) {
            if (c == '\n' && !lastCr_) conOut('\r');
            conOut(c);
            lastCr_ = c == '\r';
        }
    }

  private:
    bool lastCr_ = false;
};

/// Standard output shown a line at a time, each behind its prefix.
class PrefixedLines {
  public:
    explicit PrefixedLines(const LinePrefix& prefix) : prefix_(prefix) {}
    void put(std::string_view text) {
        for (char c : text) {
            if (c != '\n') {
                line_ += c;
                continue;
            }
            finishLine();
        }
    }
    void finish() {
        if (!line_.empty()) finishLine();
    }

  private:
    void finishLine() {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        conPrint(prefix_(line_));
        conPrint(line_);
        conPrint("\r\n");
        line_.clear();
    }
    const LinePrefix& prefix_;
    std::string line_;
};

/// Ctrl-C stops the program; any other key is put back for the command line, and the
/// keyboard is left alone from then on so that it stays there in its order. When this
/// program is asked to end (SIGTERM, SIGHUP) the other one stops too; the mere end of
/// the keyboard's input (a script piped in) lets it finish.
WatchAnswer watchKeyboard(bool* interrupted) {
    const int k = pollKey();
    if (k == kNoKey) return WatchAnswer::kKeepWatching;
    if (k == kKeyboardClosed)
        return hostTerminalTerminateRequested() ? WatchAnswer::kStopProgram
                                                : WatchAnswer::kStopWatching;
    if (k == kCtrlC) {
        *interrupted = true;
        return WatchAnswer::kStopProgram;
    }
    const char key = static_cast<char>(k);
    keyboardInject(&key, 1);
    return WatchAnswer::kStopWatching;
}

}  // namespace

bool showProgramOutput(const std::vector<std::string>& argv, const LinePrefix& prefix) {
    const std::string path = findOnPath(argv[0]);
    if (path.empty()) {
        conPrint(local_text::kUnableToExecute);
        return false;
    }
    conFlush();
    ConsoleText output, errors;
    PrefixedLines lines(prefix);
    CaptureHooks hooks;
    hooks.output = [&](bool error, const char* data, size_t count) {
        std::string_view text(data, count);
        if (error)
            errors.put(text);
        else if (prefix)
            lines.put(text);
        else
            output.put(text);
        conFlush();
    };
    bool interrupted = false;
    hooks.watchFd = keyboardFd();
    hooks.onWatch = [&] { return watchKeyboard(&interrupted); };
    ProcessOutcome outcome = runCapturedProcess(path, argv, hooks, nullptr);
    if (prefix) lines.finish();
    if (outcome.kind == ProcessOutcome::Kind::kNotStarted) {
        conPrint(local_text::kUnableToExecute);
        return false;
    }
    if (interrupted) conPrint(local_text::kInterrupted);
    return !interrupted && !hostTerminalTerminateRequested();
}
