// The length of the data packets under long packets, driven by sequences of packets
// answered at once and packets that had to go again: where the length starts, how it
// grows while the line is on trial and after, when it halves, that packets made with an
// earlier length change nothing once the trial is over, how many packets may be out on
// trial, and the limit the pace of the answers sets.
#include "packet/packet_lengths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

enum class Op {
    kMake,    // packet `packet` is made with the length in force
    kAtOnce,  // packet `packet` was answered at its first sending
    kAgain,   // packet `packet` had to go again
    kSound,   // `packet` new packets are made and answered at once, one after another
};
struct Step {
    Op op;
    int packet;
    int budget;  // the length afterwards
};
struct Case {
    const char* name;
    int plain;
    int agreed;
    int startsAt;
    std::vector<Step> steps;
};

// Answers come all at once (no pace is known) unless a case says otherwise.
constexpr long long kNoTimeout = 0;

TEST(PacketLengths, GrowOnTrialThenAfterSoundRunsAndHalveOnPacketsSentAgain) {
    static_assert(kSoundRunToGrow == 8 && kTrialShare == 4, "the cases count on these");
    const Case cases[] = {
        {"on trial the length is a quarter of the data answered at once, up to the agreement",
         86,
         9000,
         86,
         {{Op::kSound, 4, 86},  // 344 answered: a quarter is the plain length
          {Op::kSound, 1, 107},
          {Op::kSound, 1, 134},
          {Op::kSound, 1, 167},
          {Op::kSound, 20, 9000},
          {Op::kSound, 5, 9000}}},
        {"the first packet sent again ends the trial and halves the length, whatever it "
         "was made with",
         86,
         9000,
         86,
         {{Op::kMake, 1, 86},
          {Op::kSound, 10, 327},
          {Op::kAgain, 1, 163},
          // From then on only a run of 8 of the length in force doubles it.
          {Op::kSound, 7, 163},
          {Op::kSound, 1, 326}}},
        {"after the trial each packet of the length in force sent again halves it, down to "
         "the plain one",
         86,
         9000,
         86,
         {{Op::kSound, 10, 327},
          {Op::kMake, 1, 327},
          {Op::kAgain, 1, 163},
          {Op::kMake, 2, 163},
          {Op::kAgain, 2, 86},
          {Op::kMake, 3, 86},
          {Op::kAgain, 3, 86}}},
        {"after the trial packets made before a change neither halve nor grow the length now "
         "in force",
         86,
         9000,
         86,
         {{Op::kMake, 1, 86},
          {Op::kAgain, 1, 86},  // ends the trial at the plain length
          {Op::kSound, 8, 172},
          {Op::kMake, 2, 172},
          {Op::kMake, 3, 172},
          {Op::kMake, 4, 172},
          {Op::kAgain, 2, 86},
          {Op::kAgain, 3, 86},  // made at 172: its trouble is answered already
          {Op::kSound, 7, 86},
          {Op::kAtOnce, 4, 86},  // made at 172: not one of the run
          {Op::kSound, 1, 172}}},
        {"after the trial a packet sent again, of any length, starts the run over",
         86,
         9000,
         86,
         {{Op::kMake, 1, 86},
          {Op::kAgain, 1, 86},
          {Op::kSound, 8, 172},
          {Op::kMake, 2, 172},
          {Op::kSound, 8, 344},
          {Op::kSound, 7, 344},
          {Op::kAgain, 2, 344},
          {Op::kSound, 7, 344},
          {Op::kSound, 1, 688}}},
        {"the lengths of the plain exchange never change",
         88,
         88,
         88,
         {{Op::kSound, 40, 88}, {Op::kMake, 1, 88}, {Op::kAgain, 1, 88}, {Op::kSound, 8, 88}}},
        {"an agreement below the plain length holds the length there",
         86,
         50,
         50,
         {{Op::kSound, 16, 50}, {Op::kMake, 1, 50}, {Op::kAgain, 1, 50}}},
        {"the growth stops at the agreement, and halving starts from there",
         86,
         500,
         86,
         {{Op::kSound, 30, 500}, {Op::kMake, 1, 500}, {Op::kAgain, 1, 250}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketLengths lengths;
        lengths.start(c.plain, c.agreed, kNoTimeout);
        EXPECT_EQ(lengths.budget(), c.startsAt);
        std::map<int, uint32_t> madeWith;
        std::map<int, int> lengthOf;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op) {
                case Op::kMake:
                    madeWith[s.packet] = lengths.current();
                    lengthOf[s.packet] = lengths.budget();
                    break;
                case Op::kAtOnce:
                    lengths.wentAtOnce(madeWith.at(s.packet), lengthOf.at(s.packet), 0);
                    break;
                case Op::kAgain:
                    lengths.wentAgain(madeWith.at(s.packet));
                    break;
                case Op::kSound:
                    for (int n = 0; n < s.packet; ++n)
                        lengths.wentAtOnce(lengths.current(), lengths.budget(), 0);
                    break;
            }
            EXPECT_EQ(lengths.budget(), s.budget);
        }
    }
}

// On trial two packets are out at once, so that the next is made with what their
// answers show; the window alone decides once the trial is over or the length has
// reached the agreement.
TEST(PacketLengths, TwoPacketsAreOutWhileTheLineIsOnTrial) {
    static_assert(kPacketsOutOnTrial == 2, "the cases count on it");
    PacketLengths lengths;
    lengths.start(86, 9000, kNoTimeout);
    EXPECT_TRUE(lengths.mayAddPacket(1));
    EXPECT_FALSE(lengths.mayAddPacket(2));
    const uint32_t first = lengths.current();
    lengths.wentAgain(first);
    EXPECT_TRUE(lengths.mayAddPacket(30)) << "the trial is over";

    lengths.start(86, 400, kNoTimeout);
    EXPECT_FALSE(lengths.mayAddPacket(2));
    for (int n = 0; n < 20; ++n) lengths.wentAtOnce(lengths.current(), lengths.budget(), 0);
    EXPECT_EQ(lengths.budget(), 400);
    EXPECT_TRUE(lengths.mayAddPacket(30)) << "nothing is left to try";
}

// On a line that carries 1 character a millisecond under a time-out of 2 s, a packet
// may carry at most what goes in 1 s: longer ones would time out while still going.
// Answers more than a time-out apart tell nothing of the pace.
TEST(PacketLengths, ThePaceOfTheAnswersLimitsTheLength) {
    PacketLengths lengths;
    lengths.start(86, 9000, 2000);
    long long now = 10000;
    for (int n = 0; n < 200; ++n) {
        const int length = lengths.budget();
        now += length;  // the line takes a character a millisecond
        lengths.wentAtOnce(lengths.current(), length, now);
        EXPECT_LE(lengths.budget(), 1000) << n;
    }
    EXPECT_GE(lengths.budget(), 900) << "it grows up to the limit";

    // After the trial too: a run of sound packets doubles no further.
    lengths.wentAgain(lengths.current());
    const int halved = lengths.budget();
    EXPECT_LE(halved, 500);
    for (int n = 0; n < 40; ++n) {
        now += lengths.budget();
        lengths.wentAtOnce(lengths.current(), lengths.budget(), now);
    }
    EXPECT_LE(lengths.budget(), 1000);
    EXPECT_GT(lengths.budget(), halved);

    // A pause longer than the time-out between two answers (the time-out itself, a
    // file's end and the next file's start) does not slow the pace.
    PacketLengths paused;
    paused.start(86, 9000, 2000);
    for (int n = 0; n < 100; ++n) {
        now += n % 10 == 0 ? 5000 : 10;  // a fast line, and now and then a long pause
        paused.wentAtOnce(paused.current(), paused.budget(), now);
    }
    EXPECT_EQ(paused.budget(), 9000);
}

}  // namespace
