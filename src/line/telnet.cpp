#include "line/telnet.h"

#include <cstring>

using namespace telnet;

namespace {

// The options we perform when the server asks, and those we let the server perform.
bool weWill(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool serverMay(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

}  // namespace

void TelnetSession::start() {
    *this = TelnetSession();
    us_[kBinary] = kWantYes;
    queue(kWill, kBinary);
    us_[kComPort] = kWantYes;
    queue(kWill, kComPort);
    him_[kBinary] = kWantYes;
    queue(kDo, kBinary);
    him_[kSuppressGoAhead] = kWantYes;
    queue(kDo, kSuppressGoAhead);
}

int TelnetSession::receive(uint8_t* bytes, int n) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (parse_) {
            case Parse::kData:
                if (b == kIac) {
                    parse_ = Parse::kIac;
                } else if (b == 0 && afterCr_ && him_[kBinary] != kYes) {
                    afterCr_ = false;  // CR NUL stands for a CR alone
                } else {
                    afterCr_ = b == '\r';
                    bytes[kept++] = b;
                }
                break;
            case Parse::kIac:
                parse_ = Parse::kData;
                if (b == kIac) {
                    afterCr_ = false;
                    bytes[kept++] = b;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    parse_ = Parse::kOption;
                } else if (b == kSb) {
                    parse_ = Parse::kSubOption;
                }
                // The other commands (no operation, data mark, go ahead, interrupt,
                // erase ...) mean nothing on a serial line and are dropped.
                break;
            case Parse::kOption:
                parse_ = Parse::kData;
                command(verb_, b);
                break;
            case Parse::kSubOption:
                sub_[0] = b;
                subLength_ = 1;
                subOverflow_ = false;
                parse_ = Parse::kSub;
                break;
            case Parse::kSub:
                if (b == kIac) {
                    parse_ = Parse::kSubIac;
                } else {
                    subByte(b);
                }
                break;
            case Parse::kSubIac:
                if (b == kIac) {
                    parse_ = Parse::kSub;
                    subByte(b);
                } else if (b == kSe) {
                    parse_ = Parse::kData;
                    subnegotiation();
                } else {
                    // A command inside a subnegotiation ends it unfinished; the byte is
                    // read again as the command that follows an IAC.
                    parse_ = Parse::kIac;
                    --i;
                }
                break;
        }
    }
    return kept;
}

// RFC 1143's rules without the queue: a request that finds the option already in the
// state it asks for is not answered, which is what keeps two sides from looping.
void TelnetSession::command(uint8_t verb, uint8_t option) {
    const bool his = verb == kWill || verb == kWont;
    const bool on = verb == kWill || verb == kDo;
    OptionState& state = his ? him_[option] : us_[option];
    switch (state) {
        case kNo:
            if (!on) break;
            if (his ? serverMay(option) : weWill(option)) {
                state = kYes;
                queue(his ? kDo : kWill, option);
            } else {
                queue(his ? kDont : kWont, option);
            }
            break;
        case kYes:
            if (on) break;
            state = kNo;
            queue(his ? kDont : kWont, option);
            break;
        case kWantNo:
            state = kNo;
            break;
        case kWantYes:
            state = on ? kYes : kNo;
            break;
    }
}

void TelnetSession::subByte(uint8_t b) {
    if (subLength_ < static_cast<int>(sizeof sub_)) {
        sub_[subLength_++] = b;
    } else {
        subOverflow_ = true;  // longer than any subnegotiation we read: ignored
    }
}

void TelnetSession::subnegotiation() {
    if (subOverflow_ || subLength_ < 2 || sub_[0] != kComPort) return;
    const int code = sub_[1] - kServerOffset;
    if (code < 0 || code >= kComPortAnswerSlots) return;  // requests of the server: none used
    uint32_t value = 0;
    for (int i = 2; i < subLength_ && i < 6; ++i) value = value << 8 | sub_[i];
    answers_[code].value = value;
    ++answers_[code].count;
}

int TelnetSession::escape(const uint8_t* data, int n, uint8_t* out, bool binary) {
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        out[k++] = b;
        if (b == kIac) {
            out[k++] = kIac;
        } else if (b == '\r' && !binary) {
            out[k++] = 0;
        }
    }
    return k;
}

void TelnetSession::queue(uint8_t verb, uint8_t option) {
    if (outLength_ + 3 > static_cast<int>(sizeof out_)) return;  // a flood of requests
    out_[outLength_++] = kIac;
    out_[outLength_++] = verb;
    out_[outLength_++] = option;
}

void TelnetSession::queueComPort(uint8_t command, uint32_t value, int size) {
    uint8_t sequence[16];
    int k = 0;
    sequence[k++] = kIac;
    sequence[k++] = kSb;
    sequence[k++] = kComPort;
    sequence[k++] = command;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(value >> shift);
        sequence[k++] = b;
        if (b == kIac) sequence[k++] = kIac;
    }
    sequence[k++] = kIac;
    sequence[k++] = kSe;
    if (outLength_ + k > static_cast<int>(sizeof out_)) return;
    std::memcpy(out_ + outLength_, sequence, static_cast<size_t>(k));
    outLength_ += k;
}

void TelnetSession::consumeOutput(int n) {
    if (n <= 0) return;
    if (n > outLength_) n = outLength_;
    std::memmove(out_, out_ + n, static_cast<size_t>(outLength_ - n));
    outLength_ -= n;
}

bool TelnetSession::negotiating() const {
    for (int option = 0; option < 256; ++option) {
        if (us_[option] >= kWantNo || him_[option] >= kWantNo) return true;
    }
    return false;
}
