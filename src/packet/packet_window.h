// The sliding window of data packets: a range of sequence numbers (modulo 64) that
// starts at the oldest packet not yet acknowledged (sender) or the next packet to
// write (receiver). Only the bookkeeping lives here; the machines send, read and
// write. The data of the packets in the window is kept in slots the transfer owns.
#pragma once

#include <cstdint>

#include "packet/extensions.h"
#include "packet/packet_io.h"

/// The distance from sequence number `from` forward to `to`, modulo 64.
inline int seqDistance(int from, int to) { return ((to - from) % 64 + 64) % 64; }
/// `seq` moved on by `n`, modulo 64.
inline int seqAfter(int seq, int n) { return ((seq + n) % 64 + 64) % 64; }

/// The encoded data of the packets in a window (sender or receiver): a slot for each
/// number a window holds at once, each as long as the longest packet carries.
class WindowSlots {
  public:
    /// The data of the packet numbered `seq`, and its length.
    uint8_t* data(int seq) { return data_[seq % kSlots]; }
    uint16_t& length(int seq) { return length_[seq % kSlots]; }

  private:
    // The numbers in a window are fewer than 32 and consecutive, so the low five bits
    // tell them apart.
    static constexpr int kSlots = 32;
    static_assert(kLargestWindow < kSlots);
    uint8_t data_[kSlots][kMaxDataField];
    uint16_t length_[kSlots] = {};
};

/// The sender's side: which packets are out, which are acknowledged, how often each
/// has gone out.
class SendWindow {
  public:
    void start(int first, int size);
    int first() const { return first_; }
    int next() const { return next_; }
    int size() const { return size_; }
    int inFlight() const { return seqDistance(first_, next_); }
    bool empty() const { return inFlight() == 0; }
    /// The next new packet's number lies in the window.
    bool hasRoom() const { return inFlight() < size_; }
    /// Takes the next number for a new packet and returns it.
    int add();
    /// Records that packet `seq` went out (the first time or again) at `nowMs`.
    void transmitted(int seq, long long nowMs);
    /// When packet `seq` last went out.
    long long lastSent(int seq) const { return slots_[seq & 63].sentMs; }
    /// How often packet `seq` went out.
    int tries(int seq) const { return slots_[seq & 63].tries; }
    /// Packet `seq` has used `limit` attempts and is not overdue. A sending counts as an
    /// attempt unless it went out overdue: a later packet got through meanwhile, so the
    /// line works and noise took the earlier sending. Such sendings are few, as each
    /// needs a packet of the window acknowledged for the first time.
    bool exhausted(int seq, int limit) const;
    /// Packet `seq` is out and not yet acknowledged.
    bool awaiting(int seq) const;
    /// An acknowledgment of `seq`: true when it acknowledged a packet that was waiting
    /// for it. The window then starts at the oldest packet still unacknowledged.
    bool acknowledge(int seq);
    /// A NAK of `seq` has come: true when the packet is to go out again. It is waiting
    /// for its acknowledgment, and it went out only once, or an acknowledgment has come
    /// for a packet sent after its last sending, or this is the second NAK of it with
    /// no acknowledgment between. A partner may name a missing packet after each
    /// packet it takes, so a NAK that follows an acknowledgment of a packet sent
    /// before the last sending was made before that sending could reach the partner
    /// and asks for nothing new; a second one in a row comes from its time-out.
    bool nak(int seq);
    /// A NAK of the number after the newest packet out: the partner has every packet
    /// and waits for the next, so the acknowledgment of the oldest was lost. The
    /// oldest goes again to bring one back, and that sending takes none of its
    /// attempts (the partner bounds how often it asks).
    void partnerHasAll();
    /// Packet `seq` waits for its acknowledgment while one has come for a packet sent
    /// after its last sending. Answers come back in the order packets went out, so its
    /// own acknowledgment, or the packet itself, was lost on the way.
    bool overdue(int seq) const;

  private:
    struct Slot {
        bool acknowledged = false;
        uint8_t tries = 0;
        uint8_t attempts = 0;   // the sendings that count towards the limit
        uint32_t sentAt = 0;    // the number of the last transmission of the packet
        bool naked = false;     // a NAK of it has come since its last sending
        uint32_t nakedAt = 0;   // answers_ when that NAK came
        bool received = false;  // the partner is known to have it
        long long sentMs = 0;
    };
    Slot slots_[64];
    int first_ = 0;
    int next_ = 0;
    int size_ = 1;
    uint32_t transmissions_ = 0;
    uint32_t newestAcknowledged_ = 0;  // sentAt of the latest sending acknowledged
    uint32_t answers_ = 0;             // acknowledgments that have come, repeats included
};

/// The receiver's side: which packets of the window are held, which are missing, and
/// which of the missing ones may be asked for again.
class ReceiveWindow {
  public:
    enum class Arrival {
        kNew,      ///< in the window and not held: the caller keeps it
        kAgain,    ///< held already, or of the window before: acknowledged again
        kOutside,  ///< neither
    };
    void start(int expected, int size);
    int expected() const { return expected_; }
    int size() const { return size_; }
    /// A sound data packet numbered `seq` has arrived.
    Arrival arrive(int seq);
    /// The packet at the start of the window, when it is held: true with its number,
    /// and the window moves past it (the caller writes it).
    bool takeInOrder(int* seq);
    /// The next missing packet to NAK after a new packet arrived, or -1: each packet
    /// missing before the newest one held is named once. It is named again only once
    /// the sender has had time to send it again unasked, that is after a window's worth
    /// of sound packets since it was named, or after a time-out (nakAfterTimeout).
    /// After a repeat nothing is named: a repeat shows no new gap, and the sender is
    /// busy with what was asked for.
    int nextNak();
    /// The packet to NAK after a damaged packet, or -1: the oldest missing, unless it
    /// was named within the last window's worth of sound packets, so that damage never
    /// asks for what was asked for a moment ago.
    int nakAfterDamage();
    /// The packet to NAK after a time-out or Return: the start of the window.
    int nakAfterTimeout();
    /// Damaged packets since the last sound one.
    int damagedInRow() const { return damagedInRow_; }

  private:
    bool held(int seq) const { return slots_[seq & 63].held; }
    bool nakAllowed(int seq) const;
    void named(int seq);
    struct Slot {
        bool held = false;
        bool named = false;
        uint32_t namedAt = 0;  // soundCount_ when it was last named
    };
    Slot slots_[64];
    int expected_ = 0;
    int newest_ = 0;  // one past the newest packet held (the start when none is held)
    int size_ = 1;
    uint32_t soundCount_ = 0;  // sound packets so far, repeats included
    bool lastWasNew_ = false;  // the last sound packet was one not held before
    int damagedInRow_ = 0;
};
