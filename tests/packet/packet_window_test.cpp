// The sliding window's bookkeeping, driven by sequences of losses, duplicates and
// packets out of order: what the sender sends again and when its window moves, what
// the receiver writes, acknowledges again and NAKs.
#include "packet/packet_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// ---- The sender ----------------------------------------------------------------

enum class SendOp {
    kSend,     // a new packet goes out: its number is `seq`
    kResend,   // packet `seq` goes out again
    kAck,      // an acknowledgment of `seq` arrives: `expect` whether it counted
    kNak,      // a NAK of `seq` arrives: `expect` whether it asks for the packet again
    kOverdue,  // `expect` whether packet `seq` is overdue
};
// One line of a sender script. The `expect` field is read for kAck, kNak and kOverdue only; for
// kSend and kResend the run checks fixed conditions instead, so those rows leave it at its
// default.
struct SendStep {
    SendOp op;
    int seq;
    bool expect = true;
    // Packet numbers run from 0 to 63, so -1 can never be mistaken for a window start that should
    // be checked.
    int first = -1;  // the start of the window afterwards, -1: not looked at
};
// A whole scenario: the window starts at number `start` with room for `size` packets, the steps
// run in order on that one window, and `roomAtEnd` is what hasRoom() must say after the last of
// them.
struct SendCase {
    const char* name;
    int start;
    int size;
    std::vector<SendStep> steps;
    bool roomAtEnd;
};

// Each step depends on the state left by the ones before it, so inserting or swapping steps
// changes what the later ones must expect. In the wrap case, packets 62, 63, 0 and 1 are out;
// acknowledging 0 first leaves the start at 62, then 62 moves it to 63, and 63 moves it over the
// already acknowledged 0 straight to 1.
TEST(SendWindow, LossesDuplicatesAndReordering) {
    using O = SendOp;
    // Rows give operation, number, expected answer and window start. In the row with the lost
    // packet, 2 was first sent before 0 went again, so its acknowledgment says nothing about the
    // resend: 0 is not overdue and a NAK of it is refused. In the row where the resend is lost
    // too, 2 goes out after the resend, so the same acknowledgment proves the resend was passed
    // over.
    const SendCase cases[] = {
        {"in order, each acknowledged on its own",
         0,
         3,
         {{O::kSend, 0},
          {O::kSend, 1},
          {O::kSend, 2},
          {O::kAck, 0, true, 1},
          {O::kAck, 1, true, 2},
          {O::kAck, 2, true, 3}},
         true},
        {"a full window has no room until its oldest is acknowledged",
         0,
         2,
         {{O::kSend, 0}, {O::kSend, 1}, {O::kAck, 1, true, 0}},
         false},
        {"acknowledgments out of order move the window only past the oldest",
         10,
         4,
         {{O::kSend, 10},
          {O::kSend, 11},
          {O::kSend, 12},
          {O::kAck, 12, true, 10},
          {O::kAck, 11, true, 10},
          {O::kAck, 10, true, 13}},
         true},
        {"a duplicate acknowledgment, and one of a packet never sent, count for nothing",
         0,
         4,
         {{O::kSend, 0},
          {O::kAck, 0, true, 1},
          {O::kAck, 0, false, 1},
          {O::kAck, 5, false, 1},
          {O::kAck, 1, false, 1}},
         true},
        {"a lost packet: its first NAK sends it again, a NAK made before that does not",
         0,
         4,
         {{O::kSend, 0},
          {O::kSend, 1},
          {O::kSend, 2},
          {O::kAck, 1, true, 0},
          {O::kNak, 0, true},
          {O::kResend, 0},
          {O::kAck, 2, true, 0},  // sent before the resend
          {O::kNak, 0, false},
          {O::kOverdue, 0, false}},
         true},
        {"NAKs of two gaps after each acknowledgment ask for nothing new; a second NAK "
         "with no acknowledgment between, the partner's time-out, asks again",
         0,
         6,
         {{O::kSend, 0},
          {O::kSend, 1},
          {O::kSend, 2},
          {O::kSend, 3},
          {O::kAck, 1, true, 0},
          {O::kNak, 0, true},
          {O::kResend, 0},
          {O::kAck, 3, true, 0},
          {O::kNak, 0, false},
          {O::kNak, 2, true},
          {O::kResend, 2},
          {O::kNak, 0, true},
          {O::kResend, 0},
          {O::kNak, 2, false},
          {O::kNak, 2, true},
          {O::kAck, 0, true, 2},
          {O::kAck, 2, true, 4}},
         true},
        {"the resend lost too: an acknowledgment of a later sending asks again",
         0,
         4,
         {{O::kSend, 0},
          {O::kSend, 1},
          {O::kNak, 0, true},
          {O::kResend, 0},
          {O::kSend, 2},
          {O::kAck, 2, true, 0},
          {O::kOverdue, 0, true},
          {O::kNak, 0, true}},
         true},
        {"a lost acknowledgment: the oldest is overdue once a later one is answered",
         0,
         4,
         {{O::kSend, 0},
          {O::kSend, 1},
          {O::kAck, 1, true, 0},
          {O::kOverdue, 0, true},
          {O::kResend, 0},
          {O::kOverdue, 0, false},
          {O::kAck, 0, true, 2}},
         true},
        {"a NAK of the next packet, not yet out, asks for nothing",
         5,
         3,
         {{O::kSend, 5}, {O::kAck, 5, true, 6}, {O::kNak, 6, false}},
         true},
        {"numbers wrap at 64",
         62,
         4,
         {{O::kSend, 62},
          {O::kSend, 63},
          {O::kSend, 0},
          {O::kSend, 1},
          {O::kAck, 0, true, 62},
          {O::kAck, 62, true, 63},
          {O::kAck, 63, true, 1},
          {O::kAck, 1, true, 2}},
         true},
        {"31 packets, the largest window, across the wrap",
         40,
         31,
         {{O::kSend, 40}, {O::kAck, 40, true, 41}},
         true},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, so no sending times or acknowledgments carry over from the
        // case before.
        SendWindow w;
        w.start(c.start, c.size);
        // Not real time but a count of transmissions. It rises by one per sending, so no two
        // sendings share a time and the window can tell which of two packets went out later.
        long long clock = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const SendStep& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op) {
                case O::kSend:
                    // An assertion rather than an expectation: add() needs a free place, and the
                    // rest of the script would mean nothing without it.
                    ASSERT_TRUE(w.hasRoom());
                    // The window chooses the number itself; the script's `seq` only checks the
                    // choice. With a start of 62 the third add() must give 0.
                    EXPECT_EQ(w.add(), s.seq);
                    // Adding a packet and recording its sending are separate calls. A new packet
                    // needs both, while a resend records only the sending.
                    w.transmitted(s.seq, ++clock);
                    break;
                case O::kResend:
                    // Only a packet that is in the window and not yet acknowledged may go again.
                    EXPECT_TRUE(w.awaiting(s.seq));
                    w.transmitted(s.seq, ++clock);
                    EXPECT_EQ(w.lastSent(s.seq), clock);
                    break;
                case O::kAck:
                    EXPECT_EQ(w.acknowledge(s.seq), s.expect);
                    break;
                case O::kNak:
                    // The call is more than a query: a repeated NAK can get a different answer. In
                    // the case with two gaps, after 2 has gone again, its first NAK is refused and
                    // the next one, with no acknowledgment between, is granted.
                    EXPECT_EQ(w.nak(s.seq), s.expect);
                    break;
                case O::kOverdue:
                    EXPECT_EQ(w.overdue(s.seq), s.expect);
                    break;
            }
            // Checked after the operation, so a row states where the window stands once its step
            // has taken effect.
            if (s.first >= 0) {
                EXPECT_EQ(w.first(), s.first);
            }
        }
        // Room depends on the distance from the oldest unacknowledged packet, not on how many are
        // unanswered. With size 2, packets 0 and 1 out and only 1 acknowledged, there is still no
        // room because 0 holds the start.
        EXPECT_EQ(w.hasRoom(), c.roomAtEnd);
    }
}

TEST(SendWindow, TheLargestWindowFillsAndCountsEachPacketsSendings) {
    SendWindow w;
    // The 31 numbers run from 50 to 63 and on from 0 to 16, so the window is filled across the
    // wrap.
    w.start(50, 31);
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(w.hasRoom());
        const int seq = w.add();
        EXPECT_EQ(seq, (50 + i) % 64);
        w.transmitted(seq, i);
    }
    // One packet more would exceed the size given to start(), although 33 of the 64 numbers are
    // still unused.
    EXPECT_FALSE(w.hasRoom());
    EXPECT_EQ(w.inFlight(), 31);
    // Packet 50 was sent once in the loop, so these two bring its count to 3, while its neighbour
    // 51 must stay at 1: the count belongs to the packet, not to the window.
    w.transmitted(50, 100);
    w.transmitted(50, 101);
    EXPECT_EQ(w.tries(50), 3);
    EXPECT_EQ(w.tries(51), 1);
    // Acknowledged oldest first, so the start moves on by one each time and ends at 81 % 64 = 17,
    // the next number to be given out.
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(w.acknowledge((50 + i) % 64));
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.first(), (50 + 31) % 64);
}

// A sending counts towards the limit unless a later packet got through since the one
// before: noise, not a dead line, took that one.
TEST(SendWindow, OnlySendingsWithoutLaterProgressUseUpAttempts) {
    SendWindow w;
    w.start(0, 4);
    long long clock = 0;
    w.add();
    // Four sendings at times 1 to 4 with nothing answered, so all four count as attempts: one
    // below the limit of 5.
    for (int i = 0; i < 4; ++i) w.transmitted(0, ++clock);
    EXPECT_FALSE(w.exhausted(0, 5));
    EXPECT_EQ(w.add(), 1);
    w.transmitted(1, ++clock);
    // Packet 1 went out at time 5, after the last sending of packet 0 at time 4. Its
    // acknowledgment shows that the line works and that packet 0 was lost on the way.
    ASSERT_TRUE(w.acknowledge(1));
    // Four attempts are used and the limit is 4, yet the packet is not given up, because its next
    // sending would be free.
    EXPECT_FALSE(w.exhausted(0, 4)) << "overdue: it may go again";
    w.transmitted(0, ++clock);  // overdue: no attempt
    // tries() counts every sending, free or not, so it says 5 where only 4 count towards the
    // limit.
    EXPECT_EQ(w.tries(0), 5);
    EXPECT_FALSE(w.exhausted(0, 5));
    // The free sending used up the credit from packet 1's acknowledgment. This sixth sending is
    // the fifth attempt and reaches the limit.
    w.transmitted(0, ++clock);  // nothing got through since: an attempt
    EXPECT_TRUE(w.exhausted(0, 5));
    // One sending against a limit of 1 would be exhausted if the packet were still waiting; an
    // acknowledged packet never is.
    EXPECT_FALSE(w.exhausted(1, 1)) << "acknowledged";

    // A NAK of the next number: the partner has them all, and the oldest goes again
    // to bring its acknowledgment back without an attempt.
    SendWindow v;
    v.start(0, 2);
    v.add();
    for (int i = 0; i < 5; ++i) v.transmitted(0, ++clock);
    EXPECT_TRUE(v.exhausted(0, 5));
    // Acknowledges nothing by itself: packet 0 stays in the window and may go once more.
    v.partnerHasAll();
    EXPECT_FALSE(v.exhausted(0, 5));
    // The permission covers this one sending. The attempts stay at 5, so the packet is exhausted
    // again right after it.
    v.transmitted(0, ++clock);
    EXPECT_TRUE(v.exhausted(0, 5));
}

// ---- The receiver --------------------------------------------------------------

using Arrival = ReceiveWindow::Arrival;

enum class RecvOp {
    kArrive,   // a sound data packet `seq`: `arrival` as classified
    kDamaged,  // a damaged packet: `naks` is what is NAKed (at most one)
    kTimeOut,  // a time-out: `naks` is what is NAKed
};
// One line of a receiver script. Only kArrive reads `seq` and `arrival`; rows for damage and
// time-outs fill them with 0 and New, which mean nothing there.
struct RecvStep {
    RecvOp op;
    int seq;
    Arrival arrival;
    std::vector<int> written;  // the packets written in order afterwards
    std::vector<int> naks;     // the NAKs sent afterwards
};
struct RecvCase {
    const char* name;
    int start;
    int size;
    std::vector<RecvStep> steps;
};

// Every step checks three things: how the packet was classified, what became ready to write and
// what was NAKed. For example, with 8 written, the arrival of 11 writes nothing and NAKs 9 and 10;
// 10 is then held in silence, and 9 releases 9, 10 and 11 together.
TEST(ReceiveWindow, LossesDuplicatesAndReordering) {
    using O = RecvOp;
    const Arrival New = Arrival::kNew, Again = Arrival::kAgain, Outside = Arrival::kOutside;
    // A packet up to one window size behind the start is a duplicate; anything else out of the
    // window is outside. With start 10 and size 4, the window is 10 to 13, so 6 is a duplicate
    // while 5 and 14 are outside.
    const RecvCase cases[] = {
        {"in order: each written at once",
         0,
         4,
         {{O::kArrive, 0, New, {0}, {}},
          {O::kArrive, 1, New, {1}, {}},
          {O::kArrive, 2, New, {2}, {}}}},
        {"a lost packet: NAKed once when a later one shows the gap, kept packets written "
         "once it comes",
         0,
         4,
         {{O::kArrive, 0, New, {0}, {}},
          {O::kArrive, 2, New, {}, {1}},
          {O::kArrive, 3, New, {}, {}},
          {O::kArrive, 1, New, {1, 2, 3}, {}}}},
        {"two lost packets: each NAKed once",
         8,
         6,
         {{O::kArrive, 8, New, {8}, {}},
          {O::kArrive, 11, New, {}, {9, 10}},
          {O::kArrive, 10, New, {}, {}},
          {O::kArrive, 9, New, {9, 10, 11}, {}}}},
        {"damage asks once; neither more damage nor sound packets soon after ask again",
         0,
         4,
         {{O::kDamaged, 0, New, {}, {0}},
          {O::kDamaged, 0, New, {}, {}},
          {O::kDamaged, 0, New, {}, {}},
          {O::kArrive, 1, New, {}, {}},
          {O::kDamaged, 0, New, {}, {}},
          {O::kArrive, 2, New, {}, {}},
          {O::kArrive, 0, New, {0, 1, 2}, {}},
          {O::kDamaged, 0, New, {}, {3}}}},
        {"a time-out always asks for the start of the window",
         20,
         4,
         {{O::kTimeOut, 0, New, {}, {20}},
          {O::kTimeOut, 0, New, {}, {20}},
          {O::kArrive, 21, New, {}, {}},
          {O::kArrive, 20, New, {20, 21}, {}},
          {O::kTimeOut, 0, New, {}, {22}}}},
        {"duplicates of packets written, or held, are acknowledged again and NAK nothing",
         0,
         4,
         {{O::kArrive, 0, New, {0}, {}},
          {O::kArrive, 0, Again, {}, {}},
          {O::kArrive, 2, New, {}, {1}},
          {O::kArrive, 2, Again, {}, {}},
          {O::kArrive, 1, New, {1, 2}, {}},
          {O::kArrive, 1, Again, {}, {}}}},
        {"a window's worth of sound packets after its NAK, a new one asks again",
         0,
         4,
         {{O::kArrive, 0, New, {0}, {}},
          {O::kArrive, 2, New, {}, {1}},  // named as the 2nd sound packet
          {O::kArrive, 2, Again, {}, {}},
          {O::kArrive, 3, New, {}, {}},
          {O::kArrive, 3, Again, {}, {}},
          {O::kArrive, 2, Again, {}, {}},  // the 4th since: a repeat asks nothing
          {O::kArrive, 4, New, {}, {1}},
          {O::kDamaged, 0, New, {}, {}},
          {O::kArrive, 1, New, {1, 2, 3, 4}, {}}}},
        {"damage a window's worth of sound packets after the NAK asks again",
         10,
         2,
         {{O::kDamaged, 0, New, {}, {10}},
          {O::kArrive, 11, New, {}, {}},
          {O::kArrive, 11, Again, {}, {}},
          {O::kDamaged, 0, New, {}, {10}},
          {O::kDamaged, 0, New, {}, {}}}},
        {"a packet of the window before is a duplicate, one beyond the window is outside",
         10,
         4,
         {{O::kArrive, 6, Again, {}, {}},
          {O::kArrive, 14, Outside, {}, {}},
          {O::kArrive, 5, Outside, {}, {}},
          {O::kArrive, 13, New, {}, {10, 11, 12}}}},
        {"reordered across the wrap at 64",
         62,
         5,
         {{O::kArrive, 0, New, {}, {62, 63}},
          {O::kArrive, 63, New, {}, {}},
          {O::kArrive, 62, New, {62, 63, 0}, {}},
          {O::kArrive, 1, New, {1}, {}},
          {O::kArrive, 61, Again, {}, {}},
          {O::kArrive, 60, Outside, {}, {}}}},
    };
    for (const RecvCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveWindow w;
        w.start(c.start, c.size);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const RecvStep& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            std::vector<int> naks;
            switch (s.op) {
                case O::kArrive:
                    EXPECT_EQ(static_cast<int>(w.arrive(s.seq)), static_cast<int>(s.arrival));
                    break;
                case O::kDamaged:
                    // A negative answer means that this damage asks for nothing, because a NAK is
                    // already on its way.
                    if (const int n = w.nakAfterDamage(); n >= 0) naks.push_back(n);
                    break;
                case O::kTimeOut:
                    // Added without a test for a negative value, since a time-out must name a
                    // packet each time; a negative one would show up in the comparison below.
                    naks.push_back(w.nakAfterTimeout());
                    break;
            }
            std::vector<int> written;
            // Takes packets until the next number in order is missing. It runs after every kind of
            // step, so a packet released by damage or a time-out would be caught as well.
            for (int seq = 0; w.takeInOrder(&seq);) written.push_back(seq);
            EXPECT_EQ(written, s.written);
            // Only an arrival can reveal gaps, and there may be several, so they are fetched until
            // a negative answer. Damage and time-outs have already returned their single NAK
            // above. Fetching comes after the writing, when the window has moved up.
            if (s.op == O::kArrive)
                for (int n = w.nextNak(); n >= 0; n = w.nextNak()) naks.push_back(n);
            // Compares the order too: gaps must be NAKed from the oldest up.
            EXPECT_EQ(naks, s.naks);
        }
    }
}

TEST(WindowSlots, HoldTheLongestPacketForEveryNumberOfAWindow) {
    // The numbers of one window are told apart by their slots.
    auto slots = std::make_unique<WindowSlots>();
    // Tries every possible start, so the wrap falls at each place in the window. From 40, for
    // example, the numbers are 40 to 63 and then 0 to 6.
    for (int first = 0; first < 64; ++first) {
        for (int i = 0; i < 31; ++i) {
            const int seq = (first + i) % 64;
            slots->data(seq)[0] = static_cast<uint8_t>(i);
            // The last byte of a packet of 9024 characters. Marking both ends shows a slot that is
            // too short and runs into its neighbour.
            slots->data(seq)[9023] = static_cast<uint8_t>(i);
            slots->length(seq) = static_cast<uint16_t>(i);
        }
        // Read back in a second loop, once all 31 are written. Checking each one right after
        // writing it would miss two numbers that share a slot.
        for (int i = 0; i < 31; ++i) {
            const int seq = (first + i) % 64;
            ASSERT_EQ(slots->data(seq)[0], i);
            ASSERT_EQ(slots->data(seq)[9023], i);
            ASSERT_EQ(slots->length(seq), i);
        }
    }
}

}  // namespace
