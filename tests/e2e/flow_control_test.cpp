// XON/XOFF against a partner that sends stray XOFFs: noise on the line that happens to
// hold our output must not stop the program from reading, and once the noise stops
// the next request is answered.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "e2e/transfer_e2e.h"
#include "support/packet_partner.h"

namespace {

using Clock = std::chrono::steady_clock;

/// Random bytes with XOFF among them but never an XON: every XOFF holds our output
/// until the hold's time-out.
std::string xoffNoise(size_t size) {
    std::mt19937 rng(2718);
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        const char c = static_cast<char>(rng() & 0xFF);
        if (c != '\x11') s += c;
    }
    return s;
}

/// Writes `data` into the line as fast as it is taken, stopping while the program
/// holds us with XOFF (what the program sends is read and dropped). False when the
/// program held us for good.
bool sendHonouringXoff(int fd, const std::string& data) {
    size_t done = 0;
    bool held = false;
    while (done < data.size()) {
        char in[4096];
        ssize_t n;
        while ((n = read(fd, in, sizeof in)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (in[i] == '\x13') held = true;
                if (in[i] == '\x11') held = false;
            }
        }
        pollfd p{fd, static_cast<short>(held ? POLLIN : POLLIN | POLLOUT), 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        if (held || !(p.revents & POLLOUT)) continue;
        const ssize_t w = write(fd, data.data() + done, std::min<size_t>(4096, data.size() - done));
        if (w > 0) done += static_cast<size_t>(w);
    }
    return true;
}

// A server takes noise full of stray XOFFs at the speed of the line and then answers
// a file request. Before, each answer it sent into the noise waited for the hold's
// time-out with the reading stopped: a few kilobytes a second were absorbed, and the
// request after the noise went unanswered.
TEST(StrayXoff, ServerKeepsReadingAndAnswersTheNextRequest) {
    partner::PacketLine line;
    e2e::Side server;
    server.device = line.devicePath();
    server.drive.write("DATA.TXT", "the file asked for\r\n");
    // Output held by an XOFF goes after two seconds at most (SET RECEIVE TIMEOUT).
    ASSERT_TRUE(server.start(std::string(e2e::kFastLine) + ", set receive timeout 2, server"));
    ASSERT_TRUE(server.program.waitFor("Entering server mode", 5000))
        << visible(server.program.output());

    const std::string noise = xoffNoise(512 * 1024);
    bool absorbed = false;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread remote([&] {
        absorbed = sendHonouringXoff(line.fd(), noise);
        done = true;
    });
    // The server's screen is read meanwhile, so that its console never stops it.
    while (!done) server.program.readFor(20);
    remote.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(absorbed) << "the server held the line for good";
    // Half a megabyte goes through a pseudo-terminal in well under a second; the
    // bound leaves room for a loaded machine, and is far below the two minutes that
    // reading at the pace of the holds took.
    EXPECT_LT(seconds, 20.0) << "the noise took " << seconds << " s to absorb";

    // The noise has stopped: the next request is answered (within the hold's two
    // seconds and the server's own time-out), with the start of the file's transfer.
    line.drain();
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        line.send('R', 0, "DATA.TXT");
        const auto until = Clock::now() + std::chrono::seconds(4);
        while (!answered && Clock::now() < until) {
            server.program.readFor(10);
            std::optional<partner::Packet> p = line.receive(200);
            answered = p && p->type == 'S';
        }
    }
    EXPECT_TRUE(answered) << "no send-init came for the request";
    server.program.kill();
}

}  // namespace
