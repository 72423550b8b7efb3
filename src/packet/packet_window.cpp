/*
 * Tracks both ends of a sliding window over sequence numbers modulo 64, each with a table of 64
 * slots indexed by the number itself. On the sending side add() hands out a number, transmitted()
 * stamps each sending with a rising count, and acknowledge() compares those stamps to tell which
 * packets were passed over. On the receiving side arrive() sorts each sound packet, takeInOrder()
 * then releases the held ones in sequence, and the nak functions choose what to ask for again.
 */
#include "packet/packet_window.h"

// ---- Sender ----

void SendWindow::start(int first, int size) {
    *this = SendWindow{};
    first_ = next_ = seqAfter(first, 0);
    size_ = size < 1 ? 1 : size > kLargestWindow ? kLargestWindow : size;
}

int SendWindow::add() {
    const int seq = next_;
    // Numbers come round again after 64 packets, so the slot must lose the acknowledged flag and
    // counts of its previous use.
    slots_[seq] = Slot{};
    next_ = seqAfter(next_, 1);
    return seq;
}

void SendWindow::transmitted(int seq, long long nowMs) {
    Slot& s = slots_[seq & 63];
    // This must run before sentAt changes, because overdue() compares the previous stamp: if
    // sending 5 is unanswered and sending 6 is acknowledged, the repeat is free, and its new stamp
    // 7 ends the overdue state.
    if (s.tries == 0 || !(overdue(seq) || s.received)) ++s.attempts;
    s.received = false;
    if (s.tries < 255) ++s.tries;
    s.sentAt = ++transmissions_;
    s.naked = false;
    s.sentMs = nowMs;
}

bool SendWindow::exhausted(int seq, int limit) const {
    const Slot& s = slots_[seq & 63];
    return awaiting(seq) && !overdue(seq) && !s.received && s.attempts >= limit;
}

void SendWindow::partnerHasAll() {
    if (!empty()) slots_[first_].received = true;
}

bool SendWindow::awaiting(int seq) const {
    // With first_ 62 and next_ 2, four are in flight: 1 lies at distance 3 and may be waiting, 2
    // at distance 4 is not out.
    return seqDistance(first_, seq) < inFlight() && !slots_[seq & 63].acknowledged;
}

bool SendWindow::acknowledge(int seq) {
    // Counted before the check, so even a repeated acknowledgment separates two NAKs in nak().
    ++answers_;
    if (!awaiting(seq)) return false;
    Slot& s = slots_[seq & 63];
    s.acknowledged = true;
    if (s.sentAt > newestAcknowledged_) newestAcknowledged_ = s.sentAt;
    while (first_ != next_ && slots_[first_].acknowledged) first_ = seqAfter(first_, 1);
    return true;
}

bool SendWindow::nak(int seq) {
    if (!awaiting(seq)) return false;
    Slot& s = slots_[seq & 63];
    const bool again = s.naked && s.nakedAt == answers_;
    s.naked = true;
    s.nakedAt = answers_;
    return s.tries <= 1 || overdue(seq) || again;
}

bool SendWindow::overdue(int seq) const {
    return awaiting(seq) && newestAcknowledged_ > slots_[seq & 63].sentAt;
}

// ---- Receiver ----

void ReceiveWindow::start(int expected, int size) {
    *this = ReceiveWindow{};
    expected_ = newest_ = seqAfter(expected, 0);
    size_ = size < 1 ? 1 : size > kLargestWindow ? kLargestWindow : size;
}

ReceiveWindow::Arrival ReceiveWindow::arrive(int seq) {
    seq &= 63;
    ++soundCount_;
    damagedInRow_ = 0;
    lastWasNew_ = false;
    const int ahead = seqDistance(expected_, seq);
    if (ahead < size_) {
        if (held(seq)) return Arrival::kAgain;
        slots_[seq].held = true;
        lastWasNew_ = true;
        // With 10 expected and size 4, packet 12 sets newest_ to 13, and a later 11 leaves it
        // there.
        if (ahead >= seqDistance(expected_, newest_)) newest_ = seqAfter(seq, 1);
        return Arrival::kNew;
    }
    // One of the window before, already written: its acknowledgment was lost.
    if (seqDistance(seq, expected_) <= size_) return Arrival::kAgain;
    return Arrival::kOutside;
}

bool ReceiveWindow::takeInOrder(int* seq) {
    if (!held(expected_)) return false;
    *seq = expected_;
    slots_[expected_] = Slot{};
    const bool last = newest_ == seqAfter(expected_, 1);
    expected_ = seqAfter(expected_, 1);
    if (last) newest_ = expected_;
    // The slot the window now reaches at its end starts empty.
    slots_[seqAfter(expected_, size_ - 1)] = Slot{};
    return true;
}

// Not named yet, or named a window's worth of sound packets ago: the sender, which
// sends a packet again when its NAK comes or when a later packet is answered first,
// has had the time to send it again since.
bool ReceiveWindow::nakAllowed(int seq) const {
    const Slot& s = slots_[seq & 63];
    // The unsigned difference stays right when the counter wraps.
    return !s.named || soundCount_ - s.namedAt >= static_cast<uint32_t>(size_);
}

void ReceiveWindow::named(int seq) {
    Slot& s = slots_[seq & 63];
    s.named = true;
    s.namedAt = soundCount_;
}

int ReceiveWindow::nextNak() {
    if (!lastWasNew_) return -1;
    for (int seq = expected_; seq != newest_; seq = seqAfter(seq, 1)) {
        if (held(seq) || !nakAllowed(seq)) continue;
        named(seq);
        return seq;
    }
    return -1;
}

int ReceiveWindow::nakAfterDamage() {
    ++damagedInRow_;
    if (!nakAllowed(expected_)) return -1;
    named(expected_);
    return expected_;
}

int ReceiveWindow::nakAfterTimeout() {
    // Skips nakAllowed() but still records the naming, so damage soon afterwards does not ask
    // again.
    named(expected_);
    return expected_;
}
