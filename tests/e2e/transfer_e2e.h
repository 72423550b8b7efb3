// End-to-end transfer runs: copies of the program, each on its own pseudo-terminal
// with its own drive directory and its own line (the slave of a pty pair); the test
// joins the lines with a relay that can delay, drop and damage characters, or puts
// the independent partner at the other end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/packet_partner.h"
#include "support/pty_harness.h"

namespace e2e {

/// The settings every copy starts with: time-outs on and short, so that a lost packet
/// costs a second, and no bell.
inline const char kFastLine[] = "set timer on, set send timeout 1, set bell off";

/// One copy of the program with its drive and its line.
struct Side {
    TempDir drive;
    partner::PtyPair line;
    PtyProcess program;
    /// The device of port 1 when it is not `line` (a line over the network).
    std::string device;
    /// Options before the command tail, and further "NAME=VALUE" environment entries.
    std::vector<std::string> options;
    std::vector<std::string> env;

    /// Starts the program with `commands` (comma-separated), run from a command file
    /// (the program's arguments hold few characters); EXIT follows.
    bool start(const std::string& commands) {
        std::string lines = commands;
        for (char& c : lines)
            if (c == ',') c = '\r';
        const std::string file = drive.write("run.tak", lines + "\r");
        std::vector<std::string> args = options;
        args.push_back("take " + file);
        PtyOptions o = drovikOptions(args);
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.env.push_back("DROVIK_PORT1=" + (device.empty() ? line.devicePath() : device));
        o.env.push_back("DROVIK_DRIVES=A=" + drive.path());
        o.env.push_back("DROVIK_PRINTER=" + drive.path() + "/printer.out");
        o.cwd = drive.path();
        return program.start(o);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(drive.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const {
        std::ifstream in(drive.path() + "/" + name, std::ios::binary);
        return in.good();
    }
};

/// Waits for every program to end, reading the output of all of them meanwhile (a
/// program whose console output is not read stops when its terminal fills). True
/// when all ended within `timeoutMs`.
inline bool waitAll(const std::vector<PtyProcess*>& programs, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool running = false;
        for (PtyProcess* p : programs) {
            if (!p->running()) continue;
            running = true;
            p->waitExit(5);
        }
        if (!running) return true;
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

/// The final status word written in the State field (row 6, column 22).
inline std::string stateWord(const std::string& finalWord) {
    return std::string("\x1bY&6\x1bK") + finalWord;
}

inline int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

/// The packets of type `type` in a stream of line characters, each from its
/// start-of-packet up to (not including) its end-of-line.
inline std::vector<std::string> packetsOfType(const std::string& stream, char type) {
    std::vector<std::string> found;
    for (size_t at = stream.find('\x01'); at != std::string::npos;
         at = stream.find('\x01', at + 1)) {
        const size_t end = stream.find_first_of("\x01\r", at + 1);
        if (end == std::string::npos || stream[end] != '\r') continue;
        if (end - at > 3 && stream[at + 3] == type) found.push_back(stream.substr(at, end - at));
    }
    return found;
}

inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, 0);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

/// Two copies of the program whose lines a relay joins (with `faults`): `a` receives
/// or serves, `b` sends or asks.
class RelayedPair : public ::testing::Test {
  protected:
    void TearDown() override {
        a.program.kill();
        b.program.kill();
        if (relay) relay->stop();
    }
    /// Starts `receiver` (on a) and waits until it shows `waitText`, then `sender` (on
    /// b); both must end by themselves within `runMs`, with status 0 when
    /// `expectSuccess`.
    void run(const std::string& receiver, const std::string& waitText, const std::string& sender,
             bool expectSuccess = true) {
        relay =
            std::make_unique<partner::LineRelay>(a.line.master(), b.line.master(), faults, true);
        ASSERT_TRUE(a.start(receiver)) << a.program.error();
        ASSERT_TRUE(a.program.waitFor(waitText, 5000)) << visible(a.program.output());
        ASSERT_TRUE(b.start(sender)) << b.program.error();
        EXPECT_TRUE(waitAll({&a.program, &b.program}, runMs));
        const int sent = b.program.waitExit(1000), received = a.program.waitExit(1000);
        if (expectSuccess) {
            EXPECT_EQ(sent, 0);
            EXPECT_EQ(received, 0);
        }
        relay->stop();
    }
    int runMs = 60000;
    Side a, b;
    partner::Faults faults;
    std::unique_ptr<partner::LineRelay> relay;
};

}  // namespace e2e
