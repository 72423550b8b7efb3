// How much data a sender puts into each data packet when long packets are agreed. On a
// noisy line a packet of thousands of characters is damaged most of the time where a
// plain one gets through, and a packet already sent cannot be made shorter: it goes
// again as it is until its attempts run out. So the data packets start with what a
// plain packet carries and grow only once the line has carried packets of the length
// in force: the length doubles after a run of them answered at their first sending, up
// to what was agreed, and halves whenever one of them has to go again (damaged, NAKed,
// timed out, or its answer lost), down to the plain packet's. Packets made before a
// change tell nothing of the length now in force, so each keeps the number of the
// length it was made with.
#pragma once

#include <cstdint>

/// Packets of the length in force answered at their first sending, in a row, that
/// double the length.
constexpr int kSoundRunToGrow = 8;

class PacketLengths {
  public:
    /// Starts at `plain` characters of data, and never goes beyond `agreed` (nor below
    /// `plain`; when `agreed` is smaller, the length stays at `agreed`).
    void start(int plain, int agreed);
    /// The data a new packet carries.
    int budget() const { return budget_; }
    /// The number of the length in force, which a packet made now keeps.
    uint32_t current() const { return number_; }
    /// A packet made with length number `madeWith` has to go again.
    void wentAgain(uint32_t madeWith);
    /// A packet made with length number `madeWith` was answered at its first sending.
    void wentAtOnce(uint32_t madeWith);

  private:
    void change(int budget);
    int plain_ = 1;
    int agreed_ = 1;
    int budget_ = 1;
    int soundRun_ = 0;
    uint32_t number_ = 0;
};
