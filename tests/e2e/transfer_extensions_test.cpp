// Two copies of the program with the extensions of the exchange turned on (windows,
// long packets, attribute packets, control characters sent as themselves): files of
// every size go both ways, directly and through the server, with each block check and
// over noisy lines, and arrive byte for byte or the transfer says it failed. With the
// extensions on one side only, the independent partner sees exactly the plain exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_e2e.h"

namespace {

using e2e::Side;

constexpr int kRunMs = 90000;
// At the start-up speed, 1200: on a pseudo-terminal the speed is bookkeeping, and the
// time-outs do not grow by the time a long packet would take at it.
const std::string kLine = e2e::kFastLine;
constexpr char kAll[] =
    ", set window 16, set receive packet-length 9024, set send packet-length 9024, set "
    "attributes on";

std::string tail(const std::string& s) {
    return visible(s.substr(s.size() > 600 ? s.size() - 600 : 0));
}

size_t firstDifference(const std::string& x, const std::string& y) {
    size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
    return at;
}

bool completed(const PtyProcess& p) {
    return p.output().find(e2e::stateWord("Completed")) != std::string::npos;
}
bool failed(const PtyProcess& p) {
    return p.output().find(e2e::stateWord("Failed")) != std::string::npos;
}

// The long packets among the packets of type `type` in a stream: LEN is tochar(0).
int longPackets(const std::string& stream, char type) {
    int n = 0;
    for (const std::string& p : e2e::packetsOfType(stream, type)) n += p.size() > 2 && p[1] == ' ';
    return n;
}

// Windows and long packets over a noisy line may take longer than the plain exchange.
class ExtendedPair : public e2e::RelayedPair {
  protected:
    ExtendedPair() { runMs = kRunMs; }
};

struct PairCase {
    const char* name;
    std::string data;
    const char* checkType;
    const char* extensions;  // SET commands of both sides
    bool longExpected;       // data packets go long
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class ExtendedPairFiles : public ExtendedPair, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ExtendedPairFiles, FileArrivesByteForByte) {
    const PairCase& c = GetParam();
    b.drive.write("DATA.BIN", c.data);
    const std::string common = kLine + ", set block-check-type " + c.checkType + c.extensions;
    run(common + ", receive", "Receiving: In progress", common + ", send data.bin");
    ASSERT_TRUE(a.exists("DATA.BIN"));
    EXPECT_TRUE(a.read("DATA.BIN") == c.data)
        << "received " << a.read("DATA.BIN").size() << " of " << c.data.size() << " bytes";
    EXPECT_TRUE(completed(a.program)) << tail(a.program.output());
    EXPECT_TRUE(completed(b.program)) << tail(b.program.output());
    EXPECT_NE(b.program.output().find("\r Percent transferred: 100%"), std::string::npos);
    const std::string toReceiver = relay->carriedFrom(1);
    EXPECT_EQ(longPackets(toReceiver, 'D') > 0, c.longExpected);
    // Acknowledgments and NAKs always fit the plain format.
    EXPECT_EQ(longPackets(relay->carriedFrom(0), 'Y'), 0);
}

std::string text(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "Line " + std::to_string(i) + " of the text\r\n";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Pair, ExtendedPairFiles,
    ::testing::Values(
        PairCase{"EmptyAll", "", "1", kAll, false}, PairCase{"OneByteAll", "x", "2", kAll, false},
        PairCase{"PlainSizedAll", e2e::randomBytes(60, 1), "3", kAll, false},
        // The data packets grow long once plain ones have gone through: the runs come
        // after enough data for that.
        PairCase{"RunsInLongPackets",
                 e2e::randomBytes(120000, 6) + std::string(8900, 'q') + "\x01" +
                     std::string(30000, 'r') + e2e::randomBytes(20000, 7),
                 "3", kAll, true},
        PairCase{"WindowType1", e2e::randomBytes(200000, 2), "1", ", set window 8", false},
        PairCase{"WindowType2Text", text(4000), "2", ", set window 31", false},
        PairCase{"WindowOfTwoType3", e2e::randomBytes(50000, 3), "3", ", set window 2", false},
        PairCase{"LongOnlyAsksForTheCrc", e2e::randomBytes(400000, 4), "1",
                 ", set receive packet-length 3000, set send packet-length 3000", true},
        PairCase{"AllBinaryMegabytes", e2e::randomBytes(3 << 20, 5), "3", kAll, true},
        PairCase{"AllText", text(30000), "1", kAll, true},
        // A 2-character check the user chose stays: the packets keep to the plain format.
        PairCase{"AllTextUnderTheTwoCharacterCheck", text(5000), "2", kAll, false},
        PairCase{"AttributesOnly", text(500), "1", ", set attributes on", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ExtendedPair, FilesOfAGroupKeepTheirTimesAndLengths) {
    const std::vector<std::string> names = {"ONE.BIN", "TWO.BIN", "THREE.BIN"};
    const std::vector<std::string> data = {e2e::randomBytes(100000, 7), text(900),
                                           e2e::randomBytes(9021 * 16, 8)};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = b.drive.write(names[i], data[i]);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(1600000000 + 3601 * i), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const std::string common = kLine + kAll;
    run(common + ", receive", "Receiving: In progress", common + ", send *.bin");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(a.read(names[i]) == data[i]) << names[i];
        struct stat st {};
        ASSERT_EQ(stat((a.drive.path() + "/" + names[i]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, static_cast<time_t>(1600000000 + 3601 * i)) << names[i];
    }
    EXPECT_TRUE(completed(a.program)) << tail(a.program.output());
    // One attribute packet per file, each acknowledged with empty data.
    EXPECT_EQ(e2e::packetsOfType(relay->carriedFrom(1), 'A').size(), names.size());
}

TEST_F(ExtendedPair, GroupsGoBothWaysThroughTheServer) {
    const std::vector<std::string> up = {"UP1.BIN", "UP2.BIN"};
    const std::vector<std::string> down = {"SERVED1.BIN", "SERVED2.TXT"};
    for (size_t i = 0; i < up.size(); ++i)
        b.drive.write(up[i], e2e::randomBytes(60000 * i + 1, 20 + i));
    a.drive.write(down[0], e2e::randomBytes(150000, 30));
    a.drive.write(down[1], text(3000));
    const std::string common = kLine + kAll;
    run(common + ", server", "Entering server mode",
        common + ", send up*.bin, get served*.*, finish");
    for (const std::string& f : up) EXPECT_TRUE(a.read(f) == b.read(f)) << f;
    for (const std::string& f : down) EXPECT_TRUE(b.exists(f) && a.read(f) == b.read(f)) << f;
    EXPECT_EQ(e2e::count(b.program.output(), e2e::stateWord("Completed")), 2)
        << tail(b.program.output());
    EXPECT_GT(longPackets(relay->carriedFrom(0), 'D'), 0) << "the served files went long";
    EXPECT_GT(longPackets(relay->carriedFrom(1), 'D'), 0) << "the sent files went long";
}

// SET CONTROL UNPREFIXED on the sending copy: every byte value arrives, the data
// packets carry control characters as themselves, and never one the line or the reader
// keeps (NUL, the start of a packet, the end of line, XON and XOFF under XON/XOFF, nor
// their 8-bit twins).
struct UnprefixedCase {
    const char* name;
    const char* settings;  // of both sides
    bool xonXoff;
};
void PrintTo(const UnprefixedCase& c, std::ostream* os) { *os << c.name; }

class UnprefixedPair : public ExtendedPair, public ::testing::WithParamInterface<UnprefixedCase> {};

TEST_P(UnprefixedPair, EveryByteValueArrives) {
    const UnprefixedCase& c = GetParam();
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int v = 0; v < 256; ++v) data.append(size_t(1 + (v + round) % 4), char(v));
    data += e2e::randomBytes(100000, 60);
    b.drive.write("ALL.BIN", data);
    const std::string common = kLine + c.settings;
    run(common + ", receive", "Receiving: In progress",
        common + ", set control unprefixed, send all.bin");
    EXPECT_TRUE(a.read("ALL.BIN") == data)
        << "differs from byte " << firstDifference(a.read("ALL.BIN"), data);
    EXPECT_TRUE(completed(a.program)) << tail(a.program.output());
    std::string carried;
    for (const std::string& p : e2e::packetsOfType(relay->carriedFrom(1), 'D')) carried += p;
    ASSERT_FALSE(carried.empty());
    for (const char raw : {'\x02', '\x1F', '\x7F', '\x82', '\xFF'})
        EXPECT_NE(carried.find(raw), std::string::npos) << "raw " << int(uint8_t(raw));
    std::string kept = {'\x80', '\x81', '\x8D'};
    kept += std::string(1, '\0');
    if (c.xonXoff) kept += "\x11\x13\x91\x93";
    for (const char k : kept)
        EXPECT_EQ(carried.find(k, 1), std::string::npos) << "kept " << int(uint8_t(k));
}

INSTANTIATE_TEST_SUITE_P(Pair, UnprefixedPair,
                         ::testing::Values(UnprefixedCase{"Plain", "", true},
                                           UnprefixedCase{"NoFlowControl",
                                                          ", set flow-control none", false},
                                           UnprefixedCase{"Extended", kAll, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A noisy line: every file the receiver reports complete is whole, and a transfer that
// gives up says "Failed" on the side that gave up.
struct NoiseCase {
    const char* name;
    double drop;
    double damage;
    double duplicate;
    unsigned seed;
    const char* extensions;
    bool mayFail = false;  // so noisy that giving up is expected now and then
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class ExtendedNoise : public ExtendedPair, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(ExtendedNoise, ReceivedFilesAreWholeOrTheTransferFailed) {
    const NoiseCase& c = GetParam();
    faults.drop = c.drop;
    faults.damage = c.damage;
    faults.duplicate = c.duplicate;
    faults.maxDelayMs = 2;
    faults.seed = c.seed;
    const std::vector<std::string> data = {e2e::randomBytes(120000, c.seed), text(2000),
                                           e2e::randomBytes(30000, c.seed + 1)};
    const std::vector<std::string> names = {"N1.BIN", "N2.TXT", "N3.BIN"};
    for (size_t i = 0; i < names.size(); ++i) b.drive.write(names[i], data[i]);
    // Noise that makes an XOFF holds the other side's output until the XON that never
    // comes: a short receive time-out bounds that hold.
    const std::string common =
        kLine + ", set receive timeout 2, set block-check-type 3" + c.extensions;
    run(common + ", receive", "Receiving: In progress", common + ", send n*.*", false);
    const bool whole = completed(a.program);
    EXPECT_TRUE(whole != failed(a.program)) << tail(a.program.output());
    if (!c.mayFail) {
        EXPECT_TRUE(whole) << "receiver: " << tail(a.program.output())
                           << "\nsender: " << tail(b.program.output());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (whole) {
            EXPECT_TRUE(a.read(names[i]) == data[i]) << names[i];
        } else if (a.exists(names[i])) {
            const std::string part = a.read(names[i]);
            EXPECT_TRUE(part.size() <= data[i].size() && data[i].compare(0, part.size(), part) == 0)
                << names[i] << " holds damaged data";
        }
    }
    EXPECT_TRUE(completed(b.program) || failed(b.program)) << tail(b.program.output());
    EXPECT_GT(relay->dropped() + relay->damaged() + relay->duplicated(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Noise, ExtendedNoise,
    ::testing::Values(NoiseCase{"WindowDrops", 0.0005, 0, 0, 41, ", set window 12"},
                      // Damage can make an XOFF, which holds the other side for a
                      // wait for an answer: under load that may still use up a
                      // packet's attempts.
                      NoiseCase{"WindowDamage", 0, 0.0005, 0, 42, ", set window 31", true},
                      NoiseCase{"WindowDuplicates", 0, 0, 0.0005, 43, ", set window 5"},
                      NoiseCase{"AllMixed", 0.00005, 0.00005, 0.00005, 44,
                                ", set window 16, set receive packet-length 1000, set send "
                                "packet-length 1000, set attributes on"},
                      NoiseCase{"AllLongMixed", 0.000005, 0.000005, 0.000005, 45, kAll},
                      // Four in ten packets of 9 KB damaged: giving up is allowed, a
                      // damaged file reported complete is not.
                      NoiseCase{"AllLongVeryNoisy", 0.00002, 0.00002, 0.00002, 46, kAll, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The program with extensions on, the independent partner without: what the program
// puts on the line is what it puts there with the extensions off, but for the fields
// after the ninth of its own send-init.
class OneSideOnly : public ::testing::Test {
  protected:
    // Runs the program against the partner and returns what the program wrote.
    std::string programTraffic(const std::string& settings, const std::string& commands,
                               const char* waitText,
                               const std::function<void(partner::PacketLine&)>& script) {
        Side a;
        partner::PacketLine line;
        const int partnerSide = open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(partnerSide, 0);
        partner::LineRelay relay(a.line.master(), partnerSide, partner::Faults{}, true);
        for (const auto& f : files) a.drive.write(f.name, f.data);
        EXPECT_TRUE(a.start(kLine + settings + ", " + commands));
        if (waitText) {
            EXPECT_TRUE(a.program.waitFor(waitText, 5000));
        }
        std::thread partnerThread([&] { script(line); });
        EXPECT_TRUE(e2e::waitAll({&a.program}, kRunMs));
        partnerThread.join();
        EXPECT_TRUE(completed(a.program)) << tail(a.program.output());
        relay.stop();
        close(partnerSide);
        if (commands == "receive") {
            for (const auto& f : files) EXPECT_TRUE(a.read(f.name) == f.data) << f.name;
        }
        return relay.sentFrom(0);
    }
    std::vector<partner::FileToSend> files = {{"ONE.BIN", e2e::randomBytes(30000, 50)},
                                              {"TWO.BIN", text(300)}};
};

TEST_F(OneSideOnly, AReceiverAnswersAPlainSendInitPlainly) {
    partner::PartnerConfig config;
    auto script = [&](partner::PacketLine& line) {
        const auto r = partner::partnerSend(line, files, config, 60000);
        EXPECT_TRUE(r.completed) << r.error;
    };
    const std::string plain = programTraffic("", "receive", "Receiving: In progress", script);
    const std::string extended = programTraffic(kAll, "receive", "Receiving: In progress", script);
    EXPECT_FALSE(plain.empty());
    EXPECT_TRUE(extended == plain) << "first difference at " << firstDifference(extended, plain);
}

TEST_F(OneSideOnly, ASenderFallsBackToThePlainExchange) {
    partner::PartnerConfig config;
    auto script = [&](partner::PacketLine& line) {
        const auto r = partner::partnerReceive(line, config, 60000);
        EXPECT_TRUE(r.completed) << r.error;
        ASSERT_EQ(r.files.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(r.files[i].data == files[i].data);
    };
    const std::string plain = programTraffic("", "send *.bin", nullptr, script);
    const std::string extended = programTraffic(kAll, "send *.bin", nullptr, script);
    // The send-init differs: four fields more, and the CRC asked for with long packets.
    const size_t end = plain.find('\r');
    ASSERT_NE(end, std::string::npos);
    const std::string plainInit = plain.substr(0, end),
                      extendedInit = extended.substr(0, extended.find('\r'));
    EXPECT_EQ(extendedInit.size(), plainInit.size() + 4);
    EXPECT_EQ(extendedInit.substr(4, 7), plainInit.substr(4, 7)) << "the first seven fields";
    EXPECT_EQ(extendedInit[11], '3') << "long packets ask for the CRC";
    EXPECT_TRUE(extended.substr(extendedInit.size()) == plain.substr(end))
        << "first difference at "
        << firstDifference(extended.substr(extendedInit.size()), plain.substr(end));
}

}  // namespace
