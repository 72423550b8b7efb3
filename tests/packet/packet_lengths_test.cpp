// The length of the data packets under long packets, driven by sequences of packets
// answered at once and packets that had to go again: where the length starts, when it
// doubles and halves, and that packets made with an earlier length change nothing.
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

TEST(PacketLengths, GrowAfterSoundRunsAndHalveOnEachPacketSentAgain) {
    static_assert(kSoundRunToGrow == 8, "the cases count runs of 8");
    const Case cases[] = {
        {"starts plain, doubles after each run of 8 answered at once, up to the agreement",
         86,
         9000,
         86,
         {{Op::kSound, 7, 86},
          {Op::kSound, 1, 172},
          {Op::kSound, 7, 172},
          {Op::kSound, 1, 344},
          {Op::kSound, 8, 688},
          {Op::kSound, 8, 1376},
          {Op::kSound, 8, 2752},
          {Op::kSound, 8, 5504},
          {Op::kSound, 8, 9000},
          {Op::kSound, 30, 9000}}},
        {"each packet of the length in force sent again halves it, down to the plain one",
         86,
         9000,
         86,
         {{Op::kSound, 24, 688},
          {Op::kMake, 1, 688},
          {Op::kAgain, 1, 344},
          {Op::kMake, 2, 344},
          {Op::kAgain, 2, 172},
          {Op::kMake, 3, 172},
          {Op::kAgain, 3, 86},
          {Op::kMake, 4, 86},
          {Op::kAgain, 4, 86}}},
        {"packets made before a change neither halve nor grow the length now in force",
         86,
         9000,
         86,
         {{Op::kSound, 8, 172},
          {Op::kMake, 1, 172},
          {Op::kMake, 2, 172},
          {Op::kMake, 3, 172},
          {Op::kAgain, 1, 86},
          {Op::kAgain, 2, 86},  // made at 172: its trouble is answered already
          {Op::kSound, 7, 86},
          {Op::kAtOnce, 3, 86},  // made at 172: not one of the run
          {Op::kSound, 1, 172}}},
        {"a packet sent again, of any length, starts the run over",
         86,
         9000,
         86,
         {{Op::kSound, 8, 172},
          {Op::kMake, 1, 172},
          {Op::kSound, 8, 344},
          {Op::kSound, 7, 344},
          {Op::kAgain, 1, 344},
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
        {"the doubling stops at the agreement, and halving starts from there",
         86,
         500,
         86,
         {{Op::kSound, 16, 344},
          {Op::kSound, 8, 500},
          {Op::kSound, 8, 500},
          {Op::kMake, 1, 500},
          {Op::kAgain, 1, 250}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketLengths lengths;
        lengths.start(c.plain, c.agreed);
        EXPECT_EQ(lengths.budget(), c.startsAt);
        std::map<int, uint32_t> madeWith;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op) {
                case Op::kMake:
                    madeWith[s.packet] = lengths.current();
                    break;
                case Op::kAtOnce:
                    lengths.wentAtOnce(madeWith.at(s.packet));
                    break;
                case Op::kAgain:
                    lengths.wentAgain(madeWith.at(s.packet));
                    break;
                case Op::kSound:
                    for (int n = 0; n < s.packet; ++n) lengths.wentAtOnce(lengths.current());
                    break;
            }
            EXPECT_EQ(lengths.budget(), s.budget);
        }
    }
}

}  // namespace
