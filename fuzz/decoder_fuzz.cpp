// Feeds arbitrary bytes to the decoder, the in-place text decoder and the parameter
// merge, and checks that file data of any content goes through encode and decode
// unchanged. The first bytes choose the settings; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"

namespace {

// The record the decoder works on, one for the whole run as a transfer's would be.
Transfer transfer;

void check(bool ok) {
    if (!ok) abort();
}

// Set afresh by fuzzRoundTrip: refill hands out this data piece by piece, and inputPosition counts
// what has been handed out.
const uint8_t* input;
size_t inputSize;
size_t inputPosition;

// Loads the next piece of input into the record buffer, so 300 bytes arrive as 128, 128 and 44.
// While encoding, record.free counts the bytes still to be read; while decoding, it is the room
// left. False at the end of the input ends the encoding.
bool refill(Transfer&) {
    if (inputPosition >= inputSize) return false;
    size_t n = inputSize - inputPosition;
    if (n > 128) n = 128;
    std::memcpy(transfer.record.buffer, input + inputPosition, n);
    inputPosition += n;
    transfer.record.pointer = 0;
    transfer.record.free = static_cast<int16_t>(n);
    return true;
}

std::string decoded;
// Flushes still accepted before flush reports failure; a negative value means no limit.
int flushesLeft;

bool flush(Transfer&) {
    if (flushesLeft == 0) return false;
    if (flushesLeft > 0) --flushesLeft;
    decoded.append(reinterpret_cast<const char*>(transfer.record.buffer),
                   sizeof transfer.record.buffer);
    transfer.record.pointer = 0;
    // The room is 127 rather than 128 because the character that caused the flush is already
    // counted.
    transfer.record.free = 127;
    return true;
}

void useSettings(uint8_t flags, uint8_t sizeByte) {
    static const char kEightBitPrefixes[] =
        "&!\"$%'()*+,-./0123456789:;<=>`abcdefghijklmnopqrstuvwxyz{|}";
    resetSettings();
    transfer.params = activeParams;
    transfer.state = TransferState::kIdle;
    const bool eightBit = flags & 1;
    const bool repeat = flags & 2;
    // The prefix list leaves out '~', which would clash with the repeat prefix set below. The - 1
    // keeps the string's closing zero from being picked.
    transfer.params.eightBitQuote =
        eightBit
            ? static_cast<uint8_t>(kEightBitPrefixes[(flags >> 2) % (sizeof kEightBitPrefixes - 1)])
            : 'Y';
    transfer.params.blockCheck = static_cast<uint8_t>(1 + sizeByte % 3);
    // Gives 20 to 94, the same range fuzzMerge demands after a merge.
    transfer.params.sendPacketSize = static_cast<uint8_t>(20 + sizeByte % 75);
    resetRunState(transfer);
    transfer.record.repeatPrefix = repeat ? '~' : 0;
    resetRunState(transfer);
    // Stays 1 to 4 below the longest data fuzzRoundTrip accepts, depending on the prefixes in use.
    // With size 20, check type 1 and both prefixes it is 13, against a limit of 17.
    transfer.maxDataLength =
        static_cast<uint8_t>(transfer.params.sendPacketSize - 3 - transfer.params.blockCheck -
                             (eightBit ? 1 : 0) - (repeat ? 2 : 0));
}

void fuzzDecoder(const uint8_t* data, size_t size, uint8_t flushes) {
    decoded.clear();
    // Remainder 0 lets every flush succeed; 1, 2 and 3 allow none, one and two before failing, so
    // the decoder also meets a failing write.
    flushesLeft = flushes % 4 == 0 ? -1 : flushes % 4 - 1;
    transfer.record.pointer = 0;
    transfer.record.free = 128;
    // The result is ignored, since arbitrary bytes or a refused flush may end decoding early; only
    // the record's bounds must hold.
    decodeData(transfer, static_cast<int>(size), data, flush);
    check(transfer.record.pointer >= 0 && transfer.record.pointer <= 128);
    check(transfer.record.free >= 0 && transfer.record.free <= 128);
}

void fuzzInPlace(const uint8_t* data, size_t size) {
    const size_t n = size < sizeof transfer.packet.data ? size : sizeof transfer.packet.data;
    std::memcpy(transfer.packet.data, data, n);
    // The full size is given even when fewer bytes were copied, so decodeInPlace also meets a
    // length larger than the field and must bring it below the field's size.
    transfer.packet.dataLength = static_cast<uint16_t>(size);
    const int pointer = transfer.record.pointer;
    const int16_t free = transfer.record.free;
    decodeInPlace(transfer);
    check(transfer.packet.dataLength < sizeof transfer.packet.data);
    check(transfer.packet.data[transfer.packet.dataLength] == 0 || size == 0);
    // Decoding in place must leave the file record's position and room untouched.
    check(transfer.record.pointer == pointer && transfer.record.free == free);
}

void fuzzMerge(const uint8_t* data, size_t size) {
    const size_t n = size < sizeof transfer.packet.data ? size : sizeof transfer.packet.data;
    std::memcpy(transfer.packet.data, data, n);
    mergeSendInitData(transfer, static_cast<int>(n));
    const PacketParams& a = transfer.params;
    check(a.sendPacketSize >= 20 && a.sendPacketSize <= 94);
    check(a.blockCheck >= 1 && a.blockCheck <= 3);
    check(a.sendEol <= 31);
    check(a.sendPadChar <= 31 || a.sendPadChar == 127);
    check(a.recvQuote >= 0x20 && a.recvQuote <= 0x7E);
    const uint8_t e = a.eightBitQuote;
    // 'Y' and 'N' are answers, not prefix characters, so the range and clash checks skip them.
    if (e != 'Y' && e != 'N') {
        check((e >= 0x21 && e <= 0x3E) || (e >= 0x60 && e <= 0x7E));
        check(e != a.sendQuote && e != a.recvQuote);
    }
    check(transfer.record.repeatPrefix == 0 ||
          (transfer.record.repeatPrefix == '~' && a.recvQuote != '~' && a.sendQuote != '~' &&
           e != '~'));
    buildSendInitData(transfer);
    check(transfer.packet.dataLength == 9);
}

void fuzzRoundTrip(const uint8_t* data, size_t size) {
    input = data;
    inputSize = size;
    inputPosition = 0;
    transfer.record.pointer = 0;
    // Nothing is loaded yet, so the first encodeData has to call refill.
    transfer.record.free = 0;
    // Static because the array takes 6 MB, too much for a usual stack. All packets are kept before
    // any is decoded, as encoding and decoding share record.buffer.
    static uint8_t packets[1 << 16][96];
    static int lengths[1 << 16];
    size_t count = 0;
    for (;;) {
        const int e = encodeData(transfer, refill);
        if (e < 0) break;
        check(count < (1 << 16));
        // Besides the data, the packet size covers the sequence number, the type and the block
        // check.
        check(e + 2 + transfer.params.blockCheck <= transfer.params.sendPacketSize);
        std::memcpy(packets[count], transfer.record.encoded, static_cast<size_t>(e));
        lengths[count++] = e;
    }
    decoded.clear();
    flushesLeft = -1;
    transfer.record.pointer = 0;
    transfer.record.free = 128;
    for (size_t i = 0; i < count; ++i) check(decodeData(transfer, lengths[i], packets[i], flush));
    // The last, partly filled record is never flushed, so its 128 - free bytes are added here. For
    // 300 bytes, two flushes give 256 and this adds 44.
    decoded.append(reinterpret_cast<const char*>(transfer.record.buffer),
                   static_cast<size_t>(128 - transfer.record.free));
    check(decoded.size() == size && std::memcmp(decoded.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 20000) return 0;
    const uint8_t flags = data[0];
    const uint8_t sizeByte = data[1];
    data += 2;
    size -= 2;
    useSettings(flags, sizeByte);
    fuzzDecoder(data, size, sizeByte);
    fuzzInPlace(data, size);
    fuzzRoundTrip(data, size);
    // The merge rewrites transfer.params, so it runs last, after the round trip that needs the
    // chosen settings, and starts from fresh ones.
    useSettings(flags, sizeByte);
    fuzzMerge(data, size);
    return 0;
}
