// Feeds arbitrary parameter fields, as a partner sends them, to the parameter merge with
// the extensions this side asked for (long packets, a window, attributes), in the four
// places the program merges: answering a send-init (RECEIVE, SERVER), taking the answer
// to its own send-init (SEND), answering an information packet (SERVER) and taking the
// answer to one (the server client commands).
//
// The first four bytes choose the user's settings. Then come up to three rounds, each a
// byte (the place in bits 0-1, the field's length in bits 2-7) and the partner's field;
// the rounds run one after the other, as requests to a server do. What is left is file
// data. After each round it checks that
//  - every value in force is one the exchange allows;
//  - the agreement is one both sides asked for: no extension the user did not ask for
//    or the partner did not announce, the smaller window and long length, and the plain
//    exchange with a partner that sent nine fields;
//  - what this side sends (its offer, its answer) is printable and carries the fields
//    after the ninth exactly when it should, and a partner merging the answer as this
//    side merged its fields arrives at the same agreement and block check;
//  - every data packet encoded under the agreement fits the packet the partner takes
//    and is one this side can send (long ones only under the CRC), and the file data
//    decodes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line/serial_speed.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "support/program_state.h"
#include "transfer/transfer_common.h"

namespace {

// Ends the run at a broken promise, naming the line of the check.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check at line %d failed\n", line);
    abort();
}

// The record of the exchange: one for each input, as a server session keeps one for all
// its requests.
Transfer transfer;

enum Place { kAnswerSendInit, kTakeAnswer, kAnswerInfo, kTakeInfoAnswer };

constexpr int kPlainFields = 9;

struct LongChoice {
    uint16_t receive;
    uint16_t send;
};
constexpr LongChoice kLongChoices[] = {{0, 0},  {9024, 0}, {300, 0},     {9024, 1000},
                                       {95, 0}, {0, 9024}, {2000, 2000}, {500, 9024}};
constexpr uint8_t kPacketSizes[] = {94, 60, 30, 20};
constexpr uint8_t kEightBit[] = {'Y', 'N', '&', 'Y'};

void useSettings(const uint8_t* s) {
    resetProgramState();
    chosenBlockCheck = static_cast<uint8_t>(s[0] & 3 ? s[0] & 3 : 1);
    activeParams.blockCheck = chosenBlockCheck;
    activeParams.sendPacketSize = kPacketSizes[s[0] >> 2 & 3];
    if (s[0] & 0x10) defaultParams.sendTimeout = 3;
    if (s[0] & 0x20) defaultParams.sendPadCount = 2;
    if (s[0] & 0x40) defaultParams.sendEol = 10;
    if (s[0] & 0x80) defaultParams.recvQuote = '$';

    extensionSettings.window = static_cast<uint8_t>(s[1] & 31 ? s[1] & 31 : 1);
    extensionSettings.recvLongLength = kLongChoices[s[1] >> 5].receive;
    extensionSettings.sendLongLength = kLongChoices[s[1] >> 5].send;

    extensionSettings.attributes = s[2] & 1;
    activeParams.eightBitQuote = kEightBit[s[2] >> 1 & 3];
    if (s[2] & 8) activeParams.repeatPrefix = 0;  // an earlier partner had no runs
    const int speed = s[2] >> 4;
    currentPort->baudIndex = static_cast<uint16_t>(speed == 15 ? kNoSpeed : speed + 5);

    activeParams.recvPacketSize = kPacketSizes[s[3] & 3];
    transfer = Transfer{};
}

bool printable(const uint8_t* text, int n) {
    for (int i = 0; i < n; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    return true;
}

void checkParams() {
    const PacketParams& a = transfer.params;
    check(a.sendPacketSize >= 20 && a.sendPacketSize <= 94);
    check(a.blockCheck >= 1 && a.blockCheck <= 3);
    check(a.sendEol <= 31);
    check(a.sendPadChar <= 31 || a.sendPadChar == 127);
    check(a.sendPadCount <= 94);
    check(a.recvQuote >= 0x21 && a.recvQuote <= 0x7E);
    const uint8_t e = a.eightBitQuote;
    if (e != 'Y' && e != 'N') {
        check((e >= 0x21 && e <= 0x3E) || (e >= 0x60 && e <= 0x7E));
        check(e != a.sendQuote && e != a.recvQuote);
    }
    const uint8_t repeat = transfer.record.repeatPrefix;
    check(repeat == 0 || (repeat == '~' && a.recvQuote != '~' && a.sendQuote != '~' && e != '~'));
}

// The agreement with a partner that announced `theirs` (`carried`: fields after the ninth).
void checkAgreement(const ExtensionFields& mine, const ExtensionFields& theirs, bool carried) {
    const ExtensionAgreement& a = transfer.extensions.agreed;
    const int both = mine.capabilities & theirs.capabilities;
    check(a.carried == carried);
    check(a.window >= 1 && a.window <= kLargestWindow && a.window <= mine.window);
    if (a.window > 1) check((both & kCapabilityWindow) != 0 && a.window <= theirs.window);
    check(a.longLength >= 0 && a.longLength <= kLongestPacket);
    check(a.bothAskLong == ((both & kCapabilityLong) != 0));
    if (a.longPackets) {
        check(a.bothAskLong && a.longLength > kMaxLenField);
        check(a.longLength <= mine.longLength && a.longLength <= theirs.longLength);
    }
    check(a.attributes == ((both & kCapabilityAttributes) != 0));
    if (!carried) check(a.window == 1 && !a.longPackets && !a.attributes && !a.bothAskLong);
}

// After applyExtensions: long packets only when agreed, never longer than either takes.
void checkLink(const ExtensionFields& mine, const ExtensionFields& theirs) {
    const ExtensionAgreement& a = transfer.extensions.agreed;
    if (transfer.link.longPackets) check(a.longPackets);
    check(transfer.link.keepInput == (a.window > 1));
    const int longest = longSendLength(transfer);
    check(longest >= 0 && longest <= kLongestPacket);
    if (longest > 0) {
        check(transfer.link.longPackets);
        check(longest <= theirs.longLength && longest <= mine.longLength);
    }
}

// What this side sends in answer: the nine fields, and the agreed extension fields when
// the partner's field carried them; a partner merging them agrees on the same.
void checkAnswer(const uint8_t* answer, int n, const uint8_t* field, int fieldLength,
                 const ExtensionFields& theirs, bool carried) {
    check(n == (carried ? kPlainFields + 4 : kPlainFields));
    check(printable(answer, n));
    ExtensionFields said;
    check(parseExtensionFields(answer, n, &said) == carried);
    const ExtensionAgreement& a = transfer.extensions.agreed;
    if (carried) {
        check(said.window == a.window && said.longLength == a.longLength);
        const ExtensionAgreement partner = agreeOn(theirs, said);
        check(partner.window == a.window && partner.attributes == a.attributes &&
              partner.bothAskLong == a.bothAskLong && partner.longPackets == a.longPackets &&
              partner.longLength == a.longLength);
    }
    // CHKT: a partner that asked for a valid type uses it when the answer repeats it.
    if (fieldLength >= 8 && field[7] >= '1' && field[7] <= '3') {
        const int theirType = field[7] - '0';
        const int answered = answer[7] - '0';
        check((answered == theirType ? theirType : 1) == transfer.params.blockCheck);
    }
}

// The offer of a send-init: printable, its extension fields exactly when asked for.
void checkOffer(const uint8_t* offer, int n, const ExtensionFields& mine) {
    const bool asked = mine.capabilities != 0;
    check(n == (asked ? kPlainFields + 4 : kPlainFields));
    check(printable(offer, n));
    // Long packets go only with the CRC: an offer of them asks for it, unless the user
    // chose another check than the default.
    if (mine.capabilities & kCapabilityLong)
        check(offer[7] == '3' || offer[7] == '0' + chosenBlockCheck);
}

// File data encoded under the agreement: each packet fits, and decodes back unchanged.
const uint8_t* input;
size_t inputSize;
size_t inputPosition;
std::string decoded;

bool refill(Transfer& t) {
    if (inputPosition >= inputSize) return false;
    size_t n = inputSize - inputPosition;
    if (n > 128) n = 128;
    std::memcpy(t.record.buffer, input + inputPosition, n);
    inputPosition += n;
    t.record.pointer = 0;
    t.record.free = static_cast<int16_t>(n);
    return true;
}

// As writeRecord: the full record goes, and the character that asked for room is
// already counted in the room left.
bool flush(Transfer& t) {
    decoded.append(reinterpret_cast<const char*>(t.record.buffer), sizeof t.record.buffer);
    t.record.pointer = 0;
    t.record.free = 127;
    return true;
}

void checkDataPackets(const uint8_t* data, size_t size) {
    computeMaxDataLength(transfer);
    const int checkLength = transfer.params.blockCheck;
    const int longest = longSendLength(transfer);
    input = data;
    inputSize = size;
    inputPosition = 0;
    RecordState& r = transfer.record;
    r.pointer = 0;
    r.free = 0;
    resetRunState(transfer);
    std::vector<std::string> packets;
    for (;;) {
        const int e = encodeData(transfer, refill);
        if (e < 0) break;
        check(e >= 1 && packets.size() < size);
        if (longest > 0) {
            check(e + checkLength <= longest);
        } else {
            check(e + 2 + checkLength <= transfer.params.sendPacketSize);
        }
        // ... and sendPacket takes it: plain, or long under the CRC.
        check(e + 2 + checkLength <= kMaxLenField ||
              (transfer.link.longPackets && checkLength == 3 && e + checkLength <= kLongestPacket));
        packets.emplace_back(reinterpret_cast<const char*>(r.encoded), static_cast<size_t>(e));
    }
    // The partner decodes with the control prefix this side sends with.
    const uint8_t recvQuote = transfer.params.recvQuote;
    transfer.params.recvQuote = transfer.params.sendQuote;
    decoded.clear();
    r.pointer = 0;
    r.free = 128;
    resetRunState(transfer);
    for (const std::string& p : packets)
        check(decodeData(transfer, static_cast<int>(p.size()),
                         reinterpret_cast<const uint8_t*>(p.data()), flush));
    decoded.append(reinterpret_cast<const char*>(r.buffer), static_cast<size_t>(128 - r.free));
    check(decoded.size() == size && std::memcmp(decoded.data(), data, size) == 0);
    transfer.params.recvQuote = recvQuote;
}

void putField(const uint8_t* field, int n) {
    PacketBuffer& p = transfer.packet;
    std::memset(p.data, 0, sizeof p.data);
    std::memcpy(p.data, field, static_cast<size_t>(n));
    p.dataLength = static_cast<uint16_t>(n);
}

void runRound(Place place, const uint8_t* field, int n) {
    const ExtensionFields mine = ownExtensionFields();
    ExtensionFields theirs;
    const bool carried = parseExtensionFields(field, n, &theirs);
    check(carried == (n > kPlainFields));
    uint8_t sent[64];
    int sentLength = 0;
    auto keepSent = [&] {
        sentLength = transfer.packet.dataLength;
        check(sentLength >= 0 && sentLength <= 64);
        std::memcpy(sent, transfer.packet.data, static_cast<size_t>(sentLength));
    };
    // Each command and each request to a server starts from the user's block check and
    // the plain exchange.
    transfer.params.blockCheck = chosenBlockCheck;
    transfer.link = PacketLink{};
    forgetExtensions(transfer);
    switch (place) {
        case kAnswerSendInit:
            putField(field, n);
            mergeSendInitData(transfer, n);
            computeMaxDataLength(transfer);
            buildSendInitData(transfer);
            appendExtensionAnswer(transfer);
            keepSent();
            applyExtensions(transfer);
            checkAnswer(sent, sentLength, field, n, theirs, carried);
            checkLink(mine, theirs);
            break;
        case kTakeAnswer:
            buildSendInitData(transfer);
            appendExtensionOffer(transfer);
            keepSent();
            checkOffer(sent, sentLength, mine);
            putField(field, n);
            mergeSendInitData(transfer, n);
            applyExtensions(transfer);
            // The check offered, or 1 when the partner answered another.
            check(transfer.params.blockCheck == 1 || transfer.params.blockCheck == sent[7] - '0');
            checkLink(mine, theirs);
            break;
        case kAnswerInfo:
            putField(field, n);
            mergeSendInitData(transfer, n);
            computeMaxDataLength(transfer);
            buildSendInitData(transfer);
            appendExtensionAnswer(transfer);
            keepSent();
            checkAnswer(sent, sentLength, field, n, theirs, carried);
            break;
        case kTakeInfoAnswer:
            buildSendInitData(transfer);
            keepSent();
            check(sentLength == kPlainFields && printable(sent, sentLength));
            putField(field, n);
            mergeSendInitData(transfer, n);
            computeMaxDataLength(transfer);
            break;
    }
    checkParams();
    checkAgreement(mine, theirs, carried);
    if (n < 8) check(transfer.params.blockCheck == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 8192) return 0;
    useSettings(data);
    size_t at = 4;
    for (int round = 0; round < 3 && at < size; ++round) {
        const Place place = static_cast<Place>(data[at] & 3);
        int n = data[at] >> 2;
        ++at;
        if (static_cast<size_t>(n) > size - at) n = static_cast<int>(size - at);
        // A copy of exactly the field's size, so that any read past it is caught.
        std::string field(reinterpret_cast<const char*>(data + at), static_cast<size_t>(n));
        runRound(place, reinterpret_cast<const uint8_t*>(field.data()), n);
        at += static_cast<size_t>(n);
    }
    checkDataPackets(data + at, size - at);
    return 0;
}
