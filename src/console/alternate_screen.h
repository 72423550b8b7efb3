// Follows, in the bytes a remote computer sends straight to the host terminal, whether
// they have put the terminal on its alternate screen (DEC private modes 47, 1047 and
// 1049, set with ESC [ ? n h and reset with ESC [ ? n l, several modes to a sequence
// allowed), so that the console knows which of the host's two screens the remote's
// output stands on. A sequence may be split across calls.
#pragma once

#include <cstddef>
#include <cstdint>

class AlternateScreenTracker {
  public:
    void feed(const uint8_t* bytes, size_t count);
    /// True while the remote's output has the host terminal on its alternate screen.
    bool alternate() const { return alternate_; }
    /// Back to the normal screen, nothing half read.
    void reset() {
        alternate_ = false;
        state_ = State::kGround;
    }

  private:
    enum class State : uint8_t { kGround, kEscape, kBracket, kPrivate, kOther };
    void endOfMode();
    void finish(uint8_t final);

    State state_ = State::kGround;
    bool alternate_ = false;
    int mode_ = 0;           // the mode number being read
    bool switches_ = false;  // one of the modes read so far switches the screen
};
