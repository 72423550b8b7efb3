// The noisy-line soak: hundreds of transfers over a line that flips bits, drops and
// duplicates characters and sends noise bursts, each judged by what arrived against
// what the transfer reported. Two copies of the program, or a copy and the independent
// partner of the tests, each on its own pseudo-terminal, joined by the tests' line
// relay; files go both ways, directly and through the server, from 0 bytes to 200 KB,
// text and random binary, with each block check, with and without 8-bit prefixing.
// A second part runs each of its transfers twice, with the plain exchange and with the
// extended one (a window of 31, packets of 9024, attributes, block check 3 on both),
// both ways and through the server, at the start-up speed and at 115200, and sets the
// two side by side: how many completed, how many data packets went again and how many
// NAKs went out for each fault on the line.
//
// A transfer is
//   identical               when a side reported it complete and the file arrived whole;
//   corrupted but complete  when a side reported it complete and the file differs;
//   failed                  when no side reported it complete (it said "Failed");
//   a hang                  when it did not end by itself within its time.
// One table is printed per fault rate and block check, with the seed of every run that
// was not identical; `drovik-soak --replay RATE CHECK SEED` runs that one transfer again
// with the same file, settings and faults (`--replay-compare RATE SEED plain|extended
// 1200|115200` one of the second part). The soak exits with 1 when a transfer with
// block check 2 or 3 was corrupted but reported complete, when any transfer hung, or
// when at a fault rate of the second part the extended exchange completed fewer
// transfers than the plain one.
//
//   drovik-soak [--runs N] [--jobs N] [--rates R,R,...] [--checks 123]
//               [--compare-runs N] [--compare-rates R,R,...]
//               [--replay RATE CHECK SEED [--keep DIR]]
//               [--replay-compare RATE SEED plain|extended 1200|115200 [--keep DIR]]
// --keep writes, for the replayed transfer, the characters that went over the line each
// way (as delivered, faults included), when each packet and flow-control character was
// delivered (timeline), the file sent and the file received into DIR.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_e2e.h"

namespace {

using e2e::Side;

// How long one transfer may take before it counts as a hang; the programs time out
// after 1 second without a character, so even a failing transfer ends well before.
constexpr int kRunLimitMs = 150000;
constexpr int kPartnerLimitMs = kRunLimitMs - 10000;
// A server whose finish was lost on the line serves on; it is stopped after this.
constexpr int kServerGraceMs = 3000;
constexpr size_t kLargestFile = 200 * 1024;

enum class Kind {
    kSend,              // SEND to RECEIVE
    kServerUpload,      // SEND to SERVER
    kServerGet,         // GET from SERVER
    kPartnerToReceive,  // the independent partner sends to RECEIVE
    kSendToPartner,     // SEND to the independent partner
    kPartnerToServer,   // the independent partner sends to SERVER
};
constexpr int kKinds = 6;

const char* kindName(Kind k) {
    switch (k) {
        case Kind::kSend:
            return "send";
        case Kind::kServerUpload:
            return "send to server";
        case Kind::kServerGet:
            return "get from server";
        case Kind::kPartnerToReceive:
            return "partner sends";
        case Kind::kSendToPartner:
            return "send to partner";
        case Kind::kPartnerToServer:
            return "partner sends to server";
    }
    return "?";
}

// The kinds in which two copies of the program meet: the extended exchange needs both.
constexpr Kind kProgramKinds[] = {Kind::kSend, Kind::kServerUpload, Kind::kServerGet};

// What both copies set for the extended exchange.
constexpr char kExtendedSettings[] =
    ", set window 31, set receive packet-length 9024, set send packet-length 9024, set "
    "attributes on";

// Everything about one transfer follows from its fault rate, block check and seed, and,
// in the comparison, from the exchange and the speed.
struct Plan {
    double rate;
    int check;
    unsigned seed;
    Kind kind;
    size_t size;
    bool text;
    bool eightBit;          // SET PARITY EVEN on the program's side and a 7-bit line
    bool extended = false;  // both copies set kExtendedSettings
    bool fast = false;      // SET SPEED 115200 rather than the start-up speed
};

Plan planFor(double rate, int check, unsigned seed, bool programsOnly = false) {
    std::mt19937 rng(seed);
    Plan s{rate, check, seed, Kind::kSend, 0, false, false};
    s.kind = programsOnly ? kProgramKinds[rng() % 3] : static_cast<Kind>(rng() % kKinds);
    // Sizes spread evenly over their logarithm, so that small and large files both come
    // often; now and then an empty one.
    if (rng() % 20 != 0) {
        std::uniform_real_distribution<double> magnitude(0.0, std::log(double(kLargestFile)));
        s.size = static_cast<size_t>(std::exp(magnitude(rng)));
    }
    s.text = rng() % 2 == 0;
    s.eightBit = rng() % 2 == 0;
    return s;
}

// A transfer of the comparison: the same file, kind and faults for a seed, whichever the
// exchange and the speed.
Plan comparisonPlan(double rate, unsigned seed, bool extended, bool fast) {
    Plan s = planFor(rate, 3, seed, true);
    s.extended = extended;
    s.fast = fast;
    return s;
}

std::string contentOf(const Plan& s) {
    if (!s.text) return e2e::randomBytes(s.size, s.seed * 7 + 1);
    static const char* const kWords[] = {"the",  "line", "packet", "#include",     "~tilde~",
                                         "100%", "a&b",  "    ",   "zzzzzzzzzzzz", "end."};
    std::mt19937 rng(s.seed * 7 + 1);
    std::string t;
    while (t.size() < s.size) {
        t += kWords[rng() % 10];
        t += rng() % 8 == 0 ? "\r\n" : " ";
    }
    t.resize(s.size);
    return t;
}

// Fault events per character, in equal shares: a flipped bit, a lost character, a
// character that arrives twice, and a burst of 1 to 8 random characters of noise.
partner::Faults faultsFor(const Plan& s) {
    partner::Faults f;
    f.flip = f.drop = f.duplicate = f.burst = s.rate / 4;
    f.burstLength = 8;
    f.sevenBit = s.eightBit;
    f.seed = s.seed;
    return f;
}

enum class Outcome { kIdentical, kCorrupted, kFailed, kHang };

struct Result {
    Plan plan;
    Outcome outcome = Outcome::kFailed;
    double seconds = 0;
    long long faults = 0;  // characters lost, changed or doubled, and noise bursts
    int resends = 0;       // data packets the sender sent again
    int naks = 0;          // NAKs the receiver sent
    int strayXoffs = 0;    // XOFF characters the noise made
    std::string note;
    std::string screens;  // the end of what each program showed, for a replay
};

bool completedIn(const PtyProcess& p) {
    return p.output().find(e2e::stateWord("Completed")) != std::string::npos;
}

// Stops a server that did not hear its finish; it is no hang, its client has ended.
void endServer(PtyProcess& server) {
    if (!e2e::waitAll({&server}, kServerGraceMs)) server.kill();
}

struct Observed {
    bool ended = true;     // every side that transfers ended by itself
    bool claimed = false;  // some side reported the transfer complete
    bool arrived = false;  // the file exists where it was sent to
    std::string received;
    std::string note;
    std::string screens;
    int unseenDamage = 0;  // damaged packets that reached the receiver with a sound check
    int resends = 0;
    int naks = 0;
    int strayXoffs = 0;
};

// The lines of a stream of line characters, each from its start-of-packet through its
// end-of-line.
std::vector<std::string> linesOf(const std::string& stream) {
    std::vector<std::string> lines;
    size_t start = std::string::npos;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == '\x01') {
            start = i;
        } else if (stream[i] == '\r' && start != std::string::npos) {
            lines.push_back(stream.substr(start, i + 1 - start));
            start = std::string::npos;
        }
    }
    return lines;
}

// What a side wrote, as characters of seven bits when the parity is in bit 7.
std::string withoutParity(std::string written, bool sevenBit) {
    if (sevenBit)
        for (char& c : written) c = static_cast<char>(c & 0x7F);
    return written;
}

// The data packets that went again in what the sender wrote: a packet sent again goes
// unchanged, so each that repeats one of the last 64 data packets byte for byte.
int resentDataPackets(const std::string& written) {
    std::deque<std::string> recent;
    int n = 0;
    for (const std::string& line : linesOf(written)) {
        if (line.size() < 4 || line[3] != 'D') continue;
        if (std::find(recent.begin(), recent.end(), line) != recent.end()) {
            ++n;
            continue;
        }
        recent.push_back(line);
        if (recent.size() > 64) recent.pop_front();
    }
    return n;
}

int naksIn(const std::string& written) {
    int n = 0;
    for (const std::string& line : linesOf(written)) n += line.size() >= 4 && line[3] == 'N';
    return n;
}

// The XOFF characters that reached a side without its partner sending them: made by the
// noise, they hold that side's output (in either direction).
int strayXoffs(const partner::LineRelay& relay) {
    int n = 0;
    for (int side = 0; side < 2; ++side) {
        const auto xoffs = [](const std::string& s) {
            return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0x7F) == 0x13; });
        };
        n += static_cast<int>(
            std::max<long>(xoffs(relay.carriedFrom(side)) - xoffs(relay.sentFrom(side)), 0));
    }
    return n;
}

// Fills in the resends of the side that sent the file (0 or 1) and the NAKs of the other.
void countAnswers(const partner::LineRelay& relay, int senderSide, bool sevenBit, Observed* o) {
    o->resends = resentDataPackets(withoutParity(relay.sentFrom(senderSide), sevenBit));
    o->naks = naksIn(withoutParity(relay.sentFrom(1 - senderSide), sevenBit));
    o->strayXoffs = strayXoffs(relay);
}

// True when `line` reads as a sound packet with block check `check` (an S packet with
// 1, an N packet with the check its length shows), by the partner's own packet code.
bool soundUnder(const std::string& line, int check) {
    if (line.size() < 6) return false;
    const int len = partner::unChar(line[1]);
    const char type = line[3];
    const int k = type == 'S' ? 1 : type == 'N' ? len - 2 : check;
    if (k < 1 || k > 3) return false;
    const int n = len - 2 - k;
    if (n < 0 || static_cast<size_t>(4 + n + k) > line.size() - 1) return false;
    const std::string body = line.substr(1, static_cast<size_t>(3 + n));
    if (body.find('\r') != std::string::npos) return false;
    return line.substr(static_cast<size_t>(4 + n), static_cast<size_t>(k)) ==
           partner::blockCheck(body, k);
}

// Damaged packets the receiving side met with a sound check: lines it got that its
// partner never sent and that still pass the block check. When a transfer reported
// complete holds a wrong file, these say that the check could not see the damage.
// On a 7-bit line every character loses bit 7 on its way, which is no damage.
int unseenDamage(const partner::LineRelay& relay, int towardSide, int check, bool sevenBit) {
    const int from = 1 - towardSide;
    std::vector<std::string> sent = linesOf(withoutParity(relay.sentFrom(from), sevenBit));
    std::sort(sent.begin(), sent.end());
    int n = 0;
    for (const std::string& line : linesOf(relay.carriedFrom(from)))
        if (soundUnder(line, check) && !std::binary_search(sent.begin(), sent.end(), line)) ++n;
    return n;
}

std::string screenEnd(const char* who, const PtyProcess& p) {
    const std::string& out = p.output();
    return std::string(who) + ": " +
           visible(out.substr(out.size() > 1500 ? out.size() - 1500 : 0)) + "\n";
}

// Where a replay leaves what went over the line and what arrived; empty: nowhere.
std::string keepDir;

// When each packet and each flow-control character was delivered, one a line: the
// milliseconds since the start, the direction (> from the first copy, < to it), and
// the packet's type, number and length with "bad" when it fails block check `check`,
// or XOFF or XON.
void writeTimeline(const partner::LineRelay& relay, int check, bool sevenBit, std::ofstream& out) {
    const auto& pieces = relay.deliveries();
    size_t start[2] = {std::string::npos, std::string::npos};
    for (size_t k = 0; k < pieces.size(); ++k) {
        const int side = pieces[k].side;
        const std::string& stream = relay.carriedFrom(side);
        size_t end = stream.size();
        for (size_t j = k + 1; j < pieces.size(); ++j)
            if (pieces[j].side == side) {
                end = pieces[j].offset;
                break;
            }
        const char* way = side == 0 ? ">" : "<";
        for (size_t i = pieces[k].offset; i < end; ++i) {
            const char c = static_cast<char>(stream[i] & (sevenBit ? 0x7F : 0xFF));
            if ((c & 0x7F) == 0x13 || (c & 0x7F) == 0x11) {
                out << pieces[k].ms << ' ' << way << ' ' << ((c & 0x7F) == 0x13 ? "XOFF" : "XON")
                    << '\n';
            } else if (c == '\x01') {
                start[side] = i;
            } else if (c == '\r' && start[side] != std::string::npos) {
                std::string line = stream.substr(start[side], i + 1 - start[side]);
                if (sevenBit)
                    for (char& x : line) x = static_cast<char>(x & 0x7F);
                start[side] = std::string::npos;
                if (line.size() < 4) continue;
                out << pieces[k].ms << ' ' << way << ' ' << line[3] << ' '
                    << partner::unChar(line[2]) << ' ' << line.size()
                    << (soundUnder(line, check) ? "" : " bad") << '\n';
            }
        }
    }
}

// With keepDir: writes the characters delivered each way (as the receiving side got
// them, faults included), their timeline, the file sent and the file received.
void keep(const partner::LineRelay& relay, const std::string& data, const Observed& o,
          const Plan& s) {
    if (keepDir.empty()) return;
    std::ofstream timeline(keepDir + "/timeline");
    writeTimeline(relay, s.check, s.eightBit, timeline);
    std::ofstream(keepDir + "/line-to-first", std::ios::binary) << relay.carriedFrom(1);
    std::ofstream(keepDir + "/line-from-first", std::ios::binary) << relay.carriedFrom(0);
    std::ofstream(keepDir + "/sent", std::ios::binary) << data;
    if (o.arrived) std::ofstream(keepDir + "/received", std::ios::binary) << o.received;
}

Observed runPrograms(const Plan& s, const std::string& name, const std::string& data,
                     const std::string& common, long long* faults) {
    Side a, b;  // a receives or serves, b sends or asks
    partner::LineRelay relay(a.line.master(), b.line.master(), faultsFor(s), true);
    Observed o;
    const bool served = s.kind != Kind::kSend;
    (s.kind == Kind::kServerGet ? a : b).drive.write(name, data);
    if (!a.start(common + (served ? ", server" : ", receive"))) {
        o.note = "start: " + a.program.error();
        o.ended = false;
        return o;
    }
    if (!a.program.waitFor(served ? "Entering server mode" : "Receiving: In progress", 10000)) {
        o.note = "the first copy did not start";
        o.ended = false;
        return o;
    }
    std::string command = s.kind == Kind::kServerGet ? ", get " + name : ", send " + name;
    if (served) command += ", finish";
    b.start(common + command);
    if (served) {
        o.ended = e2e::waitAll({&b.program}, kRunLimitMs);
        endServer(a.program);
    } else {
        o.ended = e2e::waitAll({&a.program, &b.program}, kRunLimitMs);
    }
    relay.stop();
    *faults = relay.dropped() + relay.damaged() + relay.duplicated() + relay.bursts();
    o.screens = screenEnd("first copy", a.program) + screenEnd("second copy", b.program);
    Side& receiver = s.kind == Kind::kServerGet ? b : a;
    o.claimed = completedIn(b.program) || (s.kind == Kind::kSend && completedIn(a.program));
    o.arrived = receiver.exists(name);
    o.received = receiver.read(name);
    o.unseenDamage = unseenDamage(relay, s.kind == Kind::kServerGet ? 1 : 0, s.check, s.eightBit);
    countAnswers(relay, s.kind == Kind::kServerGet ? 0 : 1, s.eightBit, &o);
    keep(relay, data, o, s);
    return o;
}

// Ends server mode from the partner's side: a generic finish, sent until answered.
void finishServer(partner::PacketLine& line) {
    line.setCheckType(1);
    for (int i = 0; i < 5; ++i) {
        line.send('G', 0, "F");
        auto p = line.receive(1500);
        if (p && p->type == 'Y') return;
    }
}

Observed runWithPartner(const Plan& s, const std::string& name, const std::string& data,
                        const std::string& common, long long* faults) {
    Side a;
    partner::PacketLine line;
    const int partnerSide = open(line.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    partner::LineRelay relay(a.line.master(), partnerSide, faultsFor(s), true);
    partner::PartnerConfig config;
    config.checkType = static_cast<char>('0' + s.check);
    config.eightBit = s.eightBit ? '&' : 'Y';
    config.retryMs = 1500;
    config.maxTries = 30;
    Observed o;
    const bool toProgram = s.kind != Kind::kSendToPartner;
    if (!toProgram) a.drive.write(name, data);
    const std::string command = s.kind == Kind::kPartnerToServer ? ", server"
                                : toProgram                      ? ", receive"
                                                                 : ", send " + name;
    partner::PartnerResult result;
    if (a.start(common + command) &&
        (!toProgram ||
         a.program.waitFor(
             s.kind == Kind::kPartnerToServer ? "Entering server mode" : "Receiving: In progress",
             10000))) {
        std::thread partnerThread([&] {
            if (toProgram)
                result = partner::partnerSend(line, {{name, data}}, config, kPartnerLimitMs);
            else
                result = partner::partnerReceive(line, config, kPartnerLimitMs);
            if (s.kind == Kind::kPartnerToServer) finishServer(line);
        });
        if (s.kind == Kind::kPartnerToServer) {
            partnerThread.join();
            endServer(a.program);
        } else {
            o.ended = e2e::waitAll({&a.program}, kRunLimitMs);
            partnerThread.join();
        }
    } else {
        o.ended = false;
        o.note = "the program did not start";
    }
    relay.stop();
    close(partnerSide);
    *faults = relay.dropped() + relay.damaged() + relay.duplicated() + relay.bursts();
    o.screens = screenEnd("program", a.program);
    o.claimed = result.completed || (s.kind != Kind::kPartnerToServer && completedIn(a.program));
    if (toProgram) {
        o.arrived = a.exists(name);
        o.received = a.read(name);
    } else if (result.files.size() == 1) {
        o.arrived = true;
        o.received = result.files[0].data;
    }
    if (!result.completed && o.note.empty()) o.note = result.error;
    o.unseenDamage = unseenDamage(relay, toProgram ? 0 : 1, s.check, s.eightBit);
    countAnswers(relay, toProgram ? 1 : 0, s.eightBit, &o);
    keep(relay, data, o, s);
    return o;
}

Result runOne(const Plan& s) {
    const auto start = std::chrono::steady_clock::now();
    const std::string name = s.text ? "DATA.TXT" : "DATA.BIN";
    const std::string data = contentOf(s);
    const std::string common = std::string(e2e::kFastLine) + (s.fast ? ", set speed 115200" : "") +
                               ", set block-check-type " + std::to_string(s.check) +
                               (s.eightBit ? ", set parity even" : "") +
                               (s.extended ? kExtendedSettings : "");
    Result r;
    r.plan = s;
    const bool programs =
        s.kind == Kind::kSend || s.kind == Kind::kServerUpload || s.kind == Kind::kServerGet;
    const Observed o = programs ? runPrograms(s, name, data, common, &r.faults)
                                : runWithPartner(s, name, data, common, &r.faults);
    r.note = o.note;
    r.screens = o.screens;
    r.resends = o.resends;
    r.naks = o.naks;
    r.strayXoffs = o.strayXoffs;
    if (!o.ended)
        r.outcome = Outcome::kHang;
    else if (!o.claimed)
        r.outcome = Outcome::kFailed;
    else if (o.arrived && o.received == data)
        r.outcome = Outcome::kIdentical;
    else
        r.outcome = Outcome::kCorrupted;
    if (r.outcome == Outcome::kCorrupted) {
        size_t at = 0;
        while (at < o.received.size() && at < data.size() && o.received[at] == data[at]) ++at;
        r.note = o.arrived ? std::to_string(o.received.size()) + " bytes, first difference at " +
                                 std::to_string(at)
                           : "no file";
        r.note += o.unseenDamage > 0
                      ? "; " + std::to_string(o.unseenDamage) +
                            " damaged packets passed the check, which could not see it"
                      : "; every packet that passed the check was sound";
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::string describe(const Result& r) {
    std::ostringstream os;
    os << "seed " << r.plan.seed << " (" << kindName(r.plan.kind) << ", " << r.plan.size
       << " bytes of " << (r.plan.text ? "text" : "binary")
       << (r.plan.eightBit ? ", 8-bit prefixing" : "") << ", " << r.faults << " faults"
       << (r.strayXoffs > 0 ? " (" + std::to_string(r.strayXoffs) + " made an XOFF)" : "") << ", "
       << static_cast<int>(r.seconds + 0.5) << " s" << (r.note.empty() ? "" : ": " + r.note) << ")";
    return os.str();
}

struct Options {
    int runs = 36;  // per fault rate and block check
    int jobs = 0;
    std::vector<double> rates = {0.0001, 0.0003, 0.0006};
    std::vector<int> checks = {1, 2, 3};
    int compareRuns = 100;  // per fault rate and speed, each with both exchanges
    std::vector<double> compareRates = {0.0001, 0.001};
    bool replay = false;
    Plan replayPlan{};
};

std::vector<double> parseRates(const char* text) {
    std::vector<double> rates;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) rates.push_back(std::atof(item.c_str()));
    return rates;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (a == "--jobs" && i + 1 < argc) {
            o.jobs = std::atoi(argv[++i]);
        } else if (a == "--rates" && i + 1 < argc) {
            o.rates = parseRates(argv[++i]);
        } else if (a == "--checks" && i + 1 < argc) {
            o.checks.clear();
            for (const char* c = argv[++i]; *c; ++c)
                if (*c >= '1' && *c <= '3') o.checks.push_back(*c - '0');
        } else if (a == "--compare-runs" && i + 1 < argc) {
            o.compareRuns = std::atoi(argv[++i]);
        } else if (a == "--compare-rates" && i + 1 < argc) {
            o.compareRates = parseRates(argv[++i]);
        } else if (a == "--keep" && i + 1 < argc) {
            keepDir = argv[++i];
        } else if (a == "--replay" && i + 3 < argc) {
            const double rate = std::atof(argv[i + 1]);
            const int check = std::atoi(argv[i + 2]);
            const unsigned seed = static_cast<unsigned>(std::strtoul(argv[i + 3], nullptr, 10));
            o.replay = true;
            o.replayPlan = planFor(rate, check, seed);
            i += 3;
        } else if (a == "--replay-compare" && i + 4 < argc) {
            const double rate = std::atof(argv[i + 1]);
            const unsigned seed = static_cast<unsigned>(std::strtoul(argv[i + 2], nullptr, 10));
            const std::string exchange = argv[i + 3], speed = argv[i + 4];
            if ((exchange != "plain" && exchange != "extended") ||
                (speed != "1200" && speed != "115200"))
                return false;
            o.replay = true;
            o.replayPlan = comparisonPlan(rate, seed, exchange == "extended", speed == "115200");
            i += 4;
        } else {
            return false;
        }
    }
    if (o.jobs <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        o.jobs = static_cast<int>(std::clamp(cores / 2, 1u, 8u));
    }
    return o.runs >= 0 && o.compareRuns >= 0 && (o.runs == 0 || !o.rates.empty()) &&
           !o.checks.empty();
}

// The first seed of the runs with fault rate number `rateIndex` and block check `check`.
unsigned firstSeed(size_t rateIndex, int check) {
    return static_cast<unsigned>(100000 * (rateIndex + 1) + 10000 * check);
}
// The first seed of the comparison's runs at fault rate number `rateIndex`; the two
// speeds take the same seeds, so the same files.
unsigned firstComparisonSeed(size_t rateIndex) {
    return static_cast<unsigned>(1000000 + 100000 * rateIndex);
}

// Runs every plan, `jobs` at a time, the largest files first so that the last to end
// are short ones.
std::vector<Result> runAll(const std::vector<Plan>& plans, int jobs) {
    std::vector<size_t> order(plans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return plans[x].size > plans[y].size; });
    std::vector<Result> results(plans.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progress;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t k = next++; k < order.size(); k = next++) {
                results[order[k]] = runOne(plans[order[k]]);
                const size_t n = ++done;
                if (n % 50 == 0 || n == plans.size()) {
                    std::lock_guard<std::mutex> lock(progress);
                    std::fprintf(stderr, "  %zu of %zu transfers\n", n, plans.size());
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    return results;
}

const char* const kLabel[] = {"", "corrupted", "failed", "hang"};

// What a group of transfers came to.
struct Tally {
    int transfers = 0;
    int counts[4] = {};
    long long faults = 0;
    long long resends = 0;
    long long naks = 0;
    std::vector<std::string> lines;  // the transfers that were not identical

    void add(const Result& r) {
        ++transfers;
        ++counts[static_cast<int>(r.outcome)];
        faults += r.faults;
        resends += r.resends;
        naks += r.naks;
        if (r.outcome != Outcome::kIdentical)
            lines.push_back(std::string("    ") + kLabel[static_cast<int>(r.outcome)] + ": " +
                            describe(r));
    }
    int completed() const { return counts[static_cast<int>(Outcome::kIdentical)]; }
    int hangs() const { return counts[static_cast<int>(Outcome::kHang)]; }
    int corrupted() const { return counts[static_cast<int>(Outcome::kCorrupted)]; }
    double perFault(long long n) const {
        return faults > 0 ? static_cast<double>(n) / static_cast<double>(faults) : 0.0;
    }
    double completedShare() const {
        return transfers > 0 ? 100.0 * completed() / transfers : 100.0;
    }
};

// The first part: a table per fault rate and block check. True when it went as promised.
bool reportMatrix(const Options& opt, const std::vector<Result>& results) {
    bool good = true;
    size_t index = 0;
    if (opt.runs == 0) return good;
    for (double rate : opt.rates) {
        for (int check : opt.checks) {
            Tally t;
            for (int i = 0; i < opt.runs; ++i) t.add(results[index++]);
            if (t.hangs() > 0 || (check > 1 && t.corrupted() > 0)) good = false;
            std::printf(
                "\nfault rate %g a character, block check %d (%lld faults on the line)\n"
                "  transfers  identical  corrupted but complete  failed  hangs\n"
                "  %9d  %9d  %22d  %6d  %5d\n",
                rate, check, t.faults, t.transfers, t.counts[0], t.counts[1], t.counts[2],
                t.counts[3]);
            for (const std::string& l : t.lines) std::printf("%s\n", l.c_str());
        }
    }
    return good;
}

// The comparison's plans: for each fault rate, speed and seed, the plain transfer and
// then the extended one.
std::vector<Plan> comparisonPlans(const Options& opt) {
    std::vector<Plan> plans;
    for (size_t ri = 0; ri < opt.compareRates.size(); ++ri)
        for (bool fast : {false, true})
            for (int i = 0; i < opt.compareRuns; ++i)
                for (bool extended : {false, true})
                    plans.push_back(comparisonPlan(opt.compareRates[ri],
                                                   firstComparisonSeed(ri) + i, extended, fast));
    return plans;
}

void printTallyRow(const char* exchange, const Tally& t) {
    std::printf("  %-9s %9d  %9d  %9d  %6d  %5d  %11.2f  %9.2f\n", exchange, t.transfers,
                t.completed(), t.corrupted(), t.counts[static_cast<int>(Outcome::kFailed)],
                t.hangs(), t.perFault(t.resends), t.perFault(t.naks));
}

// The second part: plain and extended side by side per fault rate and speed, then per
// fault rate. True when none hung or was corrupted and reported complete, and the
// extended exchange completed at least as many transfers as the plain one at each rate.
bool reportComparison(const Options& opt, const std::vector<Result>& results) {
    if (opt.compareRuns == 0) return true;
    std::printf(
        "\nThe plain exchange against the extended one (window 31, packets of 9024, "
        "attributes), both with block check 3, the same %d files each way at each rate and "
        "speed\n",
        opt.compareRuns);
    bool good = true;
    size_t index = 0;
    for (double rate : opt.compareRates) {
        Tally both[2];  // plain, extended; both speeds
        for (bool fast : {false, true}) {
            Tally t[2];
            for (int i = 0; i < opt.compareRuns; ++i)
                for (int e = 0; e < 2; ++e) {
                    t[e].add(results[index]);
                    both[e].add(results[index]);
                    ++index;
                }
            std::printf(
                "\nfault rate %g a character, speed %s (%lld + %lld faults on the line)\n"
                "  exchange  transfers  completed  corrupted  failed  hangs  resends/fault  "
                "NAKs/fault\n",
                rate, fast ? "115200" : "1200 (start-up)", t[0].faults, t[1].faults);
            printTallyRow("plain", t[0]);
            printTallyRow("extended", t[1]);
            for (int e = 0; e < 2; ++e)
                for (const std::string& l : t[e].lines)
                    std::printf("%s (%s)\n", l.c_str(), e ? "extended" : "plain");
        }
        const bool asOften = both[1].completed() >= both[0].completed();
        std::printf("fault rate %g: plain completed %.1f%%, extended %.1f%%%s\n", rate,
                    both[0].completedShare(), both[1].completedShare(),
                    asOften ? "" : ": EXTENDED COMPLETED FEWER");
        for (const Tally& t : both)
            if (t.hangs() > 0 || t.corrupted() > 0) good = false;
        if (!asOften) good = false;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--jobs N] [--rates R,R,...] [--checks 123] "
                     "[--compare-runs N] [--compare-rates R,R,...] [--replay RATE CHECK SEED "
                     "| --replay-compare RATE SEED plain|extended 1200|115200] [--keep DIR]\n",
                     argv[0]);
        return 2;
    }
    if (opt.replay) {
        const Result r = runOne(opt.replayPlan);
        const char* words[] = {"identical", "CORRUPTED BUT REPORTED COMPLETE", "failed", "HUNG"};
        std::printf("fault rate %g, block check %d%s%s, %s: %s (%d data packets again, %d NAKs)\n",
                    r.plan.rate, r.plan.check, r.plan.extended ? ", extended" : "",
                    r.plan.fast ? ", 115200" : "", describe(r).c_str(),
                    words[static_cast<int>(r.outcome)], r.resends, r.naks);
        std::printf("%s", r.screens.c_str());
        return r.outcome == Outcome::kHang || (r.outcome == Outcome::kCorrupted && r.plan.check > 1)
                   ? 1
                   : 0;
    }

    std::vector<Plan> plans;
    for (size_t ri = 0; ri < opt.rates.size(); ++ri)
        for (int check : opt.checks)
            for (int i = 0; i < opt.runs; ++i)
                plans.push_back(planFor(opt.rates[ri], check, firstSeed(ri, check) + i));
    const size_t matrixSize = plans.size();
    const std::vector<Plan> compared = comparisonPlans(opt);
    plans.insert(plans.end(), compared.begin(), compared.end());

    std::printf("Noisy-line soak: %zu transfers (%zu of them in the comparison), %d at a time\n",
                plans.size(), compared.size(), opt.jobs);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Result> results = runAll(plans, opt.jobs);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool matrixGood = reportMatrix(opt, results);
    const bool comparisonGood = reportComparison(
        opt, std::vector<Result>(results.begin() + static_cast<long>(matrixSize), results.end()));
    std::printf(
        "\n%zu transfers in %.0f s. Replay one: %s --replay RATE CHECK SEED, or %s "
        "--replay-compare RATE SEED plain|extended 1200|115200\n%s\n",
        plans.size(), elapsed, argv[0], argv[0],
        matrixGood && comparisonGood
            ? "No transfer with block check 2 or 3 was corrupted and reported complete; "
              "none hung; the extended exchange completed at least as often as the "
              "plain one at each rate."
            : "FAILED: a transfer with block check 2 or 3 was corrupted but reported "
              "complete, a transfer hung, or the extended exchange completed fewer "
              "transfers than the plain one.");
    return matrixGood && comparisonGood ? 0 : 1;
}
