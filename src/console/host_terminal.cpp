#include "console/host_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/restore_registry.h"

namespace {

// Everything the handlers touch is written before they can run or is a sig_atomic_t.
int rawFd = -1;
termios savedSettings;
termios rawSettings;
volatile sig_atomic_t rawActive = 0;  // raw settings are in force now
volatile sig_atomic_t rawWanted = 0;  // the program wants raw mode (not while suspended)
const char* volatile resetText = nullptr;
volatile int resetLength = 0;
volatile sig_atomic_t resetArmed = 0;
volatile sig_atomic_t suspended = 0;
volatile sig_atomic_t terminateRequested = 0;
volatile sig_atomic_t redrawRequested = 0;
int signalPipe[2] = {-1, -1};
bool installed = false;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                 SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};

void notify(unsigned char byte) {
    if (signalPipe[1] >= 0) {
        ssize_t n = write(signalPipe[1], &byte, 1);
        (void)n;  // a full pipe already holds a wake-up
    }
}

void applyRaw() {
    if (rawFd >= 0 && tcsetattr(rawFd, TCSANOW, &rawSettings) == 0) rawActive = 1;
}

void restoreNow() {
    if (rawActive) {
        tcsetattr(rawFd, TCSANOW, &savedSettings);
        rawActive = 0;
    }
    if (resetArmed) {
        resetArmed = 0;
        const char* text = resetText;
        int length = resetLength;
        if (text) {
            ssize_t n = write(1, text, static_cast<size_t>(length));
            (void)n;
        }
    }
}

// The way out of a fatal signal: what else registered a restore (the serial lines'
// settings and lock files) is put back too, then the terminal.
void restoreAll() {
    runRestoreCallbacks();
    restoreNow();
}

void reraise(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns, with its default action
}

void onInterrupt(int) {
    int e = errno;
    if (!suspended) notify(kSignalInterrupt);
    errno = e;
}

void onTerminate(int sig) {
    int e = errno;
    if (terminateRequested) {
        // Asked twice: the program did not end by itself; end it now.
        restoreAll();
        reraise(sig);
    } else {
        terminateRequested = sig;
        notify(kSignalTerminate);
    }
    errno = e;
}

void onResize(int) {
    int e = errno;
    redrawRequested = 1;
    notify(kSignalRedraw);
    errno = e;
}

void onContinue(int) {
    int e = errno;
    if (rawWanted && !rawActive) applyRaw();
    redrawRequested = 1;
    notify(kSignalRedraw);
    errno = e;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void onStop(int) {
    int e = errno;
    bool wasArmed = resetArmed;
    restoreNow();
    // Stop with the default action, then carry on here when continued.
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    install(SIGTSTP, onStop);
    if (rawWanted && !rawActive) applyRaw();
    if (wasArmed) resetArmed = 1;
    redrawRequested = 1;
    notify(kSignalRedraw);
    errno = e;
}

void onQuit(int sig) {
    if (suspended) return;
    restoreAll();
    reraise(sig);
}

void onFatal(int sig) {
    restoreAll();
    reraise(sig);
}

}  // namespace

bool hostTerminalRaw(int fd) {
    termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
    if (rawFd != fd || !rawActive) {
        if (!rawActive) savedSettings = t;
        rawFd = fd;
    }
    rawSettings = savedSettings;
    rawSettings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                  IGNCR | ICRNL | IXON | IXOFF | IXANY);
    rawSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // No output processing: the console's bytes reach the terminal as written (a line
    // feed stays a line feed), which the h19 byte stream needs.
    rawSettings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawSettings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    rawSettings.c_cflag |= CS8;
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    rawWanted = 1;
    applyRaw();
    return rawActive;
}

bool hostTerminalIsRaw() { return rawActive; }

void hostTerminalResume() {
    if (rawFd < 0) return;
    rawWanted = 1;
    if (!rawActive) applyRaw();
}

void hostTerminalRestore() {
    rawWanted = 0;
    restoreNow();
}

void hostTerminalSetResetText(const char* text, int length) {
    resetArmed = 0;
    resetText = text;
    resetLength = length;
    resetArmed = text != nullptr;
}

void hostTerminalSetSuspended(bool on) { suspended = on; }

void hostTerminalInstallSignals() {
    if (installed) return;
    installed = true;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) signalPipe[0] = signalPipe[1] = -1;
    install(SIGINT, onInterrupt);
    install(SIGTERM, onTerminate);
    install(SIGHUP, onTerminate);
    install(SIGWINCH, onResize);
    install(SIGCONT, onContinue);
    install(SIGTSTP, onStop);
    install(SIGQUIT, onQuit);
    for (int sig : kFatalSignals) install(sig, onFatal);
}

int hostTerminalSignalFd() { return signalPipe[0]; }

bool hostTerminalTerminateRequested() { return terminateRequested != 0; }

int hostTerminalTerminateSignal() { return terminateRequested; }

bool hostTerminalTakeRedraw() {
    if (!redrawRequested) return false;
    redrawRequested = 0;
    return true;
}

bool hostTerminalSize(int fd, int* rows, int* columns) {
    winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *rows = ws.ws_row;
    *columns = ws.ws_col;
    return true;
}

bool hostLocaleIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return strcasestr(v, "utf-8") != nullptr || strcasestr(v, "utf8") != nullptr;
    }
    return false;
}
