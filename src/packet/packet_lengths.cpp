#include "packet/packet_lengths.h"

#include <algorithm>

void PacketLengths::start(int plain, int agreed) {
    agreed_ = std::max(agreed, 1);
    plain_ = std::clamp(plain, 1, agreed_);
    change(plain_);
}

void PacketLengths::change(int budget) {
    budget_ = budget;
    soundRun_ = 0;
    ++number_;
}

void PacketLengths::wentAgain(uint32_t madeWith) {
    soundRun_ = 0;
    if (madeWith == number_ && budget_ > plain_) change(std::max(budget_ / 2, plain_));
}

void PacketLengths::wentAtOnce(uint32_t madeWith) {
    if (madeWith != number_ || budget_ >= agreed_) return;
    if (++soundRun_ >= kSoundRunToGrow) change(std::min(budget_ * 2, agreed_));
}
