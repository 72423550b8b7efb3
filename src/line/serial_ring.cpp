#include "line/serial_ring.h"

#include <algorithm>
#include <cstring>

namespace {

// The ring's slot after `slot` (a compare, where a signed remainder costs a division's
// worth of instructions for every character).
int nextSlot(int slot) { return slot + 1 == kRxBufferSize ? 0 : slot + 1; }

// The bits of a received character that carry it: all 8 without parity, else the low 7.
uint8_t dataBits(uint8_t parity) { return parity == kParityNone ? 0xFF : 0x7F; }

// The characters the ring never keeps: NUL, and under flow control XON and XOFF (on the
// bits that carry a character). Made once a chunk, so that the loops testing every
// character keep the rules in locals.
struct DroppedRule {
    explicit DroppedRule(const LineSettings& rules)
        : flowControl(rules.flowControl != 0),
          bits(dataBits(rules.parity)),
          xoff(rules.xoff & bits),
          xon(rules.xon & bits) {}
    bool drops(uint8_t c) const {
        return c == 0 || (flowControl && ((c & bits) == xoff || (c & bits) == xon));
    }
    const bool flowControl;
    const uint8_t bits;
    const uint8_t xoff;
    const uint8_t xon;
};

}  // namespace

uint8_t withParity(uint8_t c, uint8_t parity) {
    uint8_t low = c & 0x7F;
    bool oddOnes = __builtin_popcount(low) & 1;
    switch (parity) {
        case kParityNone:
            return c;
        case kParityEven:
            return oddOnes ? low | 0x80 : low;
        case kParityOdd:
            return oddOnes ? low : low | 0x80;
        case kParityMark:
            return c | 0x80;
        default:
            return low;  // SPACE and any other value
    }
}

// A dropped character acts: a NUL does nothing; with flow control XOFF holds our
// output and XON releases it.
void ReceiveRing::actOnDropped(uint8_t raw, uint8_t bits, uint8_t xoff, uint8_t xon, Stored& s) {
    if (raw == 0) return;
    const uint8_t c = raw & bits;
    if (c == xoff) {
        if (!outputHeld_) s.held = true;
        outputHeld_ = true;
    } else if (c == xon) {
        if (outputHeld_) s.released = true;
        outputHeld_ = false;
    }
}

ReceiveRing::Stored ReceiveRing::store(const uint8_t* chunk, int n, const LineSettings& rules) {
    // The rules and the ring's place are kept in locals for the loop: a store into the
    // ring (a byte array) could otherwise stand for any of them and make each be read
    // again for every character.
    const DroppedRule dropped(rules);
    int head = head_;
    int count = count_;
    bool full = false;  // a character was lost
    Stored s;
    for (int i = 0; i < n;) {
        // A run of ordinary characters goes into the ring in one or two copies.
        int end = i;
        while (end < n && !dropped.drops(chunk[end])) ++end;
        const int fits = std::min(end - i, kRxBufferSize - count);
        for (int done = 0; done < fits;) {
            const int piece = std::min(fits - done, kRxBufferSize - head);
            std::memcpy(buffer_ + head, chunk + i + done, static_cast<size_t>(piece));
            head = head + piece == kRxBufferSize ? 0 : head + piece;
            done += piece;
        }
        count += fits;
        if (fits > 0) s.any = true;
        if (fits < end - i) full = true;
        if (end == n) break;
        actOnDropped(chunk[end], dropped.bits, dropped.xoff, dropped.xon, s);
        i = end + 1;
    }
    head_ = head;
    count_ = count;
    // More than three quarters full (or full, a character lost): hold the partner.
    if (dropped.flowControl && !xoffSent_ && (count > kXoffThreshold || full)) {
        xoffSent_ = true;
        s.sendXoff = true;
    }
    return s;
}

ReceiveRing::Stored ReceiveRing::pass(uint8_t* chunk, int* n, const LineSettings& rules) {
    const DroppedRule dropped(rules);
    const int count = *n;
    int kept = 0;
    Stored s;
    for (int i = 0; i < count;) {
        int end = i;
        while (end < count && !dropped.drops(chunk[end])) ++end;
        if (kept != i) std::memmove(chunk + kept, chunk + i, static_cast<size_t>(end - i));
        kept += end - i;
        if (end == count) break;
        actOnDropped(chunk[end], dropped.bits, dropped.xoff, dropped.xon, s);
        i = end + 1;
    }
    *n = kept;
    return s;
}

int ReceiveRing::take() {
    if (count_ == 0) return -1;
    int c = buffer_[tail_];
    tail_ = nextSlot(tail_);
    --count_;
    return c;
}

int ReceiveRing::run(const uint8_t** start) const {
    *start = buffer_ + tail_;
    return std::min(count_, kRxBufferSize - tail_);
}

void ReceiveRing::consume(int n) {
    n = std::clamp(n, 0, count_);
    tail_ += n;
    if (tail_ >= kRxBufferSize) tail_ -= kRxBufferSize;
    count_ -= n;
}

bool ReceiveRing::resumeDue(const LineSettings& rules) {
    if (!rules.flowControl || !xoffSent_ || count_ >= kXonThreshold) return false;
    xoffSent_ = false;
    return true;
}

void ReceiveRing::clear() { head_ = tail_ = count_ = 0; }

void ReceiveRing::reset() {
    clear();
    xoffSent_ = false;
    outputHeld_ = false;
}
