#include "machine/serial_ring.h"

#include <algorithm>

namespace {

// The ring's slot after `slot` (a compare, where a signed remainder costs a division's
// worth of instructions for every character).
int nextSlot(int slot) { return slot + 1 == kRxBufferSize ? 0 : slot + 1; }

// The bits of a received character that carry it: all 8 without parity, else the low 7.
uint8_t dataBits(uint8_t parity) { return parity == kParityNone ? 0xFF : 0x7F; }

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

ReceiveRing::Stored ReceiveRing::store(const uint8_t* chunk, int n, const LineSettings& rules) {
    // The rules and the ring's place are kept in locals for the loop: a store into the
    // ring (a byte array) could otherwise stand for any of them and make each be read
    // again for every character.
    const bool flowControl = rules.flowControl;
    const uint8_t bits = dataBits(rules.parity);
    const uint8_t xoff = rules.xoff & bits;
    const uint8_t xon = rules.xon & bits;
    int head = head_;
    int count = count_;
    bool xoffSent = xoffSent_;
    Stored s;
    for (int i = 0; i < n; ++i) {
        uint8_t c = chunk[i];
        if (c == 0) continue;
        if (flowControl) {
            if ((c & bits) == xoff) {
                if (!outputHeld_) s.held = true;
                outputHeld_ = true;
                continue;
            }
            if ((c & bits) == xon) {
                if (outputHeld_) s.released = true;
                outputHeld_ = false;
                continue;
            }
        }
        if (count < kRxBufferSize) {
            buffer_[head] = c;
            head = nextSlot(head);
            ++count;
            s.any = true;
            if (count <= kXoffThreshold) continue;
        }
        // More than three quarters full (or full, the character lost): hold the partner.
        if (flowControl && !xoffSent) {
            xoffSent = true;
            s.sendXoff = true;
        }
    }
    head_ = head;
    count_ = count;
    xoffSent_ = xoffSent;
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
