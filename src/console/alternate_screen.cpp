/*
 * Scans the byte stream with a small state machine kept in the object, so a sequence cut between
 * two feed() calls goes on where it stopped. Digits build up mode_, each ';' or closing 'h' or 'l'
 * has endOfMode() judge it, and finish() then sets or clears alternate_.
 */
#include "console/alternate_screen.h"

#include <cstring>

namespace {

constexpr uint8_t kEscape = 27;

bool switchesScreen(int mode) { return mode == 47 || mode == 1047 || mode == 1049; }

}  // namespace

void AlternateScreenTracker::endOfMode() {
    if (switchesScreen(mode_)) switches_ = true;
    mode_ = 0;
}

// The last number has no ';' after it, so it is judged here first. For ESC [ ? 25 ; 1049 h, 25
// leaves switches_ false, 1049 sets it, and 'h' turns alternate_ on.
void AlternateScreenTracker::finish(uint8_t final) {
    endOfMode();
    if (switches_ && final == 'h') alternate_ = true;
    if (switches_ && final == 'l') alternate_ = false;
    switches_ = false;
    state_ = State::kGround;
}

void AlternateScreenTracker::feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (state_ == State::kGround) {
            // Most of what passes is no escape sequence at all.
            const void* at = std::memchr(bytes + i, kEscape, count - i);
            if (!at) return;
            i = static_cast<size_t>(static_cast<const uint8_t*>(at) - bytes);
            state_ = State::kEscape;
            continue;
        }
        const uint8_t c = bytes[i];
        switch (state_) {
            case State::kEscape:
                state_ = c == '['       ? State::kBracket
                         : c == kEscape ? State::kEscape
                                        : State::kGround;
                break;
            case State::kBracket:
                // Cleared here because a sequence broken off midway, by another ESC for example,
                // leaves its number and flag behind.
                mode_ = 0;
                switches_ = false;
                if (c == '?')
                    state_ = State::kPrivate;
                else if (c == kEscape)
                    state_ = State::kEscape;
                else
                    state_ = c >= 0x40 && c <= 0x7E ? State::kGround : State::kOther;
                break;
            case State::kPrivate:
                if (c >= '0' && c <= '9') {
                    // Stops growing at six digits, 999999 at most, so a long run of digits cannot
                    // overflow the int.
                    if (mode_ < 100000) mode_ = mode_ * 10 + (c - '0');
                } else if (c == ';') {
                    endOfMode();
                } else if (c == 'h' || c == 'l') {
                    finish(c);
                } else {
                    state_ = c == kEscape ? State::kEscape : State::kOther;
                }
                break;
            case State::kOther:
                // Any other control sequence: its final byte ends it.
                if (c >= 0x40 && c <= 0x7E) state_ = State::kGround;
                if (c == kEscape) state_ = State::kEscape;
                break;
            case State::kGround:
                break;
        }
    }
}
