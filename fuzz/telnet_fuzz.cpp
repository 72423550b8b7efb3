// Feeds arbitrary bytes, as a serial server behind an rfc2217 line sends them, to the
// telnet layer with its Com Port Control option, after the requests a connection makes
// (the options, the speed and the parity). The first three bytes choose the speed and
// the parity asked for and where the reads are cut; the rest is what arrives. Checks:
//  - the data a stream carries, the answers it earns and the server's answers kept do
//    not depend on where the reads are cut;
//  - what is queued for the server is only whole commands and subnegotiations, within
//    the queue's room;
//  - a command received earns at most one answer: no negotiation can run away;
//  - data escaped for the line comes back unchanged through a receiving session;
//  - the report of the server's answers is one line of printable text per finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line/net_line.h"
#include "line/serial_device.h"
#include "line/serial_settings.h"
#include "line/serial_speed.h"
#include "line/telnet.h"

namespace {

using namespace telnet;

// Ends the run at a broken promise, naming the line of the check.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check at line %d failed\n", line);
    abort();
}

using Bytes = std::vector<uint8_t>;

// Feeds `stream` in reads whose lengths come from `cuts` (1 to 16 bytes, in turn);
// returns the data.
Bytes feed(TelnetSession& t, const Bytes& stream, const Bytes& cuts) {
    Bytes data;
    size_t turn = 0;
    for (size_t at = 0; at < stream.size();) {
        size_t piece = cuts.empty() ? stream.size() : 1 + cuts[turn++ % cuts.size()] % 16;
        if (piece > stream.size() - at) piece = stream.size() - at;
        Bytes part(stream.begin() + static_cast<long>(at),
                   stream.begin() + static_cast<long>(at + piece));
        const int n = t.receive(part.data(), static_cast<int>(part.size()));
        check(n >= 0 && n <= static_cast<int>(piece));
        data.insert(data.end(), part.begin(), part.begin() + n);
        at += piece;
    }
    return data;
}

// What we send is a run of IAC verb option and IAC SB COM-PORT command value IAC SE,
// with every 255 of a value doubled.
void checkQueued(const TelnetSession& t) {
    const int n = t.outputLength();
    check(n >= 0 && n <= 512);
    const uint8_t* o = t.output();
    int i = 0;
    while (i < n) {
        check(o[i] == kIac && i + 2 < n);
        const uint8_t verb = o[i + 1];
        if (verb >= kWill && verb <= kDont) {
            i += 3;
            continue;
        }
        check(verb == kSb && o[i + 2] == kComPort);
        i += 3;
        check(i < n && o[i] >= kSetBaudRate && o[i] <= kSetControl);
        ++i;
        for (;;) {
            check(i + 1 < n);
            if (o[i] == kIac && o[i + 1] == kSe) break;
            if (o[i] == kIac) check(o[i + 1] == kIac);
            i += o[i] == kIac ? 2 : 1;
        }
        i += 2;
    }
}

bool sameState(const TelnetSession& a, const TelnetSession& b) {
    if (a.sendsBinary() != b.sendsBinary() || a.comPortAgreed() != b.comPortAgreed() ||
        a.negotiating() != b.negotiating())
        return false;
    for (int c = 0; c < kComPortAnswerSlots; ++c) {
        const uint8_t command = static_cast<uint8_t>(c);
        if (a.answer(command).value != b.answer(command).value ||
            a.answer(command).count != b.answer(command).count)
            return false;
    }
    return a.outputLength() == b.outputLength() &&
           std::memcmp(a.output(), b.output(), static_cast<size_t>(a.outputLength())) == 0;
}

// A command received earns at most one answer, so that no stream can make us send
// more than it sent: whatever the server does, a negotiation cannot run away.
void checkAnswersBounded(const TelnetSession& t, int queuedBefore, const Bytes& stream) {
    int commands = 0;
    for (uint8_t b : stream) commands += b == kIac;
    check(t.outputLength() <= queuedBefore + 3 * commands);
}

// `data` escaped as we send it reads back unchanged at a receiver in the same mode.
void checkEscapeRoundTrip(const Bytes& data, bool binary) {
    Bytes wire(2 * data.size() + 1);
    const int n =
        TelnetSession::escape(data.data(), static_cast<int>(data.size()), wire.data(), binary);
    check(n >= static_cast<int>(data.size()) && n <= static_cast<int>(2 * data.size()));
    wire.resize(static_cast<size_t>(n));
    TelnetSession receiver;
    receiver.start();
    if (binary) {
        Bytes will = {kIac, kWill, kBinary};
        receiver.receive(will.data(), 3);
    }
    check(feed(receiver, wire, {}) == data);
}

// One line per finding: CR LF, then printable text.
void checkReport(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            check(i + 1 < text.size() && text[i + 1] == '\n');
            ++i;
            continue;
        }
        check(c >= 0x20 && c <= 0x7E);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    static const int kParities[] = {-1,         kParityNone, kParityEven,
                                    kParityOdd, kParityMark, kParitySpace};
    PortRequest request;
    request.baudIndex = data[0] % (kSpeedCount + 1);  // kSpeedCount: no speed asked for
    request.parity = kParities[data[1] % 6];
    const Bytes cuts = {static_cast<uint8_t>(data[2]), static_cast<uint8_t>(data[2] >> 4),
                        static_cast<uint8_t>(data[2] * 7)};
    const Bytes stream(data + 3, data + size);

    static SerialDevice cut;
    static SerialDevice whole;
    for (SerialDevice* d : {&cut, &whole}) {
        std::snprintf(d->path, sizeof d->path, "rfc2217:server:2217");
        d->kind = LineKind::kRfc2217;
        d->telnet.start();
        netAsk(*d, &request);
    }
    const int queuedBefore = whole.telnet.outputLength();
    const Bytes cutData = feed(cut.telnet, stream, cuts);
    const Bytes wholeData = feed(whole.telnet, stream, {});
    check(cutData == wholeData);
    check(wholeData.size() <= stream.size());
    check(sameState(cut.telnet, whole.telnet));
    checkQueued(whole.telnet);
    check(netAnswered(cut, request) == netAnswered(whole, request));

    LineNotes notes;
    netCheckAnswers(whole, 0, request, notes);
    checkReport(notes.text);

    checkAnswersBounded(whole.telnet, queuedBefore, stream);
    checkEscapeRoundTrip(stream, true);
    checkEscapeRoundTrip(stream, false);
    return 0;
}
