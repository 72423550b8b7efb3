// The demonstration behind `make demo`: two copies of the program in a scratch
// directory, each on its own terminal and its own line (the slave of a
// pseudo-terminal pair); this program joins the two lines as a cable would. One copy
// is the server; the other runs a command file that sends a file, gets it back under
// another name and ends the server with FINISH. The consoles go through the program's
// own Heath-19 screen model, so that the final report of each transfer is shown as
// the screen showed it; the last line says whether the files arrived whole.
//
//   drovik-demo DROVIK_BINARY
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_model.h"

namespace {

// The client's commands, one a line, as a user would write them in a command file.
// GET without a name asks for the remote and the local name on lines of their own.
constexpr char kClientCommands[] =
    "set timer on\n"
    "set bell off\n"
    "send report.txt\n"
    "get\n"
    "report.txt\n"
    "copy.txt\n"
    "finish\n";
constexpr char kServerCommands[] = "set timer on, set bell off, server";

// The State field of the transfer status screen, where each transfer writes its final
// word: ESC Y, row 6, column 22, then erase to the end of the line.
constexpr std::string_view kStateField = "\x1bY&6\x1bK";
constexpr std::string_view kFinalWords[] = {"Completed", "Interrupted", "Failed"};

/// A line: the master is this program's end of the cable, the slave the copy's device.
struct Line {
    int master = -1;
    int slave = -1;  // held open, so that the master never sees a hang-up
    std::string path;
};

bool openLine(Line& line) {
    char name[128];
    if (openpty(&line.master, &line.slave, name, nullptr, nullptr) != 0) return false;
    line.path = name;
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    fcntl(line.master, F_SETFD, FD_CLOEXEC);
    fcntl(line.slave, F_SETFD, FD_CLOEXEC);
    return true;
}

/// One copy of the program, its console and what the console showed.
struct Copy {
    const char* name;
    pid_t pid = -1;
    int console = -1;
    bool exited = false;
    int status = -1;
    ScreenModel screen{};
    std::string tail{};                  // the console's last bytes, to find the final words in
    std::vector<std::string> reports{};  // the screen as each transfer's final word was written
};

bool start(Copy& c, const std::string& binary, const std::string& dir, const Line& line,
           const std::string& commands) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    c.pid = forkpty(&c.console, nullptr, nullptr, &ws);
    if (c.pid < 0) return false;
    if (c.pid == 0) {
        setenv("DROVIK_PORT1", line.path.c_str(), 1);
        setenv("DROVIK_DRIVES", ("A=" + dir).c_str(), 1);
        setenv("DROVIK_CONSOLE", "h19", 1);
        unsetenv("DROVIK_PRINTER");
        unsetenv("DROVIK_DOS");
        // No initialisation file of the user's: PATH is searched for it.
        setenv("PATH", "/nonexistent", 1);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(binary.c_str(), binary.c_str(), commands.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(c.console, F_SETFL, fcntl(c.console, F_GETFL) | O_NONBLOCK);
    fcntl(c.console, F_SETFD, FD_CLOEXEC);
    return true;
}

// The rows of the screen that hold anything, without their trailing blanks.
std::string screenText(const ScreenModel& model) {
    std::string text;
    for (int row = 0; row < kScreenRows; ++row) {
        std::string s = model.screen().rowText(row);
        s.erase(s.find_last_not_of(' ') + 1);
        if (!s.empty()) text += "  " + s + "\n";
    }
    return text;
}

// Feeds what the console wrote to the screen model, one byte at a time, and keeps the
// screen each time a final word has just been written in the State field.
void feed(Copy& c, std::string_view bytes) {
    for (char byte : bytes) {
        c.screen.feed(static_cast<uint8_t>(byte));
        c.tail.push_back(byte);
        if (c.tail.size() > 64) c.tail.erase(0, c.tail.size() - 64);
        for (std::string_view word : kFinalWords) {
            const std::string written = std::string(kStateField) + std::string(word);
            if (c.tail.size() >= written.size() &&
                c.tail.compare(c.tail.size() - written.size(), written.size(), written) == 0)
                c.reports.push_back(screenText(c.screen));
        }
    }
}

void drain(Copy& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(c.console, buf, sizeof buf);
        if (n <= 0) return;
        feed(c, std::string_view(buf, static_cast<size_t>(n)));
    }
}

// Moves what one end of the cable holds to the other; the lines are fast and
// lossless, so a write that cannot go on at once waits for room.
void relay(int from, int to) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                return;
            }
        }
    }
}

void reap(Copy& c) {
    int st = 0;
    if (!c.exited && waitpid(c.pid, &st, WNOHANG) == c.pid) {
        c.exited = true;
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A text of numbered lines, ended as DOS text files are.
std::string reportText() {
    std::string text;
    for (int i = 1; i <= 400; ++i) {
        char line[100];
        std::snprintf(line, sizeof line, "%04d  The quick brown fox jumps over the lazy dog.\r\n",
                      i);
        text += line;
    }
    return text;
}

// Runs both copies until they end; false when they have not ended after `seconds`.
bool runBoth(Copy& server, Copy& client, const Line& a, const Line& b, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!server.exited || !client.exited) {
        pollfd p[4] = {{a.master, POLLIN, 0},
                       {b.master, POLLIN, 0},
                       {server.console, POLLIN, 0},
                       {client.console, POLLIN, 0}};
        // A short time-out, so that a copy that has ended is noticed.
        poll(p, 4, 100);
        relay(a.master, b.master);
        relay(b.master, a.master);
        drain(server);
        drain(client);
        reap(server);
        reap(client);
        if (std::chrono::steady_clock::now() > end) return false;
    }
    drain(server);
    drain(client);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DROVIK_BINARY\n", argv[0]);
        return 2;
    }
    const std::string binary = std::filesystem::absolute(argv[1]);
    char pattern[] = "/tmp/drovik-demo-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("drovik-demo: mkdtemp");
        return 2;
    }
    const std::filesystem::path root = pattern;
    const std::filesystem::path serverDir = root / "server", clientDir = root / "client";
    std::filesystem::create_directories(serverDir);
    std::filesystem::create_directories(clientDir);
    const std::string report = reportText();
    std::ofstream(clientDir / "REPORT.TXT", std::ios::binary) << report;
    std::ofstream(clientDir / "demo.tak", std::ios::binary) << kClientCommands;

    std::printf("Two copies of drovik in %s, joined by a pseudo-terminal pair:\n", root.c_str());
    std::printf("  server/ runs:  drovik '%s'\n", kServerCommands);
    std::printf("  client/ runs:  drovik 'take demo.tak', and demo.tak holds:\n");
    for (std::string_view rest = kClientCommands; !rest.empty();) {
        const size_t end = rest.find('\n');
        std::printf("      %.*s\n", static_cast<int>(end), rest.data());
        rest.remove_prefix(end + 1);
    }

    Line a, b;
    if (!openLine(a) || !openLine(b)) {
        std::perror("drovik-demo: openpty");
        return 2;
    }
    Copy server{"server"}, client{"client"};
    if (!start(server, binary, serverDir, a, kServerCommands)) {
        std::perror("drovik-demo: forkpty");
        return 2;
    }
    // The client starts once the server waits for it.
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::string_view(screenText(server.screen)).find("Entering server mode") ==
           std::string_view::npos) {
        pollfd p{server.console, POLLIN, 0};
        poll(&p, 1, 100);
        drain(server);
        reap(server);
        if (server.exited || std::chrono::steady_clock::now() > waitEnd) {
            std::fprintf(stderr, "drovik-demo: the server did not start:\n%s",
                         screenText(server.screen).c_str());
            return 1;
        }
    }
    if (!start(client, binary, clientDir, b, "take demo.tak")) {
        std::perror("drovik-demo: forkpty");
        return 2;
    }
    const bool ended = runBoth(server, client, a, b, 60);
    if (!ended) {
        kill(server.pid, SIGKILL);
        kill(client.pid, SIGKILL);
    }

    const char* const titles[] = {"SEND report.txt", "GET report.txt as copy.txt"};
    for (size_t i = 0; i < client.reports.size(); ++i) {
        std::printf("\nThe client's screen after %s:\n%s", i < 2 ? titles[i] : "a further transfer",
                    client.reports[i].c_str());
    }
    std::printf("\nThe server's screen at its end:\n%s", screenText(server.screen).c_str());
    std::printf("Exit statuses: server %d, client %d\n\n", server.status, client.status);

    const bool sentWhole = readFile(serverDir / "REPORT.TXT") == report;
    const bool backWhole = readFile(clientDir / "COPY.TXT") == report;
    if (ended && sentWhole && backWhole) {
        std::printf(
            "demo: REPORT.TXT (%zu bytes) reached the server whole and came back "
            "whole as COPY.TXT\n",
            report.size());
        std::filesystem::remove_all(root);
        return 0;
    }
    std::printf("demo: FAILED: %s; the files are kept in %s\n",
                !ended       ? "the copies did not end within a minute"
                : !sentWhole ? "REPORT.TXT did not reach the server whole"
                             : "COPY.TXT did not come back whole",
                root.c_str());
    return 1;
}
