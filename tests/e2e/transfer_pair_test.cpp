// Two copies of the program on two pseudo-terminal pairs joined by a relay: files go
// both ways, directly and through the server, and arrive byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/transfer_e2e.h"
#include "support/packet_reference.h"

namespace {

using e2e::Side;

using TransferPair = e2e::RelayedPair;

// One file to send from b to a. The check type goes into the commands of both sides, but
// senderExtra goes into the sender's alone and starts with its own comma, so an empty string adds
// nothing. The last member has a default, so cases on a full eight-bit line leave it out.
struct PairCase {
    const char* name;
    std::string data;
    const char* checkType;    // SET BLOCK-CHECK-TYPE value on both sides
    const char* senderExtra;  // further SET commands of the sender
    bool sevenBitLine = false;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case could be shown as a dump of the object's bytes.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class TransferPairFiles : public TransferPair, public ::testing::WithParamInterface<PairCase> {};

TEST_P(TransferPairFiles, FileArrivesByteForByte) {
    const PairCase& c = GetParam();
    // Set before run, so that the line already has the fault when the first packet crosses it.
    faults.sevenBit = c.sevenBitLine;
    // The file has an upper-case name while the command asks for data.bin, so the sender must find
    // it whatever the case.
    b.drive.write("DATA.BIN", c.data);
    const std::string common =
        std::string(e2e::kFastLine) + ", set block-check-type " + c.checkType;
    // Side a receives and side b sends. Only b's commands get senderExtra, so in the parity case
    // the receiver is started without that setting.
    run(common + ", receive", "Receiving: In progress", common + c.senderExtra + ", send data.bin");
    // Existence is checked on its own because in the Empty case equal contents of zero bytes would
    // not show that a file was made.
    ASSERT_TRUE(a.exists("DATA.BIN"));
    // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a mismatch prints two sizes and not
    // megabytes of binary data.
    EXPECT_TRUE(a.read("DATA.BIN") == c.data)
        << "received " << a.read("DATA.BIN").size() << " of " << c.data.size() << " bytes";
    // Only the last 600 characters are shown on a failure. The size test keeps the unsigned
    // subtraction from wrapping: with 200 characters, 200 - 600 would be a huge offset and substr
    // would throw.
    EXPECT_NE(a.program.output().find(e2e::stateWord("Completed")), std::string::npos)
        << visible(a.program.output().substr(
               a.program.output().size() > 600 ? a.program.output().size() - 600 : 0));
    EXPECT_NE(b.program.output().find(e2e::stateWord("Completed")), std::string::npos)
        << visible(b.program.output().substr(
               b.program.output().size() > 600 ? b.program.output().size() - 600 : 0));
    // This holds for the Empty case too: a file of no bytes must still end at 100%.
    EXPECT_NE(b.program.output().find("\r Percent transferred: 100%"), std::string::npos);
}

// Gives 4290 bytes: 19 fixed characters in each of 200 lines, plus 490 digits. The line ends must
// arrive as they were sent, without conversion.
std::string textWithCrLf() {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "Line " + std::to_string(i) + " of the text\r\n";
    return s;
}

// The sizes 127, 128 and 129 lie just around a power of two, and 3 << 20 is 3145728 bytes. The
// case names become test names, so they must be unique and hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Pair, TransferPairFiles,
    ::testing::Values(PairCase{"Empty", "", "1", ""}, PairCase{"OneByte", "x", "1", ""},
                      PairCase{"Bytes127", e2e::randomBytes(127, 1), "1", ""},
                      PairCase{"Bytes128", e2e::randomBytes(128, 2), "2", ""},
                      PairCase{"Bytes129", e2e::randomBytes(129, 3), "3", ""},
                      PairCase{"TextWithCrLf", textWithCrLf(), "1", ""},
                      PairCase{"OneRepeatedByte", std::string(100000, '\x7e'), "2", ""},
                      PairCase{"BinaryMegabytesType1", e2e::randomBytes(3 << 20, 4), "1", ""},
                      PairCase{"BinaryType2", e2e::randomBytes(300000, 5), "2", ""},
                      PairCase{"BinaryType3", e2e::randomBytes(300000, 6), "3", ""},
                      PairCase{"EightBitPrefixOnASevenBitLine", e2e::randomBytes(200000, 7), "3",
                               ", set parity even", true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

struct ServerCase {
    const char* name;
    const char* checkType;
    const char* ending;  // the client's last command
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class TransferPairServer : public TransferPair, public ::testing::WithParamInterface<ServerCase> {};

// Here a is the server and b the client, so the UP files start on b and the SERVED files on a.
TEST_P(TransferPairServer, GroupsGoBothWaysThroughTheServer) {
    const ServerCase& c = GetParam();
    const std::vector<std::string> up = {"UP1.BIN", "UP2.BIN", "UP3.BIN"};
    const std::vector<std::string> down = {"SERVED1.TXT", "SERVED2.TXT"};
    // The sizes are 1, 5001 and 10001 bytes, each with a different second argument, so that files
    // swapped or cut short within the group are noticed.
    for (size_t i = 0; i < up.size(); ++i)
        b.drive.write(up[i], e2e::randomBytes(5000 * i + 1, 10 + i));
    for (size_t i = 0; i < down.size(); ++i)
        a.drive.write(down[i], "served file " + std::to_string(i) + "\r\n");
    // Does not match served*.txt, so its absence on b later shows that the server kept to the
    // pattern.
    a.drive.write("OTHER.TXT", "not asked for");
    const std::string common =
        std::string(e2e::kFastLine) + ", set block-check-type " + c.checkType;
    run(common + ", server", "Entering server mode",
        common + ", send up*.bin, get served*.txt, remote space, " + c.ending);
    // Every file went with the check both sides asked for, the served ones included:
    // each data packet on the line, either way, reads as sound with that check.
    relay->stop();
    // Turns the one-digit text into its number: '3' - '0' is 3. A check type of more than one
    // character would not work here.
    const int check = c.checkType[0] - '0';
    for (int side = 0; side < 2; ++side) {
        const std::vector<std::string> data = e2e::packetsOfType(relay->carriedFrom(side), 'D');
        // Without this an empty list would let the loop below pass with nothing checked.
        EXPECT_FALSE(data.empty()) << "no data packets from side " << side;
        for (const std::string& p : data)
            EXPECT_TRUE(referenceParse(p, check).valid) << "side " << side << ": " << visible(p);
    }
    for (const std::string& f : up) EXPECT_TRUE(a.read(f) == b.read(f)) << f;
    for (const std::string& f : down) EXPECT_TRUE(b.exists(f) && a.read(f) == b.read(f)) << f;
    EXPECT_FALSE(b.exists("OTHER.TXT"));
    // One for each group and not for each file: the three files sent give one and the two fetched
    // give the other.
    EXPECT_EQ(e2e::count(b.program.output(), e2e::stateWord("Completed")), 2)
        << visible(b.program.output());
    // The answer to remote space: the refusal must reach the client's screen, at the start of a
    // line.
    EXPECT_NE(b.program.output().find("\r\nDrovik-MS: Unknown generic command"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pair, TransferPairServer,
                         ::testing::Values(ServerCase{"FinishType1", "1", "finish"},
                                           ServerCase{"ByeType3", "3", "bye"},
                                           ServerCase{"LogoutType2", "2", "logout"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Long names both ways between two copies, directly and through the server: names
// with dashes, blanks, UTF-8 and paths go as they are, the header carrying the name
// part; one side asks by option, the other by the environment.
class TransferPairLongNames : public TransferPair {
  protected:
    // Runs before the test body, so both settings are in place before run is called.
    void SetUp() override {
        a.env.push_back("DROVIK_NAMES=long");
        b.options.push_back("--long-names");
    }
};

TEST_F(TransferPairLongNames, NamesGoAsTheyAreBothWays) {
    const std::string fw = e2e::randomBytes(20000, 31);
    const std::string text = "my file\r\n";
    const std::string inner = e2e::randomBytes(3000, 32);
    // The name and the contents mix two-byte and three-byte UTF-8 sequences. A hex escape goes on
    // for as long as hex digits follow, so take care when changing the character after one.
    const std::string served = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n";
    const std::string deep = e2e::randomBytes(5000, 33);
    b.drive.write("firmware-v2.bin", fw);
    b.drive.write("my file.txt", text);
    ASSERT_EQ(mkdir((b.drive.path() + "/Up Dir").c_str(), 0755), 0);
    b.drive.write("Up Dir/inner-File.bin", inner);
    a.drive.write("\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", served);
    ASSERT_EQ(mkdir((a.drive.path() + "/sub").c_str(), 0755), 0);
    a.drive.write("sub/deep name.dat", deep);
    a.drive.write("sub/other.dat", "not asked for");
    // Here *.bin matches one file, since inner-File.bin lies in a directory. The names sent are
    // quoted because of their blanks, while the new name after the path and the names after get
    // run unquoted to the next comma.
    run(std::string(e2e::kFastLine) + ", server", "Entering server mode",
        std::string(e2e::kFastLine) +
            ", send *.bin, send \"my file.txt\", send \"Up Dir/inner-File.bin\" Inner Renamed.bin"
            ", get \xc3\xa9t\xc3\xa9*.txt, get sub/deep name.dat, finish");
    EXPECT_TRUE(a.read("firmware-v2.bin") == fw);
    EXPECT_EQ(a.read("my file.txt"), text);
    // Arrives under the second name given to send, with neither its own name nor its directory.
    EXPECT_TRUE(a.read("Inner Renamed.bin") == inner);
    EXPECT_EQ(b.read("\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"), served);
    // Asked for as sub/deep name.dat, but stored under the last part of the path alone.
    EXPECT_TRUE(b.read("deep name.dat") == deep);
    EXPECT_FALSE(b.exists("other.dat"));
    // An upper-case twin would mean that the name had been folded on the way.
    EXPECT_FALSE(a.exists("FIRMWARE-V2.BIN"));
    // Three sends and two gets, each a transfer of one file.
    EXPECT_EQ(e2e::count(b.program.output(), e2e::stateWord("Completed")), 5)
        << visible(b.program.output());
}

}  // namespace
