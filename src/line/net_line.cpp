/*
 * Opens, closes and controls lines that run over a TCP connection. netOpen parses the device path,
 * connects out or accepts one partner and, for an rfc2217 line, agrees telnet options and sets up
 * the remote port. Commands for that server queue in device.telnet and leave through
 * netFlushTelnet. netAsk records answer counters before queueing, netAnswered compares them and
 * netCheckAnswers turns the result into notes, so netAsk must come first and all three need the
 * same PortRequest. Waits go through lineCompanion, so the user can give up; a failed open leaves
 * its reason in why.
 */
#include "line/net_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/retry.h"
#include "line/line_companion.h"
#include "line/serial_settings.h"

using namespace telnet;

namespace {

// One time budget for the whole of connectTo, shared by all addresses a name resolves to, not
// granted to each anew.
constexpr int kConnectMs = 10000;

struct Form {
    const char* prefix;
    LineKind kind;
};
const Form kForms[] = {
    {"tcp:", LineKind::kTcp},
    {"listen:", LineKind::kListen},
    {"rfc2217:", LineKind::kRfc2217},
};

// Returns a pointer into device itself, so "tcp:host:2000" yields "host:2000" without a copy; a
// path with no known prefix comes back unchanged.
const char* afterPrefix(const char* device) {
    for (const Form& f : kForms) {
        const size_t n = std::strlen(f.prefix);
        if (std::strncmp(device, f.prefix, n) == 0) return device + n;
    }
    return device;
}

// Text goes in through "%s", so a percent sign in it is harmless, and a long reason is cut to size
// with its NUL kept.
void setWhy(char* why, size_t size, const char* text) { std::snprintf(why, size, "%s", text); }

// Turns off the gathering of small writes, so single typed characters leave at once instead of
// waiting for earlier data to be acknowledged.
bool setNoDelay(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Addresses of `address`; nullptr, with `why` filled in, when there are none.
addrinfo* resolve(const NetAddress& address, bool passive, char* why, size_t whySize) {
    addrinfo hints{};
    // Both IPv4 and IPv6 results are wanted; the port is already known to be digits, so no service
    // name lookup is needed.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const int r = getaddrinfo(address.host, address.port, &hints, &list);
    if (r != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
        setWhy(why, whySize, r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r));
        return nullptr;
    }
    return list;
}

// Tries the addresses in the order the resolver gave until one connects. Each failure overwrites
// why, so after a total failure it tells of the last address tried. The socket returned stays
// non-blocking.
int connectTo(const NetAddress& address, char* why, size_t whySize) {
    addrinfo* list = resolve(address, false, why, whySize);
    if (list == nullptr) return -1;
    int fd = -1;
    const long long end = monotonicMs() + kConnectMs;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        // Non-blocking from the start, so that connect returns at once and the waiting is done by
        // lineCompanion, where Ctrl-C is noticed.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            setWhy(why, whySize, std::strerror(errno));
            continue;
        }
        int error = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const long long left = end - monotonicMs();
                // The remaining time is clamped at 0 because a negative timeout means no limit. If
                // the first address used up all 10000 ms, the next one gets a wait of 0 rather
                // than an endless one.
                switch (lineCompanion.waitOrGiveUp(fd, POLLOUT,
                                                   static_cast<int>(left > 0 ? left : 0))) {
                    case LineWaited::kReady: {
                        socklen_t size = sizeof error;
                        // A writable socket says that the attempt has ended, not that it
                        // succeeded. SO_ERROR replaces the EINPROGRESS held in error with 0 on
                        // success or with the real failure.
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                        break;
                    }
                    case LineWaited::kTimedOut:
                        error = ETIMEDOUT;
                        break;
                    case LineWaited::kGaveUp:
                        // Giving up ends the whole attempt, not just this address, so both the
                        // socket and the list are released here.
                        close(fd);
                        freeaddrinfo(list);
                        setWhy(why, whySize, "given up");
                        return -1;
                }
            }
        }
        if (error != 0) {
            setWhy(why, whySize, std::strerror(error));
            close(fd);
            // The loop runs on while fd is negative, so this reset is what moves it to the next
            // address.
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// The address a socket is bound to, as "127.0.0.1:2000" or "[::1]:2000".
void boundName(int fd, char* text, size_t size) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    // The question marks stay in place when the socket's name cannot be read, so the text is
    // usable in any case.
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    // An IPv6 address contains colons itself; the brackets keep its end apart from the port.
    const bool v6 = std::strchr(host, ':') != nullptr;
    std::snprintf(text, size, v6 ? "[%s]:%s" : "%s:%s", host, port);
}

// Listens on the first resolved address and hands back the one connection accepted, as a
// non-blocking socket. The listener is closed on all paths, with or without a partner.
int acceptOne(const NetAddress& address, char* why, size_t whySize) {
    addrinfo* list = resolve(address, true, why, whySize);
    if (list == nullptr) return -1;
    int listener = socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
    const int on = 1;
    // SO_REUSEADDR must be set before bind: it lets the port be taken again while connections of
    // an earlier run are still winding down.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, list->ai_addr, list->ai_addrlen) != 0 || listen(listener, 1) != 0) {
        // The reason is taken before close, which may change errno.
        setWhy(why, whySize, std::strerror(errno));
        if (listener >= 0) close(listener);
        freeaddrinfo(list);
        return -1;
    }
    freeaddrinfo(list);
    char name[NI_MAXHOST + NI_MAXSERV + 8];
    // Read back from the socket after bind, so that for port 0 the user is told the port the
    // system picked.
    boundName(listener, name, sizeof name);
    int fd = -1;
    switch (lineCompanion.awaitPartner(listener, name)) {
        case LineWaited::kReady:
            // The flags are given to accept4 because on Linux an accepted socket does not inherit
            // them from its listener.
            fd = retryEintr(
                [&] { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
            if (fd < 0) setWhy(why, whySize, std::strerror(errno));
            break;
        case LineWaited::kTimedOut:
        case LineWaited::kGaveUp:
            setWhy(why, whySize, "no partner connected");
            break;
    }
    // One partner at a time: nothing listens once it is here.
    close(listener);
    return fd;
}

// The rate of a speed index in whole baud, as the Com Port Control option carries it.
uint32_t rateOf(int baudIndex) { return static_cast<uint32_t>((speedTenths(baudIndex) + 5) / 10); }

// An index outside the table means that no speed is requested. netAsk, netAnswered and
// netCheckAnswers share this test, so none waits for or reports an answer that was never asked
// for.
bool hasSpeed(int baudIndex) { return baudIndex >= 0 && baudIndex < kSpeedCount; }

uint8_t remoteParity(int parity) {
    switch (parity) {
        case kParityNone:
            return kRemoteParityNone;
        case kParityOdd:
            return kRemoteParityOdd;
        case kParityEven:
            return kRemoteParityEven;
        case kParityMark:
            return kRemoteParityMark;
        default:
            return kRemoteParitySpace;
    }
}

// The server's value is the index: 1 is NONE and 5 is SPACE. Since the value comes from outside,
// anything from 6 up is caught before the table is read.
const char* parityName(uint32_t remote) {
    static const char* const kNames[] = {"?", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
    return remote < 6 ? kNames[remote] : "?";
}

// Characters with parity have 7 data bits and the parity bit, as the program would make
// them on an 8-bit line; without parity all 8 bits are data.
uint32_t dataBitsFor(int parity) { return parity == kParityNone ? 8 : 7; }

// One line about the server behind `device`; nothing when `what` is empty.
void noteServer(const SerialDevice& device, int index, const char* what, LineNotes& notes) {
    if (*what == '\0') return;
    char msg[sizeof device.path + 160];
    std::snprintf(msg, sizeof msg, "\r\n?%s (%s) %s", device.path, deviceVariable(index), what);
    notes.add(msg);
}

// Waits, reading the server, until `done` holds; false when the connection ended or
// the user gave up (`why` filled in). A server that does not answer in time is left to
// the caller's check.
template <typename Done>
bool awaitServer(SerialDevice& device, Done done, char* why, size_t whySize) {
    // Fixed once before the loop, so a server that keeps sending unrelated data cannot prolong the
    // wait.
    const long long end = monotonicMs() + kServerAnswerMs;
    for (;;) {
        // Queued requests must go out before the wait, or both sides would wait for each other.
        // What the socket did not take is tried again on the next round.
        netFlushTelnet(device);
        if (done()) return true;
        const long long left = end - monotonicMs();
        if (left <= 0) return true;
        // POLLOUT is asked for just while output is left; a socket with room is writable nearly
        // all the time, and the wait would return at once, over and over.
        const short events = POLLIN | (device.telnet.outputLength() > 0 ? POLLOUT : 0);
        switch (lineCompanion.waitOrGiveUp(device.fd, events, static_cast<int>(left))) {
            case LineWaited::kReady:
                break;
            case LineWaited::kTimedOut:
                return true;
            case LineWaited::kGaveUp:
                setWhy(why, whySize, "given up");
                return false;
        }
        // What the server passes on from its port before the line is collected goes, as
        // the opening of a terminal line discards what arrived before.
        if (!deviceDiscardInput(device)) {
            setWhy(why, whySize,
                   device.endError != 0 ? std::strerror(device.endError)
                                        : "the server closed the connection");
            return false;
        }
    }
}

// Agrees the telnet options with a serial server and sets its port up.
bool startComPort(SerialDevice& device, int index, int baudIndex, uint8_t parity, char* why,
                  size_t whySize, LineNotes& notes) {
    // Options come first, port settings second: the settings are queued after the server has
    // agreed to port control. A server that refuses it or stays silent still gives a usable line,
    // with a note to the user; false is kept for a lost connection or a user who gave up.
    device.telnet.start();
    device.sendsBinary = false;
    if (!awaitServer(
            device, [&] { return !device.telnet.negotiating(); }, why, whySize))
        return false;
    if (!device.telnet.comPortAgreed()) {
        noteServer(device, index,
                   "does not offer serial port control: speed, parity and break stay as the "
                   "server has them",
                   notes);
        return true;
    }
    PortRequest request;
    request.baudIndex = baudIndex;
    request.parity = parity;
    netAsk(device, &request);
    // Stop size and flow control are sent along, but netAnswered does not wait for their answers
    // and netCheckAnswers does not report on them.
    device.telnet.queueComPort(kSetStopSize, 1, 1);
    device.telnet.queueComPort(kSetControl, kControlNoFlow, 1);
    if (!awaitServer(
            device, [&] { return netAnswered(device, request); }, why, whySize))
        return false;
    netCheckAnswers(device, index, request, notes);
    return true;
}

}  // namespace

LineKind lineKindOf(const char* device) {
    for (const Form& f : kForms) {
        if (std::strncmp(device, f.prefix, std::strlen(f.prefix)) == 0) return f.kind;
    }
    return LineKind::kTty;
}

// Splits HOST:PORT and writes to address after all checks have passed, so a rejected path leaves
// it untouched. For "rfc2217:[::1]:2000" the last colon gives port 2000 and host "[::1]", which
// loses its brackets and becomes "::1".
bool parseNetAddress(const char* device, NetAddress* address) {
    const LineKind kind = lineKindOf(device);
    const char* rest = afterPrefix(device);
    const char* colon = std::strrchr(rest, ':');
    const char* port = colon != nullptr ? colon + 1 : rest;
    size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - rest) : 0;
    const char* host = rest;
    if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {
        ++host;
        hostLength -= 2;
    }
    const size_t portLength = std::strlen(port);
    // The digit test comes before atol, which would also accept a sign or leading blanks; the
    // length test makes sure the port and its NUL fit.
    if (portLength == 0 || portLength >= sizeof address->port ||
        std::strspn(port, "0123456789") != portLength || std::atol(port) > 65535)
        return false;
    // Port 0 asks the system for a free port: only a listening line can have one.
    if (std::atol(port) == 0 && kind != LineKind::kListen) return false;
    if (hostLength == 0) {
        // "listen:2000" has no colon left after its prefix and may omit the host; "listen::2000"
        // has an empty host and is refused, as is a missing host on the other kinds.
        if (kind != LineKind::kListen || colon != nullptr) return false;
        host = "127.0.0.1";  // listen:PORT: the loopback address only
        hostLength = std::strlen(host);
    }
    if (hostLength >= sizeof address->host) return false;
    std::memcpy(address->host, host, hostLength);
    address->host[hostLength] = '\0';
    std::memcpy(address->port, port, portLength + 1);
    return true;
}

bool netOpen(SerialDevice& device, int index, int baudIndex, uint8_t parity, char* why,
             size_t whySize, LineNotes& notes) {
    // Indexed by the value of LineKind, so the order here must follow that enum; the empty first
    // entry stands for the terminal kind.
    static const char* const kExpected[] = {"", "expected tcp:HOST:PORT",
                                            "expected listen:PORT or listen:ADDRESS:PORT",
                                            "expected rfc2217:HOST:PORT"};
    NetAddress address;
    if (!parseNetAddress(device.path, &address)) {
        setWhy(why, whySize, kExpected[static_cast<int>(device.kind)]);
        return false;
    }
    const int fd = device.kind == LineKind::kListen ? acceptOne(address, why, whySize)
                                                    : connectTo(address, why, whySize);
    if (fd < 0) return false;
    if (!setNoDelay(fd)) {
        setWhy(why, whySize, std::strerror(errno));
        close(fd);
        return false;
    }
    // Set before startComPort, whose waits and sends use device.fd; if that fails, it goes back to
    // -1 so that no closed descriptor stays in the device.
    device.fd = fd;
    if (device.kind == LineKind::kRfc2217 &&
        !startComPort(device, index, baudIndex, parity, why, whySize, notes)) {
        close(fd);
        device.fd = -1;
        return false;
    }
    return true;
}

void netRelease(SerialDevice& device) {
    // Ends the sending side first, so the partner sees an orderly end after the data already
    // queued.
    shutdown(device.fd, SHUT_WR);
    // Unread input would make close() reset the connection instead of ending it.
    uint8_t chunk[1024];
    // Takes at most 64 times 1024, or 65536, bytes and does not wait, so a partner that keeps
    // sending cannot hold up the close. A result of 0 or below means the partner has ended,
    // nothing is waiting or the read failed.
    for (int reads = 0; reads < 64; ++reads) {
        if (retryEintr([&] { return recv(device.fd, chunk, sizeof chunk, MSG_DONTWAIT); }) <= 0)
            break;
    }
    close(device.fd);
    device.fd = -1;
}

void netAcknowledgeQuickly(const SerialDevice& device) {
    // The kernel leaves quick acknowledgment by itself, so it is asked for again each time.
    const int on = 1;
    setsockopt(device.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Sends what it can without blocking. If another writer holds writeLock, or the socket takes
// nothing, the bytes stay queued for a later call; after a partial send just the part taken is
// removed, which keeps commands whole and in order. Errors are not reported here.
void netFlushTelnet(SerialDevice& device) {
    TelnetSession& t = device.telnet;
    if (t.outputLength() == 0 || !device.writeLock.try_lock()) return;
    const ssize_t n = retryEintr([&] {
        // MSG_NOSIGNAL turns a vanished partner into an error result instead of a SIGPIPE that
        // would end the program.
        return send(device.fd, t.output(), static_cast<size_t>(t.outputLength()),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    device.writeLock.unlock();
    if (n > 0) t.consumeOutput(static_cast<int>(n));
}

// Queues the requests without sending them. The answer counts are noted first, so that an answer
// left from an earlier request is not taken for the new one. A negative parity leaves data size
// and parity as they are.
void netAsk(SerialDevice& device, PortRequest* request) {
    TelnetSession& t = device.telnet;
    for (int i = 0; i < kComPortAnswerSlots; ++i) request->seen[i] = t.answer(i).count;
    if (hasSpeed(request->baudIndex)) t.queueComPort(kSetBaudRate, rateOf(request->baudIndex), 4);
    if (request->parity >= 0) {
        // Parity decides the data size too: even parity asks for 7 data bits, no parity for 8.
        t.queueComPort(kSetDataSize, dataBitsFor(request->parity), 1);
        t.queueComPort(kSetParity, remoteParity(request->parity), 1);
    }
}

// An answer has come when its count differs from the one netAsk noted. The value is not judged
// here, so a server that answers with another speed ends the wait as well.
bool netAnswered(const SerialDevice& device, const PortRequest& request) {
    auto answered = [&](uint8_t command) {
        return device.telnet.answer(command).count != request.seen[command];
    };
    if (hasSpeed(request.baudIndex) && !answered(kSetBaudRate)) return false;
    if (request.parity >= 0 && (!answered(kSetDataSize) || !answered(kSetParity))) return false;
    return true;
}

// Runs after the wait, which also ends quietly on a timeout, so a missing answer is told apart
// from a differing one here. Nothing is added to notes when the server does as asked.
void netCheckAnswers(const SerialDevice& device, int index, const PortRequest& request,
                     LineNotes& notes) {
    const TelnetSession& t = device.telnet;
    auto fresh = [&](uint8_t command) { return t.answer(command).count != request.seen[command]; };
    char what[120] = "";
    if (hasSpeed(request.baudIndex)) {
        const uint32_t rate = t.answer(kSetBaudRate).value;
        if (!fresh(kSetBaudRate)) {
            std::snprintf(what, sizeof what, "did not answer the request for %s baud",
                          speedText(request.baudIndex));
        } else if (!speedMatches(request.baudIndex, static_cast<int>(rate))) {
            std::snprintf(what, sizeof what, "runs at %u baud, not %s", rate,
                          speedText(request.baudIndex));
        }
        noteServer(device, index, what, notes);
    }
    if (request.parity >= 0) {
        const uint32_t bits = t.answer(kSetDataSize).value;
        const uint32_t parity = t.answer(kSetParity).value;
        const uint32_t wanted = remoteParity(request.parity);
        // Clears the speed message; otherwise a matching parity would repeat it.
        what[0] = '\0';
        // Data size and parity are judged as a pair, so one missing answer counts as none.
        if (!fresh(kSetDataSize) || !fresh(kSetParity)) {
            std::snprintf(what, sizeof what, "did not answer the request for parity %s",
                          parityName(wanted));
        } else if (parity != wanted || bits != dataBitsFor(request.parity)) {
            std::snprintf(what, sizeof what, "runs with %u data bits and parity %s, not %u and %s",
                          bits, parityName(parity), dataBitsFor(request.parity),
                          parityName(wanted));
        }
        noteServer(device, index, what, notes);
    }
}

void netAskBreak(SerialDevice& device, bool on) {
    netAskControl(device, on ? kControlBreakOn : kControlBreakOff);
}

// Queues the command and tries to send it at once, without waiting for the server's answer. The
// modem line code calls this with the driver's lock held, so it must not block.
void netAskControl(SerialDevice& device, uint8_t setting) {
    device.telnet.queueComPort(kSetControl, setting, 1);
    netFlushTelnet(device);
}
