// How much data a sender puts into each data packet when long packets are agreed. On a
// noisy line a packet of thousands of characters is damaged most of the time where a
// plain one gets through, and a packet already sent cannot be made shorter: it goes
// again as it is until its attempts run out. So the data packets start with what a
// plain packet carries and grow only as the line shows that it carries them.
//
// While no packet has had to go again, the line is on trial: the length follows the
// data acknowledged at their first sending, a quarter of all of it so far (a line that
// has carried that much without a fault is unlikely to damage a packet of a quarter of
// it), and at most two packets are out at once, so that each new packet is made with
// what the answers so far have shown rather than with the plain length a full window
// was filled with. The first packet that goes again (damaged, NAKed, timed out, or its
// answer lost) ends the trial and halves the length. From then on the length doubles
// after a run of packets of the length in force answered at their first sending, up
// to what was agreed, and halves whenever one of them has to go again, down to the
// plain packet's. Packets made before a change tell nothing of the length now in
// force, so each keeps the number of the length it was made with.
//
// A packet must also go within the time-out: on a line slower than its speed says (a
// pseudo-terminal behind a paced line), one that takes longer than the time-out to go
// is sent again while it is still going, and each sending adds its whole length to
// what the line must carry. So the length never exceeds what the line carries in half
// the time-out, at the pace the acknowledgments have come.
#pragma once

#include <cstdint>

/// Packets of the length in force answered at their first sending, in a row, that
/// double the length once the trial is over.
constexpr int kSoundRunToGrow = 8;
/// The share of the data acknowledged on trial that the length may reach: 1 in this.
constexpr int kTrialShare = 4;
/// The packets out at once while the line is on trial.
constexpr int kPacketsOutOnTrial = 2;

class PacketLengths {
  public:
    /// Starts at `plain` characters of data, and never goes beyond `agreed` (nor below
    /// `plain`; when `agreed` is smaller, the length stays at `agreed`). `timeoutMs` is
    /// how long the sender waits for an answer, 0 when it waits without end.
    void start(int plain, int agreed, long long timeoutMs);
    /// The data a new packet carries.
    int budget() const;
    /// The number of the length in force, which a packet made now keeps.
    uint32_t current() const { return number_; }
    /// True while a new packet may go out with `out` packets already out and
    /// unanswered (fewer than kPacketsOutOnTrial while the line is on trial and the
    /// length below the agreed one; else the window alone decides).
    bool mayAddPacket(int out) const;
    /// A packet made with length number `madeWith` has to go again.
    void wentAgain(uint32_t madeWith);
    /// A packet made with length number `madeWith`, of `length` characters of data,
    /// was answered at its first sending, at `nowMs`.
    void wentAtOnce(uint32_t madeWith, int length, long long nowMs);

  private:
    void change(int budget);
    /// The longest data the line carries in half the time-out at the pace seen; 0
    /// while that is not known or there is no time-out.
    long long paceLimit() const;
    int plain_ = 1;
    int agreed_ = 1;
    int budget_ = 1;
    int soundRun_ = 0;
    uint32_t number_ = 0;
    bool onTrial_ = true;
    long long trialData_ = 0;  // data acknowledged at first sending while on trial
    long long timeoutMs_ = 0;
    // The pace: data answered at once after an answer no more than a time-out before,
    // and the time between those answers.
    long long pacedData_ = 0;
    long long pacedMs_ = 0;
    long long lastAnswerMs_ = -1;
};
