// The receive ring and its flow control: what the receive interrupt does with each
// character it reads and what a reader's take does, apart from the threads and the
// device so that the rules can be read, and tested, on their own. The driver calls
// it under its lock; it makes no system call: the XON and XOFF it decides to send
// are handed back to the driver, which owns the device.
#pragma once

#include <cstdint>

#include "line/serial_port.h"

class ReceiveRing {
  public:
    /// What handling a batch of received characters asks of the driver.
    struct Stored {
        bool any = false;       ///< characters were stored: a waiting reader is woken
        bool held = false;      ///< an XOFF began a hold of our output
        bool released = false;  ///< an XON ended the partner's hold on our output
        bool sendXoff = false;  ///< XOFF is to go out now
    };
    /// Handles received characters as the receive interrupt does: a NUL is dropped;
    /// with flow control XOFF holds our output and XON releases it, both dropped (they
    /// are compared on all 8 bits without parity, on the low 7 bits with parity, whose
    /// bit 7 the partner's parity sets); the rest is stored, and a character that finds more than
    /// 1536 waiting (or the ring full, when it is lost) asks for one XOFF, until a reader has sent
    /// XON.
    Stored store(const uint8_t* chunk, int n, const LineSettings& rules);
    /// Handles received characters as store() does, but in place and without storing
    /// them: the NULs, XONs and XOFFs that store() would drop leave `chunk`, the rest
    /// close up in their order, and `*n` becomes their number. For characters read
    /// straight into a reader's buffer; they never count towards the XOFF threshold
    /// (`any` and `sendXoff` stay false).
    Stored pass(uint8_t* chunk, int* n, const LineSettings& rules);
    /// The next character (0..255), or -1 when none waits.
    int take();
    /// The characters that wait one after another in memory from the next one on
    /// (all that wait, or those up to the end of the ring): their number, with
    /// `*start` at the first. They stay until consume() takes them.
    int run(const uint8_t** start) const;
    /// Takes the first `n` characters of run(), as `n` takes would.
    void consume(int n);
    /// True when XON is to go out now (flow control on, XOFF sent, fewer than 512
    /// waiting); XOFF then counts as answered.
    bool resumeDue(const LineSettings& rules);
    /// Empties the ring; an XOFF sent stays to be answered.
    void clear();
    /// Back to the start: empty, nothing sent, nothing held.
    void reset();
    int waiting() const { return count_; }
    /// True while the partner holds our output with XOFF.
    bool outputHeld() const { return outputHeld_; }
    /// Ends the hold without an XON (the sender gave up waiting).
    void releaseOutput() { outputHeld_ = false; }

  private:
    void actOnDropped(uint8_t raw, uint8_t bits, uint8_t xoff, uint8_t xon, Stored& s);
    uint8_t buffer_[kRxBufferSize] = {};
    int head_ = 0;  // where the next received character goes
    int tail_ = 0;  // where the reader takes the next one
    int count_ = 0;
    bool xoffSent_ = false;
    bool outputHeld_ = false;
};
