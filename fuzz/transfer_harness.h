// Runs a transfer command of the program (RECEIVE, SERVER) in this process against a
// partner that plays a script read from the fuzz input, one step at a time.
//
// The program's port 1 is a tcp: line to a socket this process listens on at the
// loopback address. The program's clock is fake (host/clock.h), so no wait sleeps:
// the script's next step is delivered when the program waits and finds nothing on the
// line, or, after a pause step, once its clock has moved on that far, its time-outs
// running meanwhile as they would. When the script has ended the partner falls silent
// or types a key, and in the end hangs up, which ends any machine.
//
// The drives A and B are fresh temporary directories holding a few files to ask for
// and, in A, a link to a file beside the drives. After each run what it wrote there is
// removed and the files put back, and the directory that holds the drives must hold
// nothing but them and that file, unchanged: no file is written outside a drive, nor
// through the link, nor a directory inside a drive. Open descriptors must not grow from
// run to run.
//
// The input: four bytes of settings, then steps until the input ends.
//   settings[0]  bit 0 timer on, bits 1-2 the block check (0: 1), bit 3 warning on,
//                bit 4 incomplete files discarded, bit 5 Ctrl-Z at the end of a file,
//                bit 6 debug mode, bit 7 remote mode
//   settings[1]  bits 0-4 the window (0: 1), bits 5-6 long packets (none, received up
//                to 9024, received up to 500, received and sent up to 9024), bit 7
//                attributes
//   settings[2]  bit 0 flow control, bits 1-2 parity (none, even, odd, space), bit 3
//                the handshake (XON) on, bit 4 local echo, bits 5-6 the destination
//                (disk, disk, screen, printer), bit 7 the disk is full after 3 records
//   settings[3]  bits 0-1 how the partner ends (it hangs up; it types Ctrl-C; it falls
//                silent; it types Ctrl-E), bits 2-4 the command's operand (see the
//                target), bit 5 the 8-bit prefix '&' asked for, bit 6 no repeat
//                prefix, bit 7 short time-outs and packets of the user's choice
//   a step       a byte whose bits 0-2 give its kind:
//     0-4  a packet. Bits 3-4: its number (the one the program expects, the one
//          before, the one after, or a SEQ character in a byte that follows); bits
//          5-6: its check (the one the program reads with now, or 1, 2, 3); bit 7: an
//          option byte follows (bit 0 long format, bit 1 data made printable, bit 2
//          data a pattern repeated to a length in two bytes that follow, bit 3
//          damaged at a place and with an XOR in two bytes that follow, bit 4 no
//          end-of-line, bit 5 a LEN character in a byte that follows). Then the type,
//          the data's length and the data. The long format is also used for a packet
//          too long for the plain one.
//     5    raw bytes: a length and the bytes, sent as they are
//     6    a pause: the next step comes a byte times 250 ms later
//     7    a key typed: CR, Ctrl-X, Ctrl-Z, Ctrl-E or Ctrl-C, chosen by a byte
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmdline/command_outcome.h"
#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "host/clock.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/printer.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/block_check.h"
#include "packet/packet_io.h"
#include "settings/keyword_table.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "support/program_state.h"

namespace transfer_fuzz {

// Ends the run at a broken promise, naming the line of the check.
inline void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check at line %d failed\n", line);
    abort();
}

// For DROVIK_FUZZ_TRACE: `bytes` with control characters and bit 7 shown as \xNN.
inline void traceBytes(const char* what, const void* data, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = static_cast<const uint8_t*>(data)[i];
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        s += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    std::fprintf(stderr, "%s: %s\n", what, s.c_str());
}

// Ends the run when the harness itself cannot work (no socket, no directory).
[[noreturn]] inline void harnessFailed(const char* what) {
    std::fprintf(stderr, "transfer harness: %s: %s\n", what, std::strerror(errno));
    abort();
}

// A file beside the drives, and a link to it in drive A: what a run writes goes into a
// drive, never through the link.
constexpr char kOutsideName[] = "OUTSIDE.TXT";
constexpr char kOutsideText[] = "Not on any drive.\r\n";
constexpr char kLinkName[] = "LINK.TXT";
constexpr char kLinkTarget[] = "../OUTSIDE.TXT";

struct Harness {
    std::string root;       // holds the drives and the printer's file
    std::string drives[2];  // A and B
    int listener = -1;
    int partner = -1;  // our end of this run's connection; -1 once hung up
    int keyRead = -1;
    int keyWrite = -1;
    std::string console;
    const uint8_t* at = nullptr;  // the next step
    const uint8_t* end = nullptr;
    int ending = 0;
    long runs = 0;
    int descriptorsAtStart = -1;
    // What the partner reads of the program's packets: the number and the type of the
    // last one it sent, and where the scan of the bytes stands (0: between packets,
    // 1: LEN next, 2: SEQ next, 3: TYPE next).
    int lastSeq = 0;
    uint8_t lastType = 0;
    int scan = 0;
    // The program's packet being read, from its mark on, and the length of the check
    // its last whole packet carried.
    std::string packet;
    int lastCheck = 1;
    bool trace = false;  // DROVIK_FUZZ_TRACE set: each run is told on standard error
};

inline Harness& harness() {
    static Harness h;
    return h;
}

inline void removeRoot() {
    Harness& h = harness();
    if (h.root.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(h.root, ec);
    h.root.clear();
}

inline int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Whether a descriptor of this process still refers to a file inside a drive: a file
// the command left open.
inline bool driveFileOpen() {
    const Harness& h = harness();
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        for (const std::string& drive : h.drives)
            if (!ec && target.rfind(drive + "/", 0) == 0) return true;
    }
    return false;
}

inline void listenForProgram() {
    Harness& h = harness();
    h.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (h.listener < 0 || bind(h.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(h.listener, 8) != 0 ||
        getsockname(h.listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        harnessFailed("no listening socket");
    const std::string line = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    setenv("DROVIK_PORT1", line.c_str(), 1);
}

// A crash ends the process without its clean-up: the directories of processes that
// have ended (each is named after its process) are removed by the next.
inline void removeStaleRoots(const std::string& base) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        long pid = 0;
        if (std::sscanf(name.c_str(), "drovik-fuzz-%ld-", &pid) != 1 || pid <= 0) continue;
        if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0) continue;
        std::filesystem::remove_all(e.path(), ec);
    }
}

inline void setUp() {
    Harness& h = harness();
    if (!h.root.empty()) return;
    // A file system in memory where there is one: each run creates and removes files.
    const char* tmp = std::getenv("TMPDIR");
    struct stat st;
    const char* base = tmp != nullptr && *tmp                              ? tmp
                       : stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                                                                           : "/tmp";
    removeStaleRoots(base);
    std::string pattern =
        std::string(base) + "/drovik-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) harnessFailed("no temporary directory");
    h.root = pattern;
    std::atexit(removeRoot);
    h.trace = std::getenv("DROVIK_FUZZ_TRACE") != nullptr;
    h.drives[0] = h.root + "/A";
    h.drives[1] = h.root + "/B";
    for (const std::string& d : h.drives)
        if (mkdir(d.c_str(), 0700) != 0) harnessFailed("no drive directory");
    {
        std::ofstream out(h.root + "/" + kOutsideName, std::ios::binary);
        out << kOutsideText;
    }
    const std::string list = "A=" + h.drives[0] + ";B=" + h.drives[1];
    setenv("DROVIK_DRIVES", list.c_str(), 1);
    setenv("DROVIK_PRINTER", (h.root + "/printer.out").c_str(), 1);
    initDrives();
    selectDrive(1);
    listenForProgram();
    int keys[2];
    if (pipe2(keys, O_CLOEXEC | O_NONBLOCK) != 0) harnessFailed("no key pipe");
    h.keyRead = keys[0];
    h.keyWrite = keys[1];
}

inline std::string linkPath() { return harness().drives[0] + "/" + kLinkName; }

inline bool linkIntact() {
    char target[64];
    const ssize_t n = readlink(linkPath().c_str(), target, sizeof target);
    return n == static_cast<ssize_t>(std::strlen(kLinkTarget)) &&
           std::memcmp(target, kLinkTarget, static_cast<size_t>(n)) == 0;
}

// A file the drives hold at the start of every run, and how it was when written.
struct SeedFile {
    std::string path;
    std::string contents;
    ino_t inode = 0;
    timespec changed{};
};

inline std::vector<SeedFile>& seedFiles() {
    static std::vector<SeedFile> files;
    if (files.empty()) {
        const Harness& h = harness();
        std::string binary;
        for (int i = 0; i < 512; ++i) binary += static_cast<char>(i);
        std::string text;
        for (int i = 0; text.size() < 3000; ++i)
            text += "Line " + std::to_string(i) + " of a file\r\n";
        files = {{h.drives[0] + "/ONE.TXT", "One line.\r\n"},
                 {h.drives[0] + "/BIN.DAT", binary},
                 {h.drives[0] + "/BIG.TXT", text},
                 {h.drives[0] + "/EMPTY", ""},
                 {h.drives[1] + "/TWO.TXT", "On drive B.\r\n"}};
    }
    return files;
}

inline bool untouched(const SeedFile& f) {
    struct stat st;
    return lstat(f.path.c_str(), &st) == 0 && st.st_ino == f.inode &&
           st.st_mtim.tv_sec == f.changed.tv_sec && st.st_mtim.tv_nsec == f.changed.tv_nsec &&
           st.st_size == static_cast<off_t>(f.contents.size());
}

// The drives as every run finds them: a few files to ask for, nothing else. Files a run
// left alone stay as they are (creating files costs the file system more than the run).
inline void restoreDrives() {
    Harness& h = harness();
    std::vector<SeedFile>& files = seedFiles();
    std::error_code ec;
    for (const std::string& d : h.drives) {
        for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
            bool seed = e.path() == linkPath() && linkIntact();
            for (const SeedFile& f : files) seed = seed || (e.path() == f.path && untouched(f));
            if (!seed) std::filesystem::remove_all(e.path(), ec);
        }
    }
    for (SeedFile& f : files) {
        if (untouched(f)) continue;
        {
            std::ofstream out(f.path, std::ios::binary | std::ios::trunc);
            out << f.contents;
        }
        struct stat st;
        if (lstat(f.path.c_str(), &st) != 0) harnessFailed("a file of the drives is not written");
        f.inode = st.st_ino;
        f.changed = st.st_mtim;
    }
    if (!linkIntact() && symlink(kLinkTarget, linkPath().c_str()) != 0)
        harnessFailed("the link of drive A is not made");
    unlink((h.root + "/printer.out").c_str());
}

// Nothing but the drives and the printer's file beside the drives, and nothing but
// files in them.
inline void checkNothingOutside() {
    Harness& h = harness();
    std::error_code ec;
    if (h.trace) {
        for (const std::string& d : h.drives)
            for (const auto& e : std::filesystem::directory_iterator(d, ec))
                std::fprintf(stderr, "left: %s (%ju bytes)\n", e.path().c_str(),
                             static_cast<uintmax_t>(std::filesystem::file_size(e.path(), ec)));
    }
    for (const auto& e : std::filesystem::directory_iterator(h.root, ec)) {
        const std::string name = e.path().filename().string();
        check(name == "A" || name == "B" || name == "printer.out" || name == kOutsideName);
    }
    std::ifstream in(h.root + "/" + kOutsideName, std::ios::binary);
    const std::string outside((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    check(outside == kOutsideText);
    for (const std::string& d : h.drives) {
        for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
            const auto type = std::filesystem::symlink_status(e.path(), ec).type();
            check(type == std::filesystem::file_type::regular ||
                  (e.path() == linkPath() && linkIntact()));
        }
    }
}

inline void useSettings(const uint8_t* s) {
    resetProgramState();
    sessionFlags.bellAfterTransfer = 0;
    sessionFlags.timerOn = s[0] & 1;
    chosenBlockCheck = static_cast<uint8_t>(s[0] >> 1 & 3 ? s[0] >> 1 & 3 : 1);
    activeParams.blockCheck = chosenBlockCheck;
    sessionFlags.fileWarning = s[0] >> 3 & 1;
    sessionFlags.discardIncomplete = s[0] >> 4 & 1;
    sessionFlags.eofCtrlZ = s[0] >> 5 & 1;
    sessionFlags.debugMode = s[0] >> 6 & 1;
    sessionFlags.remoteMode = s[0] >> 7 & 1;

    static constexpr uint16_t kLongLengths[4][2] = {{0, 0}, {9024, 0}, {500, 0}, {9024, 9024}};
    extensionSettings.window = static_cast<uint8_t>(s[1] & 31 ? s[1] & 31 : 1);
    extensionSettings.recvLongLength = kLongLengths[s[1] >> 5 & 3][0];
    extensionSettings.sendLongLength = kLongLengths[s[1] >> 5 & 3][1];
    extensionSettings.attributes = s[1] >> 7 & 1;

    static constexpr uint8_t kParities[] = {kParityNone, kParityEven, kParityOdd, kParitySpace};
    static constexpr uint8_t kDestinations[] = {1, 1, 2, 0};
    currentPort->flowControl = s[2] & 1;
    currentPort->parity = kParities[s[2] >> 1 & 3];
    currentPort->handshakeOn = s[2] >> 3 & 1;
    currentPort->localEcho = s[2] >> 4 & 1;
    sessionFlags.fileDestination = kDestinations[s[2] >> 5 & 3];
    if (s[2] & 0x80) fcbFailWritesForTest(ENOSPC, 3);

    harness().ending = s[3] & 3;
    if (s[3] & 0x20) activeParams.eightBitQuote = '&';
    if (s[3] & 0x40) activeParams.repeatPrefix = 0;  // an earlier partner had no runs
    if (s[3] & 0x80) {
        defaultParams.sendTimeout = 2;
        activeParams.sendTimeout = 2;
        activeParams.recvPacketSize = 40;
    }
    handPortsToLine();
}

// ---- The partner's side of the line ----

inline int nextByte() {
    Harness& h = harness();
    return h.at < h.end ? *h.at++ : 0;
}

// The number of characters of a packet read so far, from its mark on, that make it
// whole: 0 while its length is not known yet.
inline size_t packetSize(const std::string& p) {
    if (p.size() < 2) return 0;
    const int len = static_cast<uint8_t>(p[1]) - 32;
    if (len >= 3) return 2 + static_cast<size_t>(len);
    if (len != 0 || p.size() < 6) return 0;
    const int extended = (static_cast<uint8_t>(p[4]) - 32) * 95 + static_cast<uint8_t>(p[5]) - 32;
    return 7 + static_cast<size_t>(extended < 0 ? 0 : extended);
}

// The length of the check a whole packet carries: the one that verifies it, the
// longest first (a shorter one matches by chance more often).
inline int checkCarried(const std::string& p) {
    const auto* text = reinterpret_cast<const uint8_t*>(p.data()) + 1;
    const int counted = static_cast<int>(p.size()) - 1;
    for (int k = 3; k >= 1; --k) {
        if (counted - k < 3) continue;
        uint8_t c[3];
        blockCheckOf(k, text, counted - k, c);
        if (std::memcmp(c, text + counted - k, static_cast<size_t>(k)) == 0) return k;
    }
    return 1;
}

// Gathers the program's packets and notes the check of each whole one.
inline void notePacketCheck(uint8_t c) {
    Harness& h = harness();
    if (c == 0x01) {
        h.packet.assign(1, '\x01');
        return;
    }
    if (h.packet.empty()) return;
    h.packet += static_cast<char>(c);
    const size_t whole = packetSize(h.packet);
    if (whole == 0 || h.packet.size() < whole) return;
    h.lastCheck = checkCarried(h.packet);
    h.packet.clear();
}

// Follows the head of each packet the program sends: its number and its type.
inline void notePacketHeads(const uint8_t* bytes, ssize_t n) {
    Harness& h = harness();
    for (ssize_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i] & 0x7F;
        notePacketCheck(c);
        if (c == 0x01) {
            h.scan = 1;
        } else if (h.scan == 1) {
            h.scan = 2;
        } else if (h.scan == 2) {
            h.lastSeq = (c - 32) & 63;
            h.scan = 3;
        } else if (h.scan == 3) {
            h.lastType = c;
            h.scan = 0;
        }
    }
}

// Reads what the program has sent, so that its writes never stall, and notes the
// packets' heads.
inline void drainProgram() {
    Harness& h = harness();
    static uint8_t sink[65536];
    for (ssize_t n; h.partner >= 0 && (n = recv(h.partner, sink, sizeof sink, MSG_DONTWAIT)) > 0;) {
        if (h.trace) traceBytes("program sent", sink, static_cast<size_t>(n));
        notePacketHeads(sink, n);
    }
}

// Waits (on the host's clock, briefly) until what was sent can be seen on the
// program's side, so that its next look at the line finds it.
inline void settle() {
    for (int i = 0; i < 200; ++i) {
        if (serialWaiting() > 0) return;
        const int fd = serialFd();
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) return;
        sched_yield();
    }
}

inline void sendToProgram(const std::string& bytes) {
    Harness& h = harness();
    size_t done = 0;
    for (int stalls = 0; h.partner >= 0 && done < bytes.size() && stalls < 100;) {
        const ssize_t n =
            send(h.partner, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) return;
        drainProgram();
        pollfd p{h.partner, POLLOUT, 0};
        poll(&p, 1, 10);
        ++stalls;
    }
    if (h.trace) traceBytes("partner sent", bytes.data(), done);
    settle();
}

inline void hangUp() {
    Harness& h = harness();
    if (h.partner < 0) return;
    if (h.trace) std::fprintf(stderr, "partner hangs up\n");
    shutdown(h.partner, SHUT_RDWR);
    close(h.partner);
    h.partner = -1;
}

// Connections the program makes again after the partner hung up (a server goes on
// serving once a transfer has ended) are refused at once: they hang up as well.
inline void refuseConnections() {
    for (int fd; (fd = accept4(harness().listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(fd);
}

inline void typeKey(char key) {
    if (harness().trace) traceBytes("key typed", &key, 1);
    if (write(harness().keyWrite, &key, 1) != 1) harnessFailed("no key typed");
}

// The check the program reads the next packet with, as the partner sees it from the
// program's last packet: the 1-character check of the parameter exchange and the
// requests to a server, the agreed one in a transfer. A transfer is past its send-init
// once the program sends a file's packets (header, attributes, data, end of file,
// break), or answers a packet numbered past the send-init.
inline int checkReadNow(uint8_t type) {
    if (type == 'S') return 1;
    const Harness& h = harness();
    const uint8_t last = h.lastType;
    const bool sending = last != 0 && std::strchr("FADZB", last) != nullptr;
    const bool receiving = (last == 'Y' || last == 'N') && h.lastSeq != 0;
    return sending || receiving ? h.lastCheck : 1;
}

// The number of the packet the program waits for, as the partner sees it: the one
// after the last it acknowledged, or the one it sent or asked for last.
inline int expectedSeq() {
    const Harness& h = harness();
    return h.lastType == 'Y' ? (h.lastSeq + 1) % 64 : h.lastSeq;
}

inline std::string takeBytes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(nextByte());
    return s;
}

inline void packetStep(uint8_t op) {
    const int options = op & 0x80 ? nextByte() : 0;
    const int expected = expectedSeq();
    int seq = 0;
    bool rawSeq = false;
    switch (op >> 3 & 3) {
        case 0:
            seq = expected;
            break;
        case 1:
            seq = (expected + 63) % 64;
            break;
        case 2:
            seq = (expected + 1) % 64;
            break;
        default:
            seq = nextByte();
            rawSeq = true;
            break;
    }
    const int checkChoice = op >> 5 & 3;
    const uint8_t type = static_cast<uint8_t>(nextByte());
    const int k = checkChoice != 0 ? checkChoice : checkReadNow(type);
    const int lenByte = options & 0x20 ? nextByte() : -1;
    int damageAt = -1;
    int damageXor = 0;
    if (options & 8) {
        damageAt = nextByte();
        damageXor = nextByte();
        if (damageXor == 0) damageXor = 1;
    }
    int total = -1;
    if (options & 4) {
        total = nextByte();
        total |= nextByte() << 8;
        if (total > kLongestPacket + 100) total = kLongestPacket + 100;
    }
    std::string data = takeBytes(nextByte());
    if (total >= 0) {
        const std::string pattern = data.empty() ? std::string("x") : data;
        data.clear();
        while (static_cast<int>(data.size()) < total) data += pattern;
        data.resize(static_cast<size_t>(total));
    }
    if (options & 2)
        for (char& c : data) c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 95);

    const int n = static_cast<int>(data.size());
    const bool longFormat = (options & 1) || 2 + n + k > kMaxLenField;
    std::string line(1, static_cast<char>(activeParams.recvSop));
    if (longFormat) {
        line += static_cast<char>(lenByte >= 0 ? lenByte : tochar(0));
        line += static_cast<char>(rawSeq ? seq : tochar(seq));
        line += static_cast<char>(type);
        line += static_cast<char>(tochar((n + k) / 95 % 95));
        line += static_cast<char>(tochar((n + k) % 95));
        uint8_t h[3];
        blockCheckOf(1, reinterpret_cast<const uint8_t*>(line.data()) + 1, 5, h);
        line += static_cast<char>(h[0]);
    } else {
        line += static_cast<char>(lenByte >= 0 ? lenByte : tochar(2 + n + k));
        line += static_cast<char>(rawSeq ? seq : tochar(seq));
        line += static_cast<char>(type);
    }
    line += data;
    uint8_t c[3];
    const int counted = static_cast<int>(line.size()) - 1;
    blockCheckOf(k, reinterpret_cast<const uint8_t*>(line.data()) + 1, counted, c);
    line.append(reinterpret_cast<const char*>(c), static_cast<size_t>(k));
    if (damageAt >= 0)
        line[static_cast<size_t>(damageAt) % line.size()] ^= static_cast<char>(damageXor);
    if (!(options & 0x10)) {
        line += static_cast<char>(activeParams.recvEol);
        if (currentPort->handshakeOn) line += static_cast<char>(currentPort->handshakeChar);
    }
    sendToProgram(line);
}

inline void deliver();

inline void later(long long ms, void (*action)()) {
    atFakeTimeForTest(monotonicMs() + ms, [action] { action(); });
}

// Once hung up, every connection the program makes again is refused, as long as the
// program waits for one.
inline void keepRefusing() {
    refuseConnections();
    later(10000, keepRefusing);
}

// The script has ended: the partner's last move, and in the end it hangs up.
inline void endScript() {
    constexpr long long kSilenceMs = 600000;
    switch (harness().ending) {
        case 0:
            hangUp();
            keepRefusing();
            return;
        case 1:
            typeKey(3);
            break;
        case 3:
            typeKey(5);
            break;
        default:
            break;
    }
    later(kSilenceMs, [] {
        drainProgram();
        hangUp();
        keepRefusing();
    });
}

// One step of the script; the next is set for the program's next wait, or later.
inline void deliver() {
    Harness& h = harness();
    drainProgram();
    if (h.at >= h.end) {
        endScript();
        return;
    }
    const uint8_t op = static_cast<uint8_t>(nextByte());
    long long pauseMs = 0;
    switch (op & 7) {
        case 5:
            sendToProgram(takeBytes(nextByte()));
            break;
        case 6:
            pauseMs = 250LL * nextByte();
            break;
        case 7: {
            static constexpr char kKeys[] = {'\r', 0x18, 0x1A, 0x05, 0x03};
            typeKey(kKeys[nextByte() % 5]);
            break;
        }
        default:
            packetStep(op);
            break;
    }
    later(pauseMs, deliver);
}

// ---- One run ----

inline void connect() {
    Harness& h = harness();
    refuseConnections();
    if (!serialOpen()) harnessFailed("the program's line does not open");
    pollfd p{h.listener, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) harnessFailed("the program does not connect");
    h.partner = accept4(h.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    h.lastSeq = 0;
    h.lastType = 0;
    h.scan = 0;
    h.packet.clear();
    h.lastCheck = 1;
    if (h.partner < 0) harnessFailed("the program's connection is not accepted");
}

inline void forgetKeys() {
    Harness& h = harness();
    char stale[256];
    while (read(h.keyRead, stale, sizeof stale) > 0) {
    }
    keyboardUseFd(h.keyRead);
}

/// Runs `handler` on the command line "x `operands`" with the partner playing the
/// script in `data` (see the top of this file), then checks what it left behind.
inline void run(const uint8_t* data, size_t size, CommandOutcome (*handler)(),
                const char* operands) {
    Harness& h = harness();
    setUp();
    if (size < 4) return;
    restoreDrives();
    useSettings(data);
    h.at = data + 4;
    h.end = data + size;
    forgetKeys();
    h.console.clear();
    consoleCaptureForTest(&h.console);
    connect();

    setFakeClockForTest(true);
    const long long startMs = monotonicMs();
    later(0, deliver);
    const std::string line = std::string(*operands ? "x " : "x") + operands + "\r";
    pushTextSource(line.c_str(), static_cast<int>(line.size()), true);
    static constexpr KeywordEntry kCommand[] = {{"X", 0}};
    try {
        promptedParse("", [&] {
            uint16_t value = 0;
            if (!parseKeyword(makeKeywordTable(kCommand), nullptr, false, value)) return false;
            handler();
            return true;
        });
    } catch (const KeyboardClosedError&) {
    } catch (const EndProgramRequest&) {
    }
    if (h.trace) {
        traceBytes("console", h.console.data(), h.console.size());
        std::fprintf(stderr, "the command took %lld ms on the program's clock\n",
                     monotonicMs() - startMs);
    }
    check(!driveFileOpen());

    // The line is let go on a fake clock of its own, without the script's steps: the
    // wait for the output to drain does not sleep either.
    setFakeClockForTest(true);
    drainProgram();
    serialReleaseAll();
    hangUp();
    setFakeClockForTest(false);
    printerClose();
    fcbFailWritesForTest(0, 0);
    resetCommandSources();
    consoleCaptureForTest(nullptr);
    checkNothingOutside();

    // Descriptors: what the first runs opened for good (the reader's wake-ups), and
    // nothing more however many runs follow.
    ++h.runs;
    if (h.runs == 16) h.descriptorsAtStart = openDescriptors();
    if (h.runs > 16 && h.runs % 256 == 0) check(openDescriptors() <= h.descriptorsAtStart + 2);
}

}  // namespace transfer_fuzz
