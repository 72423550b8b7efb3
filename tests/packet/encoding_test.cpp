// Packet data encoding: exact encodings, decoding (including malformed fields), the
// budget, whole files through encode and decode, the in-place text operations and the
// parameter exchange.
#include "packet/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/fcb.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "support/program_state.h"
#include "support/temp_drives.h"

namespace {

// The record of the transfer the tests work on, made afresh for each test.
Transfer transfer;

using Bytes = std::string;  // byte strings; std::string keeps the tables short

// ---- in-memory file: the refill and flush routines -------------------------------

struct MemoryInput {
    // The whole file as one string. It may hold NULs, so its length comes from size(), never from
    // a terminator.
    Bytes data;
    // Bytes already handed to the encoder; data.size() - position is what is left.
    size_t position = 0;
    // The most one refill copies. It must not exceed the 128 bytes of the record buffer, because
    // the copy makes no check of its own. Smaller values move the record boundaries, which is
    // where the encoder's runs end.
    size_t recordSize = 128;
} input;

// The refill contract the encoder relies on: copy the next record to the start of the buffer, set
// pointer to 0 and free to the number of bytes waiting there, and return true; or change nothing
// and return false at the end. While encoding, free counts bytes still to be taken; while
// decoding, the same field counts room still to be filled.
bool refillFromMemory(Transfer&) {
    if (input.position >= input.data.size()) return false;
    // The last record is simply shorter: 300 bytes go out as 128, 128 and 44, and the call after
    // that returns false.
    const size_t n = std::min(input.recordSize, input.data.size() - input.position);
    std::memcpy(transfer.record.buffer, input.data.data() + input.position, n);
    input.position += n;
    transfer.record.pointer = 0;
    transfer.record.free = static_cast<int16_t>(n);
    return true;
}

// What the flush routine has received. The last, partly filled record never passes through a
// flush, so the helpers that decode append it from the record buffer themselves.
Bytes output;
// Successful flushes only; a refused one is not counted, which lets a test tell how many records
// really left the buffer.
int flushCount = 0;
int flushesAllowed = -1;  // -1: every flush succeeds

// The flush contract the decoder relies on: take the full record, then make the buffer ready for
// more.
bool flushToMemory(Transfer&) {
    // The refusal comes before anything is touched, so after a failed flush pointer and free still
    // describe a full buffer.
    if (flushesAllowed >= 0 && flushCount >= flushesAllowed) return false;
    ++flushCount;
    // The whole buffer is taken without looking at free, which is right because the decoder calls
    // a flush only when the record is full.
    output.append(reinterpret_cast<const char*>(transfer.record.buffer),
                  sizeof transfer.record.buffer);
    transfer.record.pointer = 0;
    // 127 and not 128: the decoder flushes when it already holds a character to store, and this
    // count has that character's place taken off. After the character is stored, pointer is 1 and
    // free is still 127.
    transfer.record.free = 127;
    return true;
}

// ---- settings --------------------------------------------------------------------

struct Prefixes {
    bool eightBit;
    bool repeat;
    // Taken by the budget as the number of characters the block check occupies, 1 to 3.
    uint8_t blockCheck = 1;
    uint8_t packetSize = 94;
};

// The budget the sender computes from the packet settings.
uint8_t budgetFor(const Prefixes& p) {
    // The budget is tested before an element is begun, so the last element may run past it and
    // room is kept for that. With size 94 and check 1 it is 88 with runs and 87 with 8-bit
    // prefixing as well. In the second case a five-character element such as "~%&#A" may start
    // after 86 characters and end at 91; with two more and the check that makes exactly 94.
    return static_cast<uint8_t>(p.packetSize - 3 - p.blockCheck - (p.eightBit ? 1 : 0) -
                                (p.repeat ? 2 : 0));
}

// Puts one combination of prefixes in force, as if an exchange had agreed it. Tests that need
// another budget must set maxDataLength after this call, which computes its own.
void usePrefixes(const Prefixes& p) {
    // 'Y' means willing but with no prefix chosen, so characters with bit 7 are encoded without an
    // 8-bit prefix.
    transfer.params.eightBitQuote = p.eightBit ? '&' : 'Y';
    transfer.params.blockCheck = p.blockCheck;
    transfer.params.sendPacketSize = p.packetSize;
    // The run state is reset on both sides of the assignment: before it, because a reset after a
    // half-sent pair puts the saved prefix back and would undo the new value; after it, so that
    // the run state starts from the prefix just set.
    resetRunState(transfer);
    transfer.record.repeatPrefix = p.repeat ? '~' : 0;
    resetRunState(transfer);
    transfer.maxDataLength = budgetFor(p);
}

// Every test starts with no 8-bit prefix, '~' for runs, a budget of 88, no input and flushes that
// succeed. Tests that walk through tables or rounds call SetUp again inside their loops, so that
// one case leaves nothing behind for the next.
class EncodingTest : public ::testing::Test {
  protected:
    // A member so that two tests can share it, with and without the byte shuffle, and so that it
    // can call the protected SetUp.
    void checkDecoderAtEverySplit();
    void SetUp() override {
        resetProgramState();
        transfer = Transfer{};
        usePrefixes({false, true});
        input = MemoryInput{};
        output.clear();
        flushCount = 0;
        flushesAllowed = -1;
    }
};

// Encodes `data` as a file (records of `recordSize`) and returns the packets' data fields.
std::vector<Bytes> encodeFile(const Bytes& data, size_t recordSize = 128) {
    input = MemoryInput{data, 0, recordSize};
    // With free at 0 the encoder has to refill before it takes its first character, so nothing
    // left in the buffer by an earlier file gets into this one.
    transfer.record.pointer = 0;
    transfer.record.free = 0;
    std::vector<Bytes> packets;
    for (;;) {
        // The result is the number of characters placed in record.encoded, or negative once no
        // data is left.
        const int e = encodeData(transfer, refillFromMemory);
        if (e < 0) break;
        // Copied at once, because the next call writes its field into the same array.
        packets.emplace_back(reinterpret_cast<const char*>(transfer.record.encoded),
                             static_cast<size_t>(e));
        // Each packet should take at least one byte of the data, so a sound encoder stays well
        // below this limit: 3 bytes allow 16 packets. It turns an encoder that stands still into a
        // failed test instead of an endless loop.
        if (packets.size() > 2 * data.size() + 10) {
            ADD_FAILURE() << "encoder does not advance";
            break;
        }
    }
    return packets;
}

// Drops the packet boundaries, for tests about the encoding itself; tests about the budget compare
// the vectors instead.
Bytes joined(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) all += p;
    return all;
}

// Decodes the packets into an in-memory file, the last partial record included.
Bytes decodeFile(const std::vector<Bytes>& packets) {
    output.clear();
    // Empties the record, so that characters left by an earlier file or by the encoder, which uses
    // the same buffer, are not taken for decoded ones.
    initRecordBuffer(transfer);
    for (const Bytes& p : packets) {
        if (!decodeData(transfer, static_cast<int>(p.size()),
                        reinterpret_cast<const uint8_t*>(p.data()), flushToMemory)) {
            ADD_FAILURE() << "flush failed";
            break;
        }
    }
    // Here free is the room left, so 128 - free characters are waiting. A 129-byte file has
    // flushed one record and leaves 1 here. A 128-byte file has flushed nothing and leaves the
    // full record, since the decoder flushes only when a further character arrives.
    output.append(reinterpret_cast<const char*>(transfer.record.buffer),
                  static_cast<size_t>(128 - transfer.record.free));
    return output;
}

Bytes decodeText(const Bytes& field) { return decodeFile({field}); }

Bytes repeated(size_t n, char c) { return Bytes(n, c); }

// Each packet followed in memory by characters that are not its own, which the decoder
// must never take for the NULs a field that ends early reads as.
Bytes decodeFileInOwnBuffers(const std::vector<Bytes>& packets) {
    std::vector<Bytes> padded;
    // If the decoder looked past a field that ends in '#', it would find 'Z' and give 0x1A, where
    // a missing character read as NUL gives '@'.
    for (const Bytes& p : packets) padded.push_back(p + repeated(32, 'Z'));
    output.clear();
    initRecordBuffer(transfer);
    for (size_t k = 0; k < packets.size(); ++k) {
        // The length is that of the packet and the address that of the padded copy, so the Z
        // characters lie just outside the field.
        if (!decodeData(transfer, static_cast<int>(packets[k].size()),
                        reinterpret_cast<const uint8_t*>(padded[k].data()), flushToMemory)) {
            ADD_FAILURE() << "flush failed";
            break;
        }
    }
    output.append(reinterpret_cast<const char*>(transfer.record.buffer),
                  static_cast<size_t>(128 - transfer.record.free));
    return output;
}

// Makes byte strings readable in failure messages: "A\r" becomes "A\x0D". Many comparisons go
// through it on both sides, so that a mismatch can be read.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    // Unsigned matters for the two digits: 0xC1 >> 4 is 12, while a negative char would index
    // before the table.
    for (unsigned char c : b) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            s += digits[c >> 4];
            s += digits[c & 15];
        }
    }
    return s;
}

// Kept as a character to append, because in a literal "\x1ACD" the letters C and D would be read
// as part of the hex escape.
constexpr char kCtrlZ = '\x1A';

// ---- exact encodings -------------------------------------------------------------

TEST_F(EncodingTest, EncodesEachKindOfCharacterExactly) {
    // One row gives the prefixes in force, the file and the exact characters expected for it.
    struct Case {
        const char* what;
        bool eightBit;
        bool repeat;
        Bytes plain;
        Bytes encoded;
    };
    // How the rows come about: a control character is sent as '#' and the character with bit 6
    // flipped, so CR (13) becomes 'M' (77) and DEL (127) becomes '?' (63). A run is sent as '~',
    // its length plus 32, then the character: 4 gives '$', 94 gives '~', the highest count. So 100
    // equal letters split into 94 and 6, "~~A~&A". The order inside one element is repeat prefix,
    // count, 8-bit prefix, control prefix, character.
    const Case cases[] = {
        {"start-up prefixes", false, true, "\x41\x0D\x7F\x23\x7E", "A#M#?###~"},
        {"8-bit letter", true, true, "\xC1", "&A"},
        {"8-bit control", true, true, "\x8D", "&#M"},
        {"8-bit control prefix", true, true, "\xA3", "&##"},
        {"8-bit prefix itself", true, true, "&", "#&"},
        {"high letter plain", false, true, "\xC1", "\xC1"},
        {"high control plain", false, true, "\x8D", "#\xCD"},
        {"ampersand without 8-bit", false, true, "&", "&"},
        {"NUL and US", false, true, Bytes("\x00\x1F", 2), "#@#_"},
        {"four equal", false, true, "AAAA", "~$A"},
        {"three equal", false, true, "AAA", "~#A"},
        {"two equal", false, true, "AA", "AA"},
        {"two prefixes", false, true, "~~", "#~#~"},
        {"three prefixes", false, true, "~~~", "~##~"},
        {"run of 94", false, true, repeated(94, 'A'), "~~A"},
        {"run of 95", false, true, repeated(95, 'A'), "~~AA"},
        {"run of 96", false, true, repeated(96, 'A'), "~~AAA"},
        {"run of 100", false, true, repeated(100, 'A'), "~~A~&A"},
        {"run needing every prefix", true, true, "\x81\x81\x81\x81\x81", "~%&#A"},
        {"no runs without prefix", false, false, "AAAA", "AAAA"},
        {"tilde plain without runs", false, false, "~~~", "~~~"},
        {"run then pair then single", false, true, "bbbbccd", "~$bccd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePrefixes({c.eightBit, c.repeat});
        // Replaces the budget of usePrefixes with one value for all rows. No expected encoding is
        // longer than nine characters, so packet cuts play no part here.
        transfer.maxDataLength = 88;
        EXPECT_EQ(hex(joined(encodeFile(c.plain))), hex(c.encoded));
    }
}

// The encoder finds a run by comparing with the next byte still in the record, and a refill
// overwrites that record. Equal bytes on both sides of a boundary are therefore two runs, each
// judged by its own length.
TEST_F(EncodingTest, RunsEndAtTheRecordBoundary) {
    // Records of four: "xyAA" then "AAAz"; the run is not carried into the next record.
    EXPECT_EQ(joined(encodeFile("xyAAAAAz", 4)), "xyAA~#Az");
    // A record that ends in a run of three.
    EXPECT_EQ(joined(encodeFile("xAAAAb", 4)), "x~#AAb");
}

TEST_F(EncodingTest, ControlZEndsTheFileOnlyWhenAsked) {
    // With the flag off, Control-Z is an ordinary control character: 0x1A with bit 6 flipped is
    // 'Z'.
    sessionFlags.eofCtrlZ = 0;
    const Bytes file = std::string("AB") + kCtrlZ + "CD";
    EXPECT_EQ(hex(joined(encodeFile(file))), "AB#ZCD");

    sessionFlags.eofCtrlZ = 1;
    // encodeData is called directly here, because the flags it leaves after this one call are what
    // is tested.
    input = MemoryInput{file, 0, 128};
    transfer.record.free = 0;
    ASSERT_EQ(encodeData(transfer, refillFromMemory), 2);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.record.encoded), 2), "AB");
    EXPECT_TRUE(transfer.record.endOfData);
    EXPECT_TRUE(transfer.record.needFirstRecord);
    // The "CD" still waiting in the record is given up by setting free to 0; otherwise the next
    // call would go on with it.
    EXPECT_EQ(transfer.record.free, 0);

    // A Control-Z first: nothing to send.
    transfer.record.endOfData = transfer.record.needFirstRecord = false;
    // The same file from its Control-Z on. Nothing has been encoded when the data ends, so the
    // result is -1 and not an empty packet, while the flag is still set.
    input = MemoryInput{file.substr(2), 0, 128};
    transfer.record.free = 0;
    EXPECT_EQ(encodeData(transfer, refillFromMemory), -1);
    EXPECT_TRUE(transfer.record.endOfData);
}

TEST_F(EncodingTest, EmptyDataEncodesToNothing) {
    input = MemoryInput{"", 0, 128};
    transfer.record.free = 0;
    EXPECT_EQ(encodeData(transfer, refillFromMemory), -1);
    // A refill that succeeds with an empty record also ends the data.
    EXPECT_EQ(encodeData(transfer,
                         [](Transfer&) {
                             // After a refill that returns true the encoder must look at free
                             // again. Trusting the return value alone, it would take a stale byte
                             // from the start of the buffer.
                             transfer.record.pointer = 0;
                             transfer.record.free = 0;
                             return true;
                         }),
              -1);
}

// ---- the budget ------------------------------------------------------------------

TEST_F(EncodingTest, BudgetLimitsCharactersTakenNotTheLastElement) {
    // Each row lists the packets separately, since the point is where one ends and the next
    // begins.
    struct Case {
        const char* what;
        bool eightBit;
        uint8_t budget;
        Bytes plain;
        std::vector<Bytes> packets;
    };
    // An element is begun while fewer characters than the budget are out, and is then finished.
    // With budget 5, "abcd" leaves 4, so "#M" is still begun and ends at 6, and the five
    // characters of "~#&#A" end at 9. With budget 3, "ab" leaves 2, so a run of 50 goes out whole
    // as "~Rz" ('R' is 50 + 32). A pair is two elements, so the second '~' of "xy~~b" waits for
    // the next packet.
    const Case cases[] = {
        {"plain text", false, 5, "abcdefgh", {"abcde", "fgh"}},
        {"last element overruns by one", false, 5, "abcd\r", {"abcd#M"}},
        {"last element overruns by four", true, 5, "abcd\x81\x81\x81", {"abcd~#&#A"}},
        {"run counts no budget", false, 3, "ab" + repeated(50, 'z') + "c", {"ab~Rz", "c"}},
        {"pair split over two packets", false, 3, "xy~~b", {"xy#~", "#~b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePrefixes({c.eightBit, true});
        // Must follow usePrefixes, which sets the budget from the packet size.
        transfer.maxDataLength = c.budget;
        const std::vector<Bytes> packets = encodeFile(c.plain);
        EXPECT_EQ(packets, c.packets);
        // Decoding the packets shows that a cut between the halves of a pair costs nothing: each
        // half is a complete element.
        EXPECT_EQ(decodeFile(packets), c.plain);
    }
}

TEST_F(EncodingTest, PacketsNeverExceedThePacketSize) {
    // Data that puts a four-prefix element at every position relative to the budget.
    Bytes data;
    for (int shift = 0; shift < 100; ++shift) {
        // From 0 to 6 plain characters ahead of the runs shift where the long elements fall
        // against the budget.
        data += repeated(static_cast<size_t>(shift % 7), 'q');
        // Four runs of three, each sent with five characters: for 0x81 that is "~#&#A". In 0xA6
        // and 0xFE the lower seven bits are themselves prefixes, so they need the '#' just as a
        // control character does.
        data += "\x81\x81\x81\x9F\x9F\x9F\xA6\xA6\xA6\xFE\xFE\xFE";
    }
    // 20 and 94 are the smallest and largest sizes the parameter exchange settles on. At 20 with
    // three check characters and both prefixes the budget is 11, little more than two of the
    // longest elements.
    for (uint8_t size : {20, 21, 33, 60, 94}) {
        for (uint8_t check : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "size " << int(size) << " check " << int(check));
            const Prefixes p{true, true, check, size};
            usePrefixes(p);
            for (const Bytes& packet : encodeFile(data)) {
                // The 2 stands for the characters that count toward the packet size besides the
                // data field and the check.
                EXPECT_LE(packet.size() + 2 + check, size);
            }
        }
    }
}

// ---- whole files -----------------------------------------------------------------

Bytes randomBytes(size_t n, uint32_t seed) {
    // The seed is given by the caller and the generator's sequence is fixed by the C++ standard,
    // so a failure comes back on the next run.
    std::mt19937 gen(seed);
    Bytes b(n, '\0');
    for (char& c : b) c = static_cast<char>(gen() & 0xFF);
    return b;
}

// Runs of random lengths (mostly short, some long) over an alphabet rich in the
// characters the encoder treats specially.
Bytes randomRuns(size_t n, uint32_t seed) {
    // Two letters, the three prefixes, control characters, and the same kinds again with bit 7
    // set.
    static const char alphabet[] = "AZ~#&\x1A\x0D\x7F\x81\xA3\xA6\xFE\xFF";
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        const char c = alphabet[gen() % (sizeof alphabet)];  // the trailing NUL included
        // One run in eight is 1 to 200 long, enough to pass both the 94 of one count and the 128
        // of one record; the others are 1 to 4 long, around the point where a run begins to be
        // compressed.
        const size_t length = (gen() % 8 == 0) ? 1 + gen() % 200 : 1 + gen() % 4;
        b.append(length, c);
    }
    // The last run may go past n, so the string is cut back to exactly the length asked for.
    b.resize(n);
    return b;
}

TEST_F(EncodingTest, FilesSurviveEncodeAndDecode) {
    // The name appears in the trace, since a failing file may be too long to print.
    struct File {
        std::string what;
        Bytes data;
    };
    // The sizes lie around one record of 128 bytes, where a partial, a full and a just-begun
    // record behave differently. In the file with a run over two records, 126 x and two A fill the
    // first record and eight A begin the second.
    std::vector<File> files = {
        {"empty", ""},
        {"1 byte", randomBytes(1, 1)},
        {"127 bytes", randomBytes(127, 2)},
        {"128 bytes", randomBytes(128, 3)},
        {"129 bytes", randomBytes(129, 4)},
        {"random runs", randomRuns(200000, 5)},
        {"one run over two records", repeated(126, 'x') + repeated(10, 'A') + "y"},
        {"runs filling records", repeated(256, 'Z') + repeated(128, '~')},
    };
    Bytes every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    files.push_back({"every byte value", every});
    // 2 and 3 lie on both sides of the length that is compressed, 94 and 95 on both sides of the
    // highest count; 189 is two full counts and one more, and 300 covers more than two records.
    for (size_t n : {2, 3, 94, 95, 100, 189, 300}) {
        for (char c : {'A', '~', '#', '&', '\x81', '\x1A', '\xFF'}) {
            // The angle brackets give each run a neighbour on both sides, so a count that is off
            // by one moves or loses a visible character.
            files.push_back({"run of " + std::to_string(n) + " " + hex(Bytes(1, c)),
                             "<" + repeated(n, c) + ">"});
        }
    }

    // The last two rows use small packets with longer checks: their budgets are 20 - 3 - 3 - 1 - 2
    // = 11 and 35 - 3 - 2 = 30.
    const Prefixes settings[] = {
        {false, false}, {false, true},       {true, false},
        {true, true},   {true, true, 3, 20}, {false, false, 2, 35},
    };
    for (const Prefixes& p : settings) {
        for (const File& f : files) {
            SCOPED_TRACE(testing::Message() << f.what << ", 8-bit " << p.eightBit << ", repeat "
                                            << p.repeat << ", size " << int(p.packetSize));
            usePrefixes(p);
            const std::vector<Bytes> packets = encodeFile(f.data);
            for (const Bytes& packet : packets) {
                ASSERT_LE(packet.size() + 2 + p.blockCheck, p.packetSize);
                for (unsigned char c : packet) {
                    // Bit 7 is left out of the printable test, because without 8-bit prefixing it
                    // travels on the character itself: 0x8D is sent as '#' and 0xCD.
                    const unsigned char low = c & 0x7F;
                    ASSERT_TRUE(low >= 32 && low < 127) << "unprintable " << int(c);
                    // With 8-bit prefixing, bit 7 has been turned into a prefix, so no character
                    // of the field may still carry it.
                    ASSERT_TRUE(!p.eightBit || c < 0x80) << "high bit with 8-bit prefixing";
                }
            }
            const Bytes back = decodeFile(packets);
            // The size is compared first because it gives a readable message; the contents are
            // compared as a plain truth value, so that a long file is not printed.
            ASSERT_EQ(back.size(), f.data.size());
            ASSERT_TRUE(back == f.data);
        }
    }
}

TEST_F(EncodingTest, LargeFilesSurviveEncodeAndDecode) {
    // 4 MiB and 77 bytes, so the last record holds 77 bytes and the tail is handled as well as the
    // full records.
    const Bytes data = randomBytes(3 * 1024 * 1024 + 77, 6) + randomRuns(1024 * 1024, 7);
    for (const Prefixes& p : {Prefixes{false, false}, Prefixes{true, true}}) {
        SCOPED_TRACE(testing::Message() << "8-bit " << p.eightBit << ", repeat " << p.repeat);
        usePrefixes(p);
        const Bytes back = decodeFile(encodeFile(data));
        ASSERT_EQ(back.size(), data.size());
        ASSERT_TRUE(back == data);
    }
}

// Sends a file of the drive through nextDataPacket and receives it as another file
// through decodeData and writeRecord, the last record trimmed to its exact size.
Bytes sendAndReceive(const TempDrives& drives, const Bytes& data) {
    drives.writeFile("IN.DAT", data);
    // The control block serves the input file first and the output file later, so it is cleared
    // before each use and no field of the previous file stays in it.
    transfer.file.fcb = Fcb{};
    fcbParseName("IN.DAT", transfer.file.fcb);
    if (!openInputFile(transfer)) {
        ADD_FAILURE() << "input file does not open";
        return {};
    }
    std::vector<Bytes> packets;
    // The packets are all collected before the output file is created, because both directions use
    // the same control block and the same record buffer.
    for (int e; (e = nextDataPacket(transfer)) >= 0;) {
        packets.emplace_back(reinterpret_cast<const char*>(transfer.record.encoded),
                             static_cast<size_t>(e));
    }
    // The end must hold: asking again after the last packet still gives -1 and does not begin the
    // file anew.
    EXPECT_EQ(nextDataPacket(transfer), -1);
    fcbClose(transfer.file.fcb);

    // createOutputFile is given the name as NUL-terminated text in the packet's data.
    std::strcpy(reinterpret_cast<char*>(transfer.packet.data), "OUT.DAT");
    transfer.file.fcb = Fcb{};
    if (!createOutputFile(transfer)) {
        ADD_FAILURE() << "output file cannot be created";
        return {};
    }
    // The buffer still holds the last record of the input file; decoding has to start with an
    // empty one.
    initRecordBuffer(transfer);
    for (const Bytes& p : packets) {
        EXPECT_TRUE(decodeData(transfer, static_cast<int>(p.size()),
                               reinterpret_cast<const uint8_t*>(p.data()), writeRecord));
    }
    // Read before the last record is written, because writeRecord serves as the flush routine and
    // makes the record ready for more, which changes free.
    const int freeRoom = transfer.record.free;
    // A whole record is written even when only part of it, or none, is filled. For 129 bytes there
    // are then two records, 256 bytes, and trimming the 127 that were free leaves 129. For an
    // empty file all 128 are trimmed.
    EXPECT_TRUE(writeRecord(transfer));
    // Trimmed while the file is still open, so the close comes after the size has been corrected.
    trimFileSize(transfer.file.fcb, freeRoom);
    EXPECT_TRUE(closeOutputFile(transfer));
    return drives.readFile("OUT.DAT");
}

TEST_F(EncodingTest, FilesOnDiskSurviveSendAndReceive) {
    TempDrives drives;
    sessionFlags.fileWarning = 0;  // each received file replaces the last
    std::string screen;
    // What the transfer prints goes into the local string. The capture is ended at the end of the
    // test, because the string does not outlive it.
    consoleCaptureForTest(&screen);
    const Bytes sizes[] = {
        "",
        randomBytes(1, 11),
        randomBytes(127, 12),
        randomBytes(128, 13),
        randomBytes(129, 14),
        randomBytes(2 * 1024 * 1024 + 5, 15) + randomRuns(300000, 16),
    };
    // Without prefixes and with both: the two ends of what an exchange can agree on.
    for (const Prefixes& p : {Prefixes{false, false}, Prefixes{true, true}}) {
        for (const Bytes& data : sizes) {
            SCOPED_TRACE(testing::Message() << data.size() << " bytes, 8-bit " << p.eightBit);
            usePrefixes(p);
            const Bytes back = sendAndReceive(drives, data);
            ASSERT_EQ(back.size(), data.size());
            ASSERT_TRUE(back == data);
        }
    }
    // With Control-Z ending the data, the file is sent up to it.
    sessionFlags.eofCtrlZ = 1;
    // "CD" is in the input file but is never sent, so it is the received file that is shorter
    // here.
    EXPECT_EQ(sendAndReceive(drives, Bytes("AB") + kCtrlZ + "CD"), "AB");
    consoleCaptureForTest(nullptr);
}

// ---- decoding --------------------------------------------------------------------

TEST_F(EncodingTest, DecodesFieldsExactly) {
    // Each row is one packet's data field and the bytes it must give. Both are compared through
    // hex, so NULs and high bytes show in a message.
    struct Case {
        const char* what;
        bool eightBit;
        bool repeat;
        Bytes field;
        Bytes plain;
    };
    // In the malformed rows a missing character counts as NUL. "A#" ends in NUL with bit 6
    // flipped, which is '@'; "~%" is five NULs; a lone '&' is NUL with bit 7 set, 0x80. Counts of
    // 0, 1 or below store the character once: '\x05' is 5 - 32 = -27 and still gives one 'A'.
    const Case cases[] = {
        {"run of four", false, true, "~$A", "AAAA"},
        {"control", false, true, "#M", "\r"},
        {"8-bit control", true, true, "&#M", "\x8D"},
        {"8-bit letter", true, true, "&A", "\xC1"},
        {"prefix itself", false, true, "##", "#"},
        {"repeat prefix escaped", false, true, "#~", "~"},
        {"8-bit prefix escaped", true, true, "#&", "&"},
        {"high bit behind the control prefix", false, true, "#\xCD", "\x8D"},
        {"high character plain", false, true, "\xC1", "\xC1"},
        {"run of 100", false, true, "~~A~&A", repeated(100, 'A')},
        {"run of escaped prefix", false, true, "~##~", "~~~"},
        {"run of an 8-bit control", true, true, "~%&#A", repeated(5, '\x81')},
        {"tilde plain without runs", false, false, "~$A", "~$A"},
        {"ampersand plain without 8-bit", false, true, "&A", "&A"},
        // Malformed fields: missing characters read as NUL, short counts store once.
        {"control prefix at the end", false, true, "A#", "A@"},
        {"repeat prefix at the end", false, true, "A~", Bytes("A\0", 2)},
        {"field ends after the count", false, true, "~%", Bytes(5, '\0')},
        {"8-bit prefix at the end", true, true, "&", "\x80"},
        {"count of zero", false, true, "~ A", "A"},
        {"count of one", false, true, "~!A", "A"},
        {"negative count", false, true, Bytes{'~', '\x05', 'A'}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePrefixes({c.eightBit, c.repeat});
        EXPECT_EQ(hex(decodeText(c.field)), hex(c.plain));
    }
}

// The decoder's rules one character at a time, as an independent reading of them:
// the field of one packet decoded, prefixes not in force (0) standing for themselves.
Bytes referenceDecode(const Bytes& field, uint8_t quote, uint8_t eightBitQuote, uint8_t repeat) {
    // Written for plainness and not for speed: one character at a time with no blocks, so it can
    // serve as the measure for decodeData.
    Bytes out;
    size_t i = 0;
    // Past the end it gives 0 and leaves i where it is, so an element cut short is still completed
    // and the outer loop then stops.
    auto next = [&]() -> uint8_t {
        return i < field.size() ? static_cast<uint8_t>(field[i++]) : uint8_t{0};
    };
    while (i < field.size()) {
        uint8_t c = next();
        int n = 1;
        // The order of the three tests is part of the format: repeat prefix and count first, then
        // the 8-bit prefix, then the control prefix. It decides what a field means if two prefixes
        // are the same character.
        if (repeat != 0 && c == repeat) {
            // The count character may be any byte, so n ranges from 0 - 32 = -32 to 255 - 32 =
            // 223.
            n = next() - 32;
            c = next();
        }
        uint8_t high = 0;
        if (eightBitQuote != 0 && c == eightBitQuote) {
            high = 0x80;
            c = next();
        }
        if (c == quote) {
            const uint8_t y = next();
            // Bit 7 may also sit on the character behind the control prefix, as it does when no
            // 8-bit prefix is agreed: '#' and 0xCD give 0x8D.
            if (y & 0x80) high = 0x80;
            const uint8_t x = y & 0x7F;
            // A prefix in force behind the control prefix stands for itself; anything else has bit
            // 6 flipped, so "#M" is CR. A prefix that is not in force is not excepted and is
            // flipped like the rest.
            const bool prefix = x == quote || (eightBitQuote != 0 && x == eightBitQuote) ||
                                (repeat != 0 && x == repeat);
            c = prefix ? x : static_cast<uint8_t>(x ^ 64);
        }
        // The lower bound of 1 comes before the cast to size_t; a negative count would otherwise
        // turn into an enormous length.
        out.append(static_cast<size_t>(std::max(n, 1)), static_cast<char>(c | high));
    }
    return out;
}

TEST_F(EncodingTest, DecoderGivesWhatTheCharacterRulesGiveForAnyField) {
    // Fields thick with prefixes, plain runs of every length between them, malformed
    // ends; decoded in packets of several sizes, with a flush that fails or not.
    std::mt19937 rng(5);
    // The three prefixes stand in it twice, which makes them more frequent. The literal's closing
    // NUL is left out when choosing, by the - 1 below.
    const char alphabet[] = "#&~AB \x01\xC1#M~%&";
    for (const Prefixes& prefixes : {Prefixes{false, false}, Prefixes{true, false},
                                     Prefixes{false, true}, Prefixes{true, true}}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(testing::Message() << "8-bit " << prefixes.eightBit << " repeat "
                                            << prefixes.repeat << " round " << round);
            SetUp();
            usePrefixes(prefixes);
            std::vector<Bytes> packets;
            Bytes expected;
            for (int p = 0; p < 6; ++p) {
                Bytes field;
                const size_t size = rng() % 400;
                while (field.size() < size) {
                    if (rng() % 3 == 0) {
                        field += alphabet[rng() % (sizeof alphabet - 1)];
                    } else {
                        // Plain stretches of 0 to 149 equal letters, some longer than a record,
                        // lie between the special characters.
                        field.append(rng() % 150, static_cast<char>('a' + rng() % 26));
                    }
                }
                packets.push_back(field);
                // The rules are applied to each field by itself, because an element that a
                // packet's end cuts short is not continued in the next packet.
                expected += referenceDecode(field, '#', prefixes.eightBit ? '&' : 0,
                                            prefixes.repeat ? '~' : 0);
            }
            // Even rounds never refuse a flush; odd rounds allow 0 to 7 of them, so that decoding
            // stops at different records.
            flushesAllowed = round % 2 == 0 ? -1 : static_cast<int>(rng() % 8);
            output.clear();
            initRecordBuffer(transfer);
            bool ok = true;
            for (const Bytes& p : packets) {
                ok = decodeData(transfer, static_cast<int>(p.size()),
                                reinterpret_cast<const uint8_t*>(p.data()), flushToMemory);
                // After a refused flush the buffer is full and nothing more can be stored, so the
                // remaining packets are not offered.
                if (!ok) break;
            }
            output.append(reinterpret_cast<const char*>(transfer.record.buffer),
                          static_cast<size_t>(128 - transfer.record.free));
            // With k flushes allowed the decoder can take k records and then fill the buffer once
            // more: for k = 2 that is 3 * 128 = 384 characters. Without a limit the room is set
            // one above the expected length, so success is expected whatever the length.
            const size_t room = flushesAllowed < 0
                                    ? expected.size() + 1
                                    : (static_cast<size_t>(flushesAllowed) + 1) * 128;
            // Exactly filling the room still succeeds, because a flush is asked for only when one
            // more character is to be stored.
            EXPECT_EQ(ok, expected.size() <= room);
            // After a failure the output must be the correct beginning of the data, up to the last
            // place in the buffer.
            EXPECT_EQ(hex(output), hex(expected.substr(0, std::min(room, expected.size()))));
        }
    }
}

// A field of every kind of element at once: characters of the whole range (raw control
// characters among them, as a partner that sends them unprefixed does), each prefix
// before any character, counts of every value, plain stretches of every length up to
// several blocks, and prefixes at the very end.
Bytes adversarialField(std::mt19937& rng, size_t size) {
    // The closing NUL is not wanted here, hence the % 3 where it is used. '&' and '~' are put in
    // even when they are not in force, and must then decode as plain characters.
    const char prefixes[] = "#&~";
    Bytes field;
    while (field.size() < size) {
        switch (rng() % 6) {
            case 0:
                field += static_cast<char>(rng() % 256);
                break;
            case 1:
                field += prefixes[rng() % 3];
                field += static_cast<char>(rng() % 256);
                break;
            case 2:
                // A complete run element: repeat prefix, any byte at all as the count, a second
                // prefix, and any byte after it.
                field += '~';
                field += static_cast<char>(rng() % 256);
                field += prefixes[rng() % 3];
                field += static_cast<char>(rng() % 256);
                break;
            default:
                // Half of the choices come here and add 0 to 49 characters, letters mixed with
                // bytes of 0x80 and above. None of these is a prefix.
                for (size_t n = rng() % 50; n > 0; --n)
                    field += static_cast<char>(rng() % 2 ? 'a' + rng() % 26 : 0x80 + rng() % 128);
        }
    }
    // About half of the fields end in a bare prefix, whose missing characters must read as NUL.
    if (rng() % 2) field += prefixes[rng() % 3];
    return field;
}

TEST_F(EncodingTest, DecoderGivesWhatTheCharacterRulesGiveAtEverySplit) {
    checkDecoderAtEverySplit();
}

// The decoder's blocks without the byte shuffle, which a CPU may lack, give the same.
TEST_F(EncodingTest, DecoderWithoutShufflesGivesTheSameAtEverySplit) {
    // A switch for the whole program, not for one transfer. It is turned back after the check, so
    // that later tests decode in the normal way.
    decodeWithoutShufflesForTest(true);
    checkDecoderAtEverySplit();
    decodeWithoutShufflesForTest(false);
}

// Each field is decoded in two packets cut at every place, so that the blocks the
// decoder copies, the elements between them and the records it fills meet at every
// offset; the pieces must give what the rules give each of them.
void EncodingTest::checkDecoderAtEverySplit() {
    // The seed is fixed here, so the run with the byte shuffle and the one without decode the same
    // fields.
    std::mt19937 rng(21);
    for (const Prefixes& prefixes : {Prefixes{false, false}, Prefixes{true, false},
                                     Prefixes{false, true}, Prefixes{true, true}}) {
        for (int round = 0; round < 3; ++round) {
            SetUp();
            usePrefixes(prefixes);
            const uint8_t eightBitQuote = prefixes.eightBit ? '&' : 0;
            const uint8_t repeat = prefixes.repeat ? '~' : 0;
            // From 300 characters up, so even the shortest field has many elements for the cuts to
            // fall into.
            const Bytes field = adversarialField(rng, 300 + rng() % 300);
            // Both ends are included, so an empty first packet and an empty second packet are
            // decoded too.
            for (size_t cut = 0; cut <= field.size(); ++cut) {
                SCOPED_TRACE(testing::Message()
                             << "8-bit " << prefixes.eightBit << " repeat " << prefixes.repeat
                             << " round " << round << " cut " << cut);
                const Bytes first = field.substr(0, cut), second = field.substr(cut);
                // The pieces are decoded apart and then joined. If the cut falls inside "#M", the
                // first piece ends in '@' and the second begins with 'M'; they do not make a CR.
                const Bytes expected = referenceDecode(first, '#', eightBitQuote, repeat) +
                                       referenceDecode(second, '#', eightBitQuote, repeat);
                ASSERT_EQ(hex(decodeFileInOwnBuffers({first, second})), hex(expected));
                // The count runs across both packets and across flushes, and must begin at zero
                // with initRecordBuffer, since the loop does no other reset between cuts.
                ASSERT_EQ(transfer.record.decodedBytes, expected.size());
            }
        }
        // Fields longer than a long packet: the decoder's stage fills many times over,
        // and counts of every value (those with bit 7 set the largest) meet its end.
        SetUp();
        usePrefixes(prefixes);
        Bytes field = adversarialField(rng, 12000);
        // 256 elements, one for each count byte. The byte 0xFF asks for 223 characters, more than
        // one record holds; bytes up to 0x21 give a single one.
        for (int c = 0; c < 256; ++c) field += "~" + Bytes(1, static_cast<char>(c)) + "#A";
        field += adversarialField(rng, 3000);
        const uint8_t eightBitQuote = prefixes.eightBit ? '&' : 0;
        const uint8_t repeat = prefixes.repeat ? '~' : 0;
        // 499 shares no factor with 128, so each step puts the cut at another place within a
        // record.
        for (size_t cut = 0; cut <= field.size(); cut += 499) {
            SCOPED_TRACE(testing::Message() << "long field, cut " << cut);
            const Bytes first = field.substr(0, cut), second = field.substr(cut);
            ASSERT_EQ(hex(decodeFileInOwnBuffers({first, second})),
                      hex(referenceDecode(first, '#', eightBitQuote, repeat) +
                          referenceDecode(second, '#', eightBitQuote, repeat)));
        }
    }
    // No exchange agrees prefixes that coincide, but the rules still say what such a
    // field means: the repeat prefix is read first, then the 8-bit one.
    for (const uint8_t quote : {'~', '&'}) {
        SetUp();
        usePrefixes({true, true});
        // Only the prefix expected from the partner is changed. '#' in the field is then an
        // ordinary character, and '~' or '&' has two meanings between which the order of the tests
        // decides.
        transfer.params.recvQuote = quote;
        const Bytes field = adversarialField(rng, 3000);
        EXPECT_EQ(hex(decodeFileInOwnBuffers({field})),
                  hex(referenceDecode(field, quote, '&', '~')))
            << "control prefix " << quote;
    }
}

// Flushing as soon as the record is full would leave the caller with an empty last record to
// write. So a full record stays in the buffer until another character needs the place.
TEST_F(EncodingTest, DecoderFlushesOnlyForAPendingCharacter) {
    initRecordBuffer(transfer);
    const Bytes full = "~~A~BA";  // 94 + 34 = 128 characters
    ASSERT_TRUE(decodeData(transfer, static_cast<int>(full.size()),
                           reinterpret_cast<const uint8_t*>(full.data()), flushToMemory));
    EXPECT_EQ(flushCount, 0);
    EXPECT_EQ(transfer.record.free, 0);
    // Full and still held: pointer is just past the last byte and free is 0. A caller at the end
    // of the file must write this record itself.
    EXPECT_EQ(transfer.record.pointer, 128);

    // A single further character is enough to send the held record out and to start the new one.
    ASSERT_TRUE(decodeData(transfer, 1, reinterpret_cast<const uint8_t*>("C"), flushToMemory));
    EXPECT_EQ(flushCount, 1);
    EXPECT_EQ(output, repeated(128, 'A'));
    EXPECT_EQ(transfer.record.buffer[0], 'C');
    EXPECT_EQ(transfer.record.pointer, 1);
    // The flush has set free to 127 with this character already counted, so storing it does not
    // lower the value again.
    EXPECT_EQ(transfer.record.free, 127);
}

// The first flush happens after 128 characters; the second would be needed after 256 and is
// refused. decodeData then returns false with the buffer full, having written nothing beyond its
// end.
TEST_F(EncodingTest, FlushFailureEndsDecodingWithinTheBuffer) {
    initRecordBuffer(transfer);
    flushesAllowed = 1;
    const Bytes field = "~~A~~A~~A";  // 282 characters: the second flush fails
    EXPECT_FALSE(decodeData(transfer, static_cast<int>(field.size()),
                            reinterpret_cast<const uint8_t*>(field.data()), flushToMemory));
    EXPECT_EQ(flushCount, 1);
    EXPECT_EQ(transfer.record.pointer, 128);
    EXPECT_EQ(transfer.record.free, 0);
}

// ---- run state across files and the in-place operations ---------------------------

TEST_F(EncodingTest, NewFileEndsAPairLeftUnfinished) {
    // With budget 3, "xy" leaves room to begin one more element, so the first '~' of the pair goes
    // out as "#~" and the second is left for the next packet.
    transfer.maxDataLength = 3;
    input = MemoryInput{"xy~~b", 0, 128};
    transfer.record.free = 0;
    ASSERT_EQ(encodeData(transfer, refillFromMemory), 4);  // "xy#~": the pair is half sent
    // While a pair is being sent, the run prefix in the record is switched off and kept aside.
    // This function looks through that, so an offer built at such a moment still names '~'.
    EXPECT_EQ(repeatPrefixInForce(transfer), '~');
    buildSendInitData(transfer);
    EXPECT_EQ(transfer.packet.data[8], '~');

    // The file is abandoned here; the next file must still escape and compress '~'.
    resetRunState(transfer);
    EXPECT_EQ(transfer.record.repeatPrefix, '~');
    transfer.maxDataLength = 88;
    // Four '~' are one run: the prefix, '$' for 4, and the character itself, which has to be
    // escaped because it equals the prefix.
    EXPECT_EQ(joined(encodeFile("~~~~")), "~$#~");
}

// The text is encoded from packet.data back into packet.data, and the result's length is put in
// dataLength. What does not fit the budget is dropped, since no later packet carries it on.
TEST_F(EncodingTest, TextEncodingInPlace) {
    struct Case {
        const char* what;
        bool repeat;
        uint8_t budget;
        Bytes text;
        Bytes encoded;
    };
    const Case cases[] = {
        {"name with prefix and control", true, 88, "a#b\r", "a##b#M"},
        {"run in a text", true, 88, "xxxxy", "~$xy"},
        {"no runs without prefix", false, 88, "xxxx~", "xxxx~"},
        {"text cut at the budget", true, 4, "abcdefg", "abcd"},
        {"Control-Z is text", true, 88, "a\x1A", "a#Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePrefixes({false, c.repeat});
        // On for all rows, to show that texts take no notice of it: Control-Z is encoded as "#Z"
        // and endOfData stays false.
        sessionFlags.eofCtrlZ = 1;
        transfer.maxDataLength = c.budget;
        std::memcpy(transfer.packet.data, c.text.data(), c.text.size());
        // The length is given as an argument and the text has no closing NUL, so bytes left from
        // the previous row must not get in.
        encodeTextInPlace(transfer, static_cast<int>(c.text.size()));
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.packet.data), transfer.packet.dataLength),
                  c.encoded);
        EXPECT_FALSE(transfer.record.endOfData);
    }
}

TEST_F(EncodingTest, TextDecodingInPlace) {
    struct Case {
        const char* what;
        Bytes field;
        Bytes text;
    };
    // '~' counts 94 and 'A' counts 65 - 32 = 33, together 127, which with the NUL takes 128
    // places. 'B' counts one more, so the text no longer fits; the result is then empty and not
    // cut short.
    const Case cases[] = {
        {"prefixes", "A#Mb##", "A\rb#"},
        {"run", "~$Ab", "AAAAb"},
        {"127 characters fit", "~~A~AA", repeated(127, 'A')},
        {"128 leave no room for the NUL", "~~A~BA", ""},
        {"far too long", "~~A~~A~~A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with a character that is not NUL, so the closing NUL checked below must have been
        // written by decodeInPlace.
        std::memset(transfer.packet.data, 'Q', sizeof transfer.packet.data);
        std::memcpy(transfer.packet.data, c.field.data(), c.field.size());
        transfer.packet.dataLength = static_cast<uint16_t>(c.field.size());
        decodeInPlace(transfer);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.packet.data), transfer.packet.dataLength),
                  c.text);
        EXPECT_EQ(transfer.packet.data[transfer.packet.dataLength], 0);
    }
}

TEST_F(EncodingTest, InPlaceOperationsLeaveTheFileAlone) {
    // A file in the middle of a pair, with a record half taken.
    transfer.maxDataLength = 3;
    // The second '~' of the pair is still unsent when the texts are handled, the moment at which
    // shared run state would do harm.
    input = MemoryInput{"xy~~bcdef", 0, 128};
    transfer.record.free = 0;
    ASSERT_EQ(encodeData(transfer, refillFromMemory), 4);
    // The record and its place, the prefix and the saved prefix, and the count are copied here and
    // compared after the text operations.
    const Bytes record(reinterpret_cast<char*>(transfer.record.buffer),
                       sizeof transfer.record.buffer);
    const int pointer = transfer.record.pointer;
    const int16_t free = transfer.record.free;
    const uint8_t prefix = transfer.record.repeatPrefix, saved = transfer.record.savedRepeatPrefix;
    const int8_t count = transfer.record.repeatCount;

    transfer.maxDataLength = 88;
    std::memcpy(transfer.packet.data, "~~~~", 4);
    // The file's own run prefix is switched off at this point, yet the text is compressed: it uses
    // the prefix in force and starts with a run state of its own.
    encodeTextInPlace(transfer, 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.packet.data), transfer.packet.dataLength),
              "~$#~");
    decodeInPlace(transfer);
    EXPECT_STREQ(reinterpret_cast<char*>(transfer.packet.data), "~~~~");

    // Count 0 and dataLength 0 change nothing.
    transfer.packet.dataLength = 7;
    encodeTextInPlace(transfer, 0);
    EXPECT_EQ(transfer.packet.dataLength, 7);
    transfer.packet.dataLength = 0;
    decodeInPlace(transfer);
    // Still the '~' of the text decoded before, so with a length of 0 not even a closing NUL has
    // been written.
    EXPECT_EQ(transfer.packet.data[0], '~');

    EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.record.buffer), sizeof transfer.record.buffer),
              record);
    EXPECT_EQ(transfer.record.pointer, pointer);
    EXPECT_EQ(transfer.record.free, free);
    EXPECT_EQ(transfer.record.repeatPrefix, prefix);
    EXPECT_EQ(transfer.record.savedRepeatPrefix, saved);
    EXPECT_EQ(transfer.record.repeatCount, count);

    transfer.maxDataLength = 88;
    // The file goes on as if nothing had happened: the missing half of the pair as "#~", then five
    // plain characters, 7 in all.
    EXPECT_EQ(encodeData(transfer, refillFromMemory), 7);  // the pair ends, then "bcdef"
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.record.encoded), 7), "#~bcdef");
}

// ---- the encoder against its earlier, plainer form ----------------------------------

// The encoder as it was written first, on its own copy of the state: the record place,
// the run state and the settings are read through references and globals at every
// character. The encoder that keeps them in locals must give the same packets.
struct ReferenceEncoder {
    struct Settings {
        uint8_t quote = '#';
        uint8_t eightBitQuote = 0;  // 0: no 8-bit prefixing
        uint8_t repeat = '~';       // 0: no runs
        // An int, since one of the settings uses a budget of 9000, far beyond a short packet.
        int budget = 88;
        bool ctrlZEnds = false;
        size_t recordSize = 128;
    };
    // prefix and saved begin equal. They differ only while a pair is being sent, when prefix is 0
    // and saved keeps the character.
    explicit ReferenceEncoder(const Settings& s) : settings(s), prefix(s.repeat), saved(s.repeat) {}

    // The data fields of every packet of `data`.
    std::vector<Bytes> packets(const Bytes& data) {
        std::vector<Bytes> all;
        file = data;
        for (;;) {
            Bytes field;
            // false means the data ended before anything was encoded, so no empty field is added
            // to the list.
            if (!encode(field)) break;
            all.push_back(field);
        }
        return all;
    }

  private:
    bool refill() {
        if (position >= file.size()) return false;
        const size_t n = std::min(settings.recordSize, file.size() - position);
        std::memcpy(record, file.data() + position, n);
        position += n;
        pointer = 0;
        free = static_cast<int>(n);
        return true;
    }
    // Encodes one packet's field. The place in the record, the count and the prefix are members,
    // so a call that stops at the budget in the middle of a pair is continued by the next one.
    bool encode(Bytes& out) {
        const uint8_t quote = settings.quote;
        const bool eightBit = settings.eightBitQuote != 0;
        for (;;) {
            // Tested once per pass and never inside an element, which is why the last element may
            // go past the budget.
            if (static_cast<int>(out.size()) >= settings.budget) return true;
            if (free <= 0 && (!refill() || free <= 0)) break;
            const uint8_t c = record[pointer++];
            --free;
            // Looked at before the run logic, so a Control-Z is never counted into a run and the
            // first one ends the data.
            if (settings.ctrlZEnds && c == 0x1A) {
                free = 0;  // the caller's next refill goes on after it
                break;
            }
            if (prefix != 0) {
                // Looks one byte ahead within the record. The limit of 94 keeps the count
                // character at '~' (126) or below, so it stays printable.
                if (free > 0 && count < 94 && record[pointer] == c) {
                    ++count;
                    continue;
                }
                // Two equal characters would be longer as a run. The place goes back by both, the
                // prefix is switched off so that they are not counted again, and count stays 2 as
                // the number still to send. For "AA", the first 'A' lowers count to 1 and the
                // second puts the prefix back.
                if (count == 2) {
                    pointer -= 2;
                    free += 2;
                    saved = prefix;
                    prefix = 0;
                    continue;
                }
                if (count >= 3) {
                    out += static_cast<char>(prefix);
                    out += static_cast<char>(count + 32);
                    // The run is written as its prefix and count, then one character follows by
                    // the ordinary path below; count 1 makes that the end of the run.
                    count = 1;
                }
            }
            const bool high = (c & 0x80) != 0;
            if (eightBit && high) out += static_cast<char>(settings.eightBitQuote);
            const uint8_t x = c & 0x7F;
            // Without 8-bit prefixing, bit 7 stays on the character sent, also behind the control
            // prefix; with it, the prefix already stands for the bit.
            const uint8_t keep = (!eightBit && high) ? 0x80 : 0;
            if (x < 32 || x == 127) {
                out += static_cast<char>(quote);
                out += static_cast<char>((x ^ 64) | keep);
            } else if (x == quote || (eightBit && x == settings.eightBitQuote) ||
                       (saved != 0 && x == saved)) {
                // The test above uses saved and not prefix, because prefix is 0 while a pair is
                // being sent and a '~' must be escaped then too.
                out += static_cast<char>(quote);
                out += static_cast<char>(x | keep);
            } else {
                out += static_cast<char>(x | keep);
            }
            if (count == 1) {
                prefix = saved;
            } else {
                --count;
            }
        }
        // A partly filled field at the end of the data is still a packet; the next call finds
        // nothing and returns false.
        return !out.empty();
    }

    Settings settings;
    Bytes file;
    size_t position = 0;
    uint8_t record[128] = {};
    int pointer = 0;
    // 0 makes the first call to encode refill before it reads.
    int free = 0;
    uint8_t prefix, saved;
    // 1 means no run. While equal bytes follow it is the length so far, and while a pair is sent
    // it is the number still to go.
    int count = 1;
};

TEST_F(EncodingTest, EncoderGivesThePacketsOfItsEarlierForm) {
    std::vector<Bytes> files = {
        "",
        randomBytes(1, 11),
        randomBytes(5000, 12),
        randomRuns(30000, 13),
        repeated(126, 'x') + repeated(10, 'A') + "y" + repeated(300, '~'),
        std::string("AB") + kCtrlZ + "CD" + kCtrlZ,
    };
    Bytes every;
    // Each byte value gets a length of 1 + (c + round) % 4, so over the three rounds it occurs
    // with three different lengths from 1 to 4, among them at least one on each side of the point
    // where runs are compressed.
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c)
            every.append(static_cast<size_t>(1 + (c + round) % 4), char(c));
    files.push_back(every);

    using Settings = ReferenceEncoder::Settings;
    // The small budgets 1 and 3 end packets inside pairs, 9000 takes long fields, and other prefix
    // characters show that none is fixed in the encoder. Records of 7 cut runs short; records of 1
    // leave no next byte to compare, so no run can form.
    const Settings settings[] = {
        {},
        {'#', 0, 0},
        {'#', '&', '~'},
        {'#', '&', 0},
        {'!', '`', '~', 20},
        {'#', '&', '~', 1},
        {'#', '&', '~', 3},
        {'#', 0, '~', 91, true},
        {'#', '&', '~', 9000},
        {'#', '&', '~', 88, false, 7},
        {'#', 0, '~', 40, true, 1},
    };
    for (const Settings& set : settings) {
        for (const Bytes& f : files) {
            SCOPED_TRACE(testing::Message()
                         << f.size() << " bytes, quote " << set.quote << ", 8-bit "
                         << int(set.eightBitQuote) << ", repeat " << int(set.repeat) << ", budget "
                         << set.budget << ", Ctrl-Z " << set.ctrlZEnds << ", records of "
                         << set.recordSize);
            SetUp();
            transfer.params.sendQuote = set.quote;
            // The reference writes 0 for no 8-bit prefixing, while the transfer says it with 'Y'.
            transfer.params.eightBitQuote = set.eightBitQuote != 0 ? set.eightBitQuote : 'Y';
            transfer.record.repeatPrefix = set.repeat;
            // Called after the new run prefix is in place, so that the run state starts from it.
            resetRunState(transfer);
            transfer.maxDataLength = static_cast<uint16_t>(set.budget);
            sessionFlags.eofCtrlZ = set.ctrlZEnds ? 1 : 0;
            // With Control-Z ending the data, both sides are driven past it until nothing comes.
            // From "AB", Control-Z, "CD", Control-Z, records of 128 give only "AB", as the rest of
            // the record is dropped; records of 1 give "AB" and then "CD", as the next refill goes
            // on behind it.
            const std::vector<Bytes> expected = ReferenceEncoder(set).packets(f);
            const std::vector<Bytes> got = encodeFile(f, set.recordSize);
            ASSERT_EQ(got.size(), expected.size());
            // Packet by packet, so that a different cut is found even if the joined characters
            // would agree.
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(hex(got[i]), hex(expected[i])) << i;
        }
    }
}

// ---- control characters sent as themselves -----------------------------------------

// With SET CONTROL UNPREFIXED a file's control characters go out as themselves, but for
// those the line or the partner's reader keeps: the start of a packet, the partner's end
// of line, NUL, XON and XOFF under XON/XOFF, and their 8-bit twins; with parity bit 7
// never travels on a character.
TEST_F(EncodingTest, UnprefixedControlCharactersByTheLineTheyCross) {
    struct Setting {
        // The defaults are the plain case; each named setting below changes just the fields it is
        // about.
        bool eightBit = false;
        uint8_t sop = 1;
        uint8_t eol = 13;
        bool xonXoff = true;
        uint8_t parity = kParityNone;
    };
    struct Case {
        const char* what;
        Setting setting;
        uint8_t byte;
        Bytes sent;
    };
    // noFlow switches XON/XOFF off. otherMarks moves the start of a packet to 30 and the end of
    // line to 10, which frees 1 and 13 to go out as themselves.
    const Setting plain{}, eightBit{true}, noFlow{false, 1, 13, false};
    const Setting otherMarks{false, 30, 10};
    const Setting parity{true, 1, 13, true, kParityEven};
    const Setting parityNoPrefix{false, 1, 13, true, kParityEven};
    // A twin is the same character with bit 7 set, and is held back like its partner. With 8-bit
    // prefixing the bit becomes '&', and the control character after it may go bare, as "&\x02".
    // With parity and no 8-bit prefixing, 0x82 keeps its control prefix and goes out as '#' and
    // 0xC2.
    const Case cases[] = {
        {"a control character", plain, 0x02, "\x02"},
        {"the last below the blank", plain, 0x1F, "\x1F"},
        {"DEL", plain, 0x7F, "\x7F"},
        {"Control-Z", plain, 0x1A, "\x1A"},
        {"line feed", plain, 0x0A, "\x0A"},
        {"NUL", plain, 0x00, "#@"},
        {"start of packet", plain, 0x01, "#A"},
        {"end of line", plain, 0x0D, "#M"},
        {"XON under XON/XOFF", plain, 0x11, "#Q"},
        {"XOFF under XON/XOFF", plain, 0x13, "#S"},
        {"XON without flow control", noFlow, 0x11, "\x11"},
        {"XOFF without flow control", noFlow, 0x13, "\x13"},
        {"another start of packet", otherMarks, 0x1E, "#^"},
        {"another end of line", otherMarks, 0x0A, "#J"},
        {"SOH when the mark is another", otherMarks, 0x01, "\x01"},
        {"CR when the end of line is another", otherMarks, 0x0D, "\x0D"},
        {"a high control character", plain, 0x82, "\x82"},
        {"high DEL", plain, 0xFF, "\xFF"},
        {"twin of NUL", plain, 0x80, "#\xC0"},
        {"twin of the start of packet", plain, 0x81, "#\xC1"},
        {"twin of the end of line", plain, 0x8D, "#\xCD"},
        {"twin of XON", plain, 0x91, "#\xD1"},
        {"twin of XOFF", plain, 0x93, "#\xD3"},
        {"twin of XON without flow control", noFlow, 0x91, "\x91"},
        {"printable characters unchanged", plain, 'A', "A"},
        {"the control prefix still prefixed", plain, '#', "##"},
        {"high control after the 8-bit prefix", eightBit, 0x82, "&\x02"},
        {"8-bit twin of the end of line", eightBit, 0x8D, "&#M"},
        {"8-bit twin of NUL", eightBit, 0x80, "&#@"},
        {"parity: 7-bit control", parity, 0x02, "\x02"},
        {"parity: high control after the prefix", parity, 0x9F, "&\x1F"},
        {"parity without 8-bit prefixing", parityNoPrefix, 0x82, "#\xC2"},
        {"parity without 8-bit prefixing, 7 bits", parityNoPrefix, 0x02, "\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePrefixes({c.setting.eightBit, true});
        transfer.params.sendSop = c.setting.sop;
        transfer.params.sendEol = c.setting.eol;
        // The port's values are set in every row, since SetUp is not called between rows and one
        // row's line must not carry over into the next.
        currentPort->flowControl = c.setting.xonXoff ? 1 : 0;
        currentPort->parity = c.setting.parity;
        extensionSettings.controlUnprefixed = 1;
        const Bytes byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(hex(joined(encodeFile(byte))), hex(c.sent));
        // Prefixed, the default, every control character is prefixed as before.
        extensionSettings.controlUnprefixed = 0;
        const Bytes prefixed = joined(encodeFile(byte));
        EXPECT_EQ(decodeFile({prefixed}), byte);
        // The last character of the field is the one behind any prefix. Apart from bit 7 it has to
        // be printable once the setting is off again.
        const unsigned char low = static_cast<unsigned char>(prefixed.back()) & 0x7F;
        EXPECT_TRUE(low >= 32 && low < 127) << hex(prefixed);
    }
}

// The raw characters shorten the data and the file survives; texts (names, commands)
// are still sent prefixed.
TEST_F(EncodingTest, UnprefixedFilesSurviveAndTextsStayPrefixed) {
    Bytes every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    // All byte values stand at both ends, with random bytes and runs between them, so each control
    // character occurs bare, in runs and next to prefixes.
    const Bytes data = every + randomBytes(20000, 21) + randomRuns(20000, 22) + every;
    for (const Prefixes& p :
         {Prefixes{false, true}, Prefixes{true, true}, Prefixes{false, false}}) {
        SCOPED_TRACE(testing::Message() << "8-bit " << p.eightBit << ", repeat " << p.repeat);
        usePrefixes(p);
        // The size with prefixes is measured first, as the value the unprefixed encoding has to
        // stay below.
        const size_t prefixedSize = joined(encodeFile(data)).size();
        usePrefixes(p);
        extensionSettings.controlUnprefixed = 1;
        const std::vector<Bytes> packets = encodeFile(data);
        for (const Bytes& packet : packets) {
            ASSERT_LE(packet.size() + 2 + p.blockCheck, p.packetSize);
            for (char c : packet) {
                const unsigned char low = static_cast<unsigned char>(c) & 0x7F;
                // Checked without bit 7, so the twins are covered too. The five values are NUL,
                // the start of a packet, the end of line, XON and XOFF, under the settings a test
                // starts with.
                ASSERT_TRUE(low != 0 && low != 1 && low != 13 && low != 0x11 && low != 0x13)
                    << "a character the line keeps: " << int(static_cast<unsigned char>(c));
            }
        }
        EXPECT_LT(joined(packets).size(), prefixedSize);
        // The decoder gets no hint that control characters come bare; a control character without
        // a prefix simply stands for itself.
        EXPECT_TRUE(decodeFile(packets) == data);
        // Switched off before the next pass, whose first encoding has to be the prefixed one.
        extensionSettings.controlUnprefixed = 0;
    }
    extensionSettings.controlUnprefixed = 1;
    // 0x02 would go out bare in a file under this setting; in a text it still becomes "#B".
    std::memcpy(transfer.packet.data, "a\x02\r", 3);
    encodeTextInPlace(transfer, 3);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(transfer.packet.data), transfer.packet.dataLength),
              "a#B#M");
}

// ---- the parameter exchange --------------------------------------------------------

TEST_F(EncodingTest, BuildsThisSidesFields) {
    struct Case {
        const char* what;
        std::function<void()> settings;
        Bytes fields;
    };
    const Case cases[] = {
        {"start-up values", [] {}, "~- @-#Y1~"},
        {"every field changed",
         [] {
             transfer.params.recvPacketSize = 80;
             transfer.params.recvTimeout = 5;
             transfer.params.recvPadCount = 2;
             transfer.params.recvPadChar = 0x7F;
             transfer.params.sendQuote = '!';
             transfer.params.eightBitQuote = '&';
             transfer.params.blockCheck = 3;
             transfer.record.repeatPrefix = 0;
         },
         "p%\"?-!&3 "},
        // A pad count above 94 has no printable field; the most a field can ask is sent.
        {"pad count 99", [] { transfer.params.recvPadCount = 99; }, "~-~@-#Y1~"},
        {"pad count 94", [] { transfer.params.recvPadCount = 94; }, "~-~@-#Y1~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.settings();
        // Cleared so that the 9 checked below must come from buildSendInitData.
        transfer.packet.dataLength = 0;
        buildSendInitData(transfer);
        EXPECT_EQ(hex(Bytes(reinterpret_cast<char*>(transfer.packet.data), 9)), hex(c.fields));
        EXPECT_EQ(transfer.packet.dataLength, 9);
    }
}

struct Merged {
    // All as int, the prefix characters too, so that one comparison covers everything the merge
    // decides.
    int packetSize, timeout, padCount, padChar, eol, recvQuote, eightBit, check, repeat;
    bool operator==(const Merged&) const = default;
};

// GoogleTest finds this operator by the type's namespace and uses it to print both sides when a
// row fails. The two prefixes are shown as characters and the rest as numbers.
std::ostream& operator<<(std::ostream& os, const Merged& m) {
    return os << "{size " << m.packetSize << ", time " << m.timeout << ", npad " << m.padCount
              << ", padc " << m.padChar << ", eol " << m.eol << ", qctl '"
              << static_cast<char>(m.recvQuote) << "', qbin '" << static_cast<char>(m.eightBit)
              << "', chkt " << m.check << ", rept " << m.repeat << "}";
}

TEST_F(EncodingTest, MergesThePartnersFields) {
    // The partner's fields: MAXL 80, TIME 10, NPAD 0, PADC NUL, EOL CR, '#', 'Y', '1', '~'.
    const Bytes partner = "p* @-#Y1~";
    // What the partner's usual nine fields give against the start-up values; most rows below state
    // only how they differ from it.
    const Merged base{80, 10, 0, 0, 13, '#', 'Y', 1, '~'};
    // Changes one field by its place: 0 MAXL, 1 TIME, 2 NPAD, 3 PADC, 4 EOL, 5 QCTL, 6 QBIN, 7
    // CHKT, 8 REPT. The string is taken by value, so partner itself stays as it is.
    auto with = [](Bytes fields, int at, char c) {
        fields[static_cast<size_t>(at)] = c;
        return fields;
    };
    auto expect = [&base](std::function<void(Merged&)> change) {
        Merged m = base;
        change(m);
        return m;
    };
    struct Case {
        const char* what;
        // Run after SetUp and before the merge, to put this side's own choices in place.
        std::function<void()> before;
        Bytes fields;
        // How many fields count as received. It can be smaller than the string, which shows that
        // characters present in memory but beyond the count are not used.
        int count;  // -1: all of `fields`
        Merged result;
    };
    const auto none = [] {};
    // Patterns in the rows: a value the user chose in defaultParams wins over the partner's. Sizes
    // are held between 20 and 94 and never raised above a smaller size already set. A partner's
    // time-out equal to this side's 13 becomes 18. Block checks must agree, or type 1 is used. For
    // the 8-bit prefix, 'Y' accepts the other side's character, while two different characters, or
    // an 'N' on either side, end in 'N'.
    const Case cases[] = {
        {"every field", none, partner, -1, base},
        // No field asks for no packet size: the size in force, the user's limit included,
        // stays.
        {"no field at all",
         [] {
             transfer.params.sendPacketSize = 50;
             defaultParams.sendTimeout = 20;
         },
         "",
         0,
         {50, 20, 0, 0, 13, '#', 'Y', 1, 0}},
        {"no field at all, full size", none, "", 0, {94, 8, 0, 0, 13, '#', 'Y', 1, 0}},
        {"five fields",
         [] {
             // QCTL is not among the five fields received, so the user's own choice takes its
             // place; the check falls back to 1 and runs are off, because those fields are missing
             // too.
             defaultParams.recvQuote = '!';
             chosenBlockCheck = 3;
         },
         partner, 5, expect([](Merged& m) {
             m.recvQuote = '!';
             m.repeat = 0;
         })},
        {"characters beyond the ninth", none, partner + "xyz", -1, base},
        // MAXL
        {"MAXL 10", none, with(partner, 0, '*'), -1, expect([](Merged& m) { m.packetSize = 20; })},
        {"MAXL 100", none, with(partner, 0, char(32 + 100)), -1,
         expect([](Merged& m) { m.packetSize = 94; })},
        {"MAXL below space", none, with(partner, 0, '\x10'), -1,
         expect([](Merged& m) { m.packetSize = 20; })},
        {"smaller size already set", [] { transfer.params.sendPacketSize = 60; }, partner, -1,
         expect([](Merged& m) { m.packetSize = 60; })},
        // A blank MAXL, EOL or QCTL is a field the partner left unset.
        {"MAXL blank", none, with(partner, 0, ' '), -1,
         expect([](Merged& m) { m.packetSize = 94; })},
        {"EOL blank", none, with(partner, 4, ' '), -1, base},
        {"EOL blank, user's end-of-line", [] { defaultParams.sendEol = 10; }, with(partner, 4, ' '),
         -1, expect([](Merged& m) { m.eol = 10; })},
        {"QCTL blank", none, with(partner, 5, ' '), -1, base},
        // TIME
        {"TIME equal to ours", none, with(partner, 1, '-'), -1,
         expect([](Merged& m) { m.timeout = 18; })},
        {"TIME below space", none, with(partner, 1, '\x10'), -1,
         expect([](Merged& m) { m.timeout = 0; })},
        {"user's time-out", [] { defaultParams.sendTimeout = 20; }, partner, -1,
         expect([](Merged& m) { m.timeout = 20; })},
        // NPAD
        {"NPAD 3", none, with(partner, 2, '#'), -1, expect([](Merged& m) { m.padCount = 3; })},
        {"NPAD below space", none, with(partner, 2, '\x10'), -1, base},
        {"user's padding", [] { defaultParams.sendPadCount = 2; }, with(partner, 2, '#'), -1,
         expect([](Merged& m) { m.padCount = 2; })},
        // PADC
        {"PADC line feed", none, with(partner, 3, 'J'), -1,
         expect([](Merged& m) { m.padChar = 10; })},
        {"PADC DEL", none, with(partner, 3, '?'), -1, expect([](Merged& m) { m.padChar = 127; })},
        {"PADC not a control", none, with(partner, 3, 'a'), -1, base},
        {"user's pad character", [] { defaultParams.sendPadChar = 7; }, with(partner, 3, 'J'), -1,
         expect([](Merged& m) { m.padChar = 7; })},
        // EOL
        {"EOL line feed", none, with(partner, 4, '*'), -1, expect([](Merged& m) { m.eol = 10; })},
        {"EOL not a control", none, with(partner, 4, 'p'), -1, base},
        {"user's end-of-line", [] { defaultParams.sendEol = 10; }, with(partner, 4, '%'), -1,
         expect([](Merged& m) { m.eol = 10; })},
        // QCTL
        {"QCTL !", none, with(partner, 5, '!'), -1, expect([](Merged& m) { m.recvQuote = '!'; })},
        {"QCTL DEL", none, with(partner, 5, '\x7F'), -1, base},
        {"QCTL control", none, with(partner, 5, '\x1F'), -1, base},
        {"user's prefix", [] { defaultParams.recvQuote = '$'; }, with(partner, 5, '!'), -1,
         expect([](Merged& m) { m.recvQuote = '$'; })},
        // QBIN
        {"we N, they &", [] { transfer.params.eightBitQuote = 'N'; }, with(partner, 6, '&'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we Y, they N", none, with(partner, 6, 'N'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we Y, they &", none, with(partner, 6, '&'), -1,
         expect([](Merged& m) { m.eightBit = '&'; })},
        {"we Y, they a letter", none, with(partner, 6, 'A'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we Y, they our prefix", none, with(partner, 6, '#'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we Y, they their own prefix", none, with(with(partner, 5, '!'), 6, '!'), -1,
         expect([](Merged& m) {
             // '!' is valid as the partner's control prefix and is taken; as the 8-bit prefix it
             // would then have two meanings, so that one is refused.
             m.recvQuote = '!';
             m.eightBit = 'N';
         })},
        {"we &, they Y", [] { transfer.params.eightBitQuote = '&'; }, partner, -1,
         expect([](Merged& m) { m.eightBit = '&'; })},
        {"we &, they N", [] { transfer.params.eightBitQuote = '&'; }, with(partner, 6, 'N'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we &, they &", [] { transfer.params.eightBitQuote = '&'; }, with(partner, 6, '&'), -1,
         expect([](Merged& m) { m.eightBit = '&'; })},
        {"we &, they %", [] { transfer.params.eightBitQuote = '&'; }, with(partner, 6, '%'), -1,
         expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we &, they Y, & is our control prefix",
         [] {
             // '&' is this side's control prefix already, so it cannot also mark bit 7, although
             // the partner would accept it.
             transfer.params.eightBitQuote = '&';
             transfer.params.sendQuote = '&';
         },
         partner, -1, expect([](Merged& m) { m.eightBit = 'N'; })},
        {"we Y, they a space", none, with(partner, 6, ' '), -1, base},
        {"we N, QBIN missing", [] { transfer.params.eightBitQuote = 'N'; }, partner, 6,
         expect([](Merged& m) {
             m.check = 1;
             m.repeat = 0;
         })},
        // CHKT
        {"we 1, they 3", none, with(partner, 7, '3'), -1, base},
        {"we 3, they 3", [] { chosenBlockCheck = 3; }, with(partner, 7, '3'), -1,
         expect([](Merged& m) { m.check = 3; })},
        {"we 2, they 1", [] { chosenBlockCheck = 2; }, partner, -1, base},
        {"we 3, they x", [] { chosenBlockCheck = 3; }, with(partner, 7, 'x'), -1, base},
        {"we 3, CHKT missing", [] { chosenBlockCheck = 3; }, partner, 7,
         expect([](Merged& m) { m.repeat = 0; })},
        // REPT
        {"REPT none", none, with(partner, 8, ' '), -1, expect([](Merged& m) { m.repeat = 0; })},
        {"REPT other", none, with(partner, 8, '*'), -1, expect([](Merged& m) { m.repeat = 0; })},
        {"REPT ~ to an offer of none", [] { transfer.record.repeatPrefix = 0; }, partner, -1,
         expect([](Merged& m) { m.repeat = 0; })},
        {"REPT is their control prefix", none, with(partner, 5, '~'), -1, expect([](Merged& m) {
             // '~' is taken as the partner's control prefix first; the repeat prefix is the one
             // that gives way.
             m.recvQuote = '~';
             m.repeat = 0;
         })},
        {"REPT is our control prefix", [] { transfer.params.sendQuote = '~'; }, partner, -1,
         expect([](Merged& m) { m.repeat = 0; })},
        {"REPT is the 8-bit prefix", none, with(partner, 6, '~'), -1, expect([](Merged& m) {
             // Here too the earlier field wins: '~' becomes the 8-bit prefix, and runs are
             // switched off.
             m.eightBit = '~';
             m.repeat = 0;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // After SetUp, or the reset would wipe out the choices the row makes.
        c.before();
        std::memcpy(transfer.packet.data, c.fields.data(), c.fields.size());
        mergeSendInitData(transfer, c.count < 0 ? static_cast<int>(c.fields.size()) : c.count);
        // The order must follow the members of Merged, since all of them are int and a swap would
        // still compile.
        const Merged got{transfer.params.sendPacketSize, transfer.params.sendTimeout,
                         transfer.params.sendPadCount,   transfer.params.sendPadChar,
                         transfer.params.sendEol,        transfer.params.recvQuote,
                         transfer.params.eightBitQuote,  transfer.params.blockCheck,
                         transfer.record.repeatPrefix};
        EXPECT_EQ(got, c.result);
    }
}

// The partner's prefixes are taken only where they keep its data unambiguous: a
// control or 8-bit prefix must be a prefix character (not '?' nor '@' to '_', which a
// control prefix also produces), and no two prefixes may be the same character. A
// control prefix that fails counts as not sent; an 8-bit prefix that fails is refused,
// so that the answer does not tell the partner to use it; a repeat prefix that fails
// leaves runs off. A pad count is at most what one field can ask for.
TEST_F(EncodingTest, TakesOnlyPrefixesThatKeepTheEncodingUnambiguous) {
    struct Case {
        const char* what;
        // Kept as strings and not as characters, so that they can be joined into the fields and
        // one of them can be a NUL.
        Bytes qctl, qbin, rept;  // one character each
        char recvQuote, eightBit;
        bool repeat;
    };
    // The accepted characters are '!' to '>' and '`' to '~'. Between them, '?' is DEL with bit 6
    // flipped and '@' to '_' are 0 to 31 flipped, so behind a control prefix they already mean
    // those characters. A blank 8-bit field counts as not set, and so it leaves 'Y' instead of
    // being refused with 'N'.
    const Case cases[] = {
        {"usual prefixes", "#", "&", "~", '#', '&', true},
        {"control prefix at the ends of the ranges", "!", "Y", "~", '!', 'Y', true},
        {"control prefix >", ">", "Y", "~", '>', 'Y', true},
        {"control prefix `", "`", "Y", "~", '`', 'Y', true},
        {"control prefix ?", "?", "Y", "~", '#', 'Y', true},
        {"control prefix @", "@", "Y", "~", '#', 'Y', true},
        {"control prefix M", "M", "Y", "~", '#', 'Y', true},
        {"control prefix _", "_", "Y", "~", '#', 'Y', true},
        {"control prefix DEL", "\x7F", "Y", "~", '#', 'Y', true},
        {"control prefix with bit 7", "\xA3", "Y", "~", '#', 'Y', true},
        {"control prefix NUL", Bytes(1, '\0'), "Y", "~", '#', 'Y', true},
        {"8-bit prefix ?", "#", "?", "~", '#', 'N', true},
        {"8-bit prefix @", "#", "@", "~", '#', 'N', true},
        {"8-bit prefix DEL", "#", "\x7F", "~", '#', 'N', true},
        {"8-bit prefix with bit 7", "#", "\xA6", "~", '#', 'N', true},
        {"8-bit prefix a control", "#", "\x06", "~", '#', 'N', true},
        {"8-bit prefix blank", "#", " ", "~", '#', 'Y', true},
        {"8-bit prefix is the control prefix", "&", "&", "~", '&', 'N', true},
        {"8-bit prefix is ours for control", "!", "#", "~", '!', 'N', true},
        {"8-bit prefix is the repeat prefix", "#", "~", "~", '#', '~', false},
        {"control prefix is the repeat prefix", "~", "&", "~", '~', '&', false},
        {"repeat prefix other than ~", "#", "&", "!", '#', '&', false},
        {"repeat prefix with bit 7", "#", "&", "\xFE", '#', '&', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The first five fields stay the usual ones and the block check is '1', so a row can
        // differ only through its three prefixes.
        const Bytes fields = Bytes("p* @-") + c.qctl + c.qbin + "1" + c.rept;
        std::memcpy(transfer.packet.data, fields.data(), fields.size());
        mergeSendInitData(transfer, 9);
        // Cast because char may be signed, while the parameters hold unsigned bytes.
        EXPECT_EQ(transfer.params.recvQuote, static_cast<uint8_t>(c.recvQuote));
        EXPECT_EQ(transfer.params.eightBitQuote, static_cast<uint8_t>(c.eightBit));
        EXPECT_EQ(transfer.record.repeatPrefix, c.repeat ? '~' : 0);
        // What this side answers says the same.
        buildSendInitData(transfer);
        // The answer has to carry the merged value: naming a refused prefix here would lead the
        // partner to send with it.
        EXPECT_EQ(transfer.packet.data[6], static_cast<uint8_t>(c.eightBit));
        EXPECT_EQ(transfer.packet.data[8], c.repeat ? '~' : ' ');
    }
    struct Pad {
        uint8_t field;
        int count;
    };
    // The field less 32 is the count: '#' gives 3 and '~' gives 94. 0x7F would give 95 and 0xFF
    // would give 223, and both are held at 94.
    for (const Pad& p : {Pad{'#', 3}, Pad{'~', 94}, Pad{'\x7F', 94}, Pad{0xFF, 94}}) {
        SCOPED_TRACE(p.field);
        SetUp();
        std::memcpy(transfer.packet.data, "p* @-#Y1~", 9);
        transfer.packet.data[2] = p.field;
        mergeSendInitData(transfer, 9);
        EXPECT_EQ(transfer.params.sendPadCount, p.count);
    }
}

TEST_F(EncodingTest, MergedValuesAreWhatThisSideOffersNext) {
    transfer.params.eightBitQuote = '&';
    // The partner answers the offered '&' with 'N' and leaves the repeat field blank, so both
    // features end up switched off.
    std::memcpy(transfer.packet.data, "p* @-#N1 ", 9);
    mergeSendInitData(transfer, 9);
    // The result is stored over this side's own values, so the next fields built show 'N' and a
    // blank, and not the '&' and '~' it started with.
    buildSendInitData(transfer);
    EXPECT_EQ(transfer.packet.data[6], 'N');
    EXPECT_EQ(transfer.packet.data[8], ' ');
    EXPECT_EQ(repeatPrefixInForce(transfer), 0);
}

}  // namespace
