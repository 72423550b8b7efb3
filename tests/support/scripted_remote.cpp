/*
 * Plays a remote computer on the master side of a line, from a thread that the constructor starts
 * and the destructor joins. The thread appends what arrives to one buffer and moves a position
 * through it, so each expected text is looked for after the previous one. The test may read that
 * buffer meanwhile, hence the mutex, and a pipe wakes the thread out of poll when the object goes.
 */
#include "support/scripted_remote.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

long long realMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// The output of `command` run by /bin/sh -c, its line feeds sent as CR LF.
std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* f = popen((command + " 2>&1").c_str(), "r");
    if (!f) return "sh: cannot run\r\n";
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') out += '\r';
            out += buffer[i];
        }
    }
    pclose(f);
    return out;
}

}  // namespace

ScriptedRemote::ScriptedRemote(PtyLine& line, std::vector<RemoteStep> steps,
                               std::string shellPrompt)
    : line_(line), steps_(std::move(steps)), prompt_(std::move(shellPrompt)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Started last, since the thread uses the line, the steps and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

ScriptedRemote::~ScriptedRemote() {
    // The flag stops a thread that is between polls, the byte one that waits in poll. The byte is
    // never read, so later polls return at once too. The pipe may close only after the join.
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    thread_.join();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

// A user name or password other than the given one never matches its step, so the remote stays
// silent.
std::vector<RemoteStep> ScriptedRemote::login(const std::string& user,
                                              const std::string& password) {
    return {
        {"\r", "\r\nboard login: "},
        {user + "\r", "\r\nPassword: "},
        {password + "\r", "\r\nWelcome to the board\r\n"},
    };
}

// Returns a copy made under the lock, as the thread may append at any moment.
std::string ScriptedRemote::received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

bool ScriptedRemote::waitDone(int timeoutMs) const {
    const long long end = realMs() + timeoutMs;
    while (!done_) {
        if (realMs() > end) return false;
        poll(nullptr, 0, 5);
    }
    return true;
}

// On success `from` moves past the match, so the next search cannot find the same bytes; an empty
// text matches at once.
bool ScriptedRemote::readUntil(const std::string& text, size_t& from) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            const size_t at = received_.find(text, from);
            if (at != std::string::npos) {
                from = at + text.size();
                return true;
            }
        }
        if (stop_) return false;
        pollfd p[2] = {{line_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(p, 2, -1);
        if (p[1].revents) return false;
        if (!(p[0].revents & POLLIN)) {
            // No one holds the line's other end (not yet, or no more): look again soon.
            poll(&p[1], 1, 10);
            continue;
        }
        char buffer[1024];
        const ssize_t n = read(line_.master(), buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard<std::mutex> g(lock_);
            received_.append(buffer, static_cast<size_t>(n));
        }
    }
}

void ScriptedRemote::run() {
    size_t from = 0;
    for (const RemoteStep& step : steps_) {
        if (!readUntil(step.expect, from)) return;
        if (step.delayMs > 0) {
            pollfd p{wake_[0], POLLIN, 0};
            // Waiting on the wake pipe instead of sleeping lets the destructor cut a long delay
            // short.
            if (poll(&p, 1, step.delayMs) > 0) return;
        }
        line_.send(step.send);
    }
    if (!prompt_.empty()) {
        line_.send(prompt_);
        for (;;) {
            const size_t lineStart = from;
            if (!readUntil("\r", from)) return;
            // The carriage return is left out: with lineStart 10 and the return at 15, from is 16
            // and the length 16 - 1 - 10 = 5.
            const std::string command = received().substr(lineStart, from - 1 - lineStart);
            // Echoed as a terminal's line discipline echoes it.
            line_.send(command + "\r\n");
            if (command == "exit") break;
            line_.send(shellOutput(command) + prompt_);
        }
    }
    // The early returns above skip this, so waitDone reports false for a script that was cut off.
    done_ = true;
}
