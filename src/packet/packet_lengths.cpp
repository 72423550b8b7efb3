#include "packet/packet_lengths.h"

#include <algorithm>

void PacketLengths::start(int plain, int agreed, long long timeoutMs) {
    agreed_ = std::max(agreed, 1);
    plain_ = std::clamp(plain, 1, agreed_);
    onTrial_ = true;
    trialData_ = 0;
    timeoutMs_ = std::max(timeoutMs, 0LL);
    pacedData_ = pacedMs_ = 0;
    lastAnswerMs_ = -1;
    change(plain_);
}

int PacketLengths::budget() const {
    const long long limit = paceLimit();
    if (limit <= 0 || limit >= budget_) return budget_;
    return static_cast<int>(std::max<long long>(limit, plain_));
}

bool PacketLengths::mayAddPacket(int out) const {
    return !onTrial_ || budget_ >= agreed_ || out < kPacketsOutOnTrial;
}

void PacketLengths::change(int budget) {
    budget_ = budget;
    soundRun_ = 0;
    ++number_;
}

long long PacketLengths::paceLimit() const {
    if (timeoutMs_ <= 0 || pacedMs_ <= 0) return 0;
    return pacedData_ * timeoutMs_ / (2 * pacedMs_);
}

void PacketLengths::wentAgain(uint32_t madeWith) {
    soundRun_ = 0;
    // The first packet to go again ends the trial, whatever length it was made with.
    const bool ofTheLengthInForce = madeWith == number_ || onTrial_;
    onTrial_ = false;
    const int now = budget();
    if (ofTheLengthInForce && now > plain_) change(std::max(now / 2, plain_));
}

void PacketLengths::wentAtOnce(uint32_t madeWith, int length, long long nowMs) {
    // An answer within a time-out of the one before tells the pace: the line carried
    // this packet's data in the time between them (or more, but for the answer's way).
    if (lastAnswerMs_ >= 0 && nowMs - lastAnswerMs_ <= timeoutMs_) {
        pacedData_ += length;
        pacedMs_ += nowMs - lastAnswerMs_;
    }
    lastAnswerMs_ = nowMs;
    long long reach;
    if (onTrial_) {
        trialData_ += length;
        reach = trialData_ / kTrialShare;
    } else {
        if (madeWith != number_ || budget_ >= agreed_ || ++soundRun_ < kSoundRunToGrow) return;
        reach = 2LL * budget_;
    }
    reach = std::min<long long>(reach, agreed_);
    const long long limit = paceLimit();
    if (limit > 0) reach = std::min(reach, limit);
    if (reach > budget_) change(static_cast<int>(reach));
}
