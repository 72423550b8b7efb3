// Packet data encoding. The encoder reads file characters from the record buffer and
// writes the printable data field of one D packet into the transfer's encoded field; the decoder
// does the reverse into the record buffer. Both work on fixed buffers only: nothing is allocated
// while a file moves.
#include "packet/encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/control_chars.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"

namespace {

constexpr int kRecordLength = RecordState::kSize;
constexpr int kLongestRun = 94;
// The last element may pass the budget by four characters (repeat prefix, count,
// 8-bit prefix, control prefix), so the budget is kept where that still fits.
constexpr int kEncodedSize = kMaxDataField + 8;
constexpr int kLargestBudget = kEncodedSize - 8;

// The room of the plain text of decodeInPlace.
constexpr int kTextSize = 128;

int budget(int maxDataLength) {
    int b = maxDataLength;
    if (b > kLargestBudget) b = kLargestBudget;
    if (b < 1) b = 1;  // every call takes at least one character, so a send always advances
    return b;
}

// ---- How each character is sent ----------------------------------------------------

// What decides the element of a character: the prefixes, and for characters sent as
// themselves, the characters the line and the partner's reader keep for themselves.
struct ElementRules {
    uint8_t quote = 0;
    bool eightBit = false;
    uint8_t eightBitQuote = 0;
    uint8_t savedRepeat = 0;  // the repeat prefix, escaped also while a pair is sent plainly
    bool unprefixed = false;  // control characters as themselves where the line passes them
    uint8_t startOfPacket = 0;
    uint8_t endOfLine = 0;
    bool xonXoff = false;
    uint8_t xoff = 0;
    uint8_t xon = 0;
    bool parity = false;
    bool operator==(const ElementRules&) const = default;
};

ElementRules rulesNow(const PacketParams& p, bool fileData, uint8_t savedRepeat) {
    ElementRules r;
    r.quote = p.sendQuote;
    r.eightBit = eightBitPrefixing(p);
    r.eightBitQuote = p.eightBitQuote;
    r.savedRepeat = savedRepeat;
    r.unprefixed = fileData && extensionSettings.controlUnprefixed != 0;
    r.startOfPacket = p.sendSop;
    r.endOfLine = p.sendEol;
    r.xonXoff = currentPort->flowControl != 0;
    r.xoff = currentPort->flowChars[0];
    r.xon = currentPort->flowChars[1];
    r.parity = currentPort->parity != kParityNone;
    return r;
}

// A control character x (its low 7 bits), to go out with bit 7 `keep`, may cross the
// line as itself: not the start of a packet, the partner's end of line, NUL (the
// receiver drops it) or XON and XOFF under XON/XOFF, nor one of their 8-bit twins;
// bit 7 only on a line without parity, which would lose it.
bool passesAsItself(uint8_t x, uint8_t keep, const ElementRules& r) {
    if (!r.unprefixed || (keep != 0 && r.parity)) return false;
    if (x == 0 || x == (r.startOfPacket & 0x7F) || x == (r.endOfLine & 0x7F)) return false;
    if (r.xonXoff && (x == (r.xoff & 0x7F) || x == (r.xon & 0x7F))) return false;
    return true;
}

// The characters one file character is sent as: an 8-bit prefix, a control prefix and
// the character, as many as apply.
struct Element {
    uint8_t text[3];
    uint8_t length;
};
static_assert(sizeof(Element) == 4, "an element is stored in one four-character piece");

Element elementOf(uint8_t c, const ElementRules& r) {
    Element el{};
    int n = 0;
    const bool high = (c & 0x80) != 0;
    if (r.eightBit && high) el.text[n++] = r.eightBitQuote;
    const uint8_t x = c & 0x7F;
    const uint8_t keep = (!r.eightBit && high) ? 0x80 : 0;
    if (x < 32 || x == 127) {
        if (passesAsItself(x, keep, r)) {
            el.text[n++] = static_cast<uint8_t>(x | keep);
        } else {
            el.text[n++] = r.quote;
            el.text[n++] = static_cast<uint8_t>(ctl(x) | keep);
        }
    } else if (x == r.quote || (r.eightBit && x == r.eightBitQuote) ||
               (r.savedRepeat != 0 && x == r.savedRepeat)) {
        el.text[n++] = r.quote;
        el.text[n++] = static_cast<uint8_t>(x | keep);
    } else {
        el.text[n++] = static_cast<uint8_t>(x | keep);
    }
    el.length = static_cast<uint8_t>(n);
    return el;
}

// The elements of all 256 characters for the rules last asked for; built again only
// when the rules change (a new exchange, a new setting), not for every packet.
class ElementTable {
  public:
    const Element* forRules(const ElementRules& r) {
        if (!built_ || !(r == rules_)) {
            for (int c = 0; c < 256; ++c) elements_[c] = elementOf(static_cast<uint8_t>(c), r);
            rules_ = r;
            built_ = true;
        }
        return elements_;
    }

  private:
    Element elements_[256] = {};
    ElementRules rules_;
    bool built_ = false;
};
ElementTable elementTable;

// ---- The encoder -------------------------------------------------------------------

// Run state of one encoding: the file's lives in the transfer's record, a text's in a
// local copy.
struct RunState {
    uint8_t prefix;
    uint8_t saved;
    int8_t count;
    bool pair;
};

// Where the characters to encode come from: the record buffer (a file) or a text.
struct EncodeSource {
    const uint8_t* buffer;
    int size;
    int& pointer;
    int16_t& free;
    RecordRoutine refill;        // nullptr: the characters present are all there is
    Transfer* transfer;          // what refill works on; a file's data (nullptr for a text):
                                 // a Control-Z may end it, SET CONTROL applies
    int maxDataLength;           // the transfer's budget of one packet
    const PacketParams& params;  // the prefixes and framing agreed for the exchange
};

// Encodes characters of `src` into `out` until the budget is used or the data ends.
// Returns the number of characters written, or -1 when the data had ended before any.
// The place in the source and the run state are worked on in locals: a store into
// `out` (bytes) could otherwise stand for any of them and make each be read again and
// written back for every character. The source sees its place before each refill and
// at the end, the run state at the end.
int encodeInto(EncodeSource src, RunState& run, uint8_t* out) {
    const int limit = budget(src.maxDataLength);
    const bool ctrlZEnds = (src.transfer != nullptr) && sessionFlags.eofCtrlZ != 0;
    const uint8_t* const buffer = src.buffer;
    const int size = src.size;
    int pointer = src.pointer;
    int free = src.free;
    uint8_t prefix = run.prefix;
    uint8_t saved = run.saved;
    int count = run.count;
    bool pair = run.pair;
    const Element* elements =
        elementTable.forRules(rulesNow(src.params, (src.transfer != nullptr), saved));
    int e = 0;
    for (;;) {
        if (e >= limit) break;
        if (free <= 0) {
            src.pointer = pointer;
            src.free = static_cast<int16_t>(free);
            const bool refilled = src.refill && src.refill(*src.transfer);
            pointer = src.pointer;
            free = src.free;
            if (!refilled || free <= 0) break;
        }
        if (pointer < 0 || pointer >= size) break;  // a refill that left no data
        // No run or pair pending: while the next character is in the buffer too, each
        // character that neither begins a run nor ends the data goes straight from the
        // table, its element stored in one piece (the budget keeps room behind it).
        if (count == 1 && prefix == saved) {
            const bool runs = prefix != 0;
            const int last = std::min(size - 1, pointer + free - 1);
            const int from = pointer;
            while (pointer < last && e < limit) {
                const uint8_t c = buffer[pointer];
                if ((runs && buffer[pointer + 1] == c) || (ctrlZEnds && c == ascii::kCtrlZ)) break;
                const Element el = elements[c];  // a copy: the store below may not change it
                std::memcpy(out + e, &el, sizeof el);
                e += el.length;
                ++pointer;
            }
            free -= pointer - from;
            if (e >= limit) break;
        }
        const uint8_t c = buffer[pointer++];
        --free;
        if (ctrlZEnds && c == ascii::kCtrlZ) {
            src.transfer->record.endOfData = true;
            src.transfer->record.needFirstRecord = true;
            free = 0;
            break;
        }
        if (prefix != 0) {
            if (free > 0 && count < kLongestRun && pointer < size && buffer[pointer] == c) {
                ++count;
                continue;
            }
            if (count == 2) {
                // A pair costs no more plainly: take both again with runs switched off.
                pointer -= 2;
                free += 2;
                if (saved != prefix) {
                    saved = prefix;
                    elements = elementTable.forRules(
                        rulesNow(src.params, (src.transfer != nullptr), saved));
                }
                prefix = 0;
                pair = true;
                continue;
            }
            if (count >= 3) {
                out[e++] = prefix;
                out[e++] = tochar(count);
                count = 1;
            }
        }
        // The budget keeps eight characters of room behind the last element: the three
        // copied always fit.
        const Element& el = elements[c];
        out[e] = el.text[0];
        out[e + 1] = el.text[1];
        out[e + 2] = el.text[2];
        e += el.length;
        if (count == 1) {
            prefix = saved;
            pair = false;
        } else {
            --count;
        }
    }
    src.pointer = pointer;
    src.free = static_cast<int16_t>(free);
    run = RunState{prefix, saved, static_cast<int8_t>(count), pair};
    if (e >= limit) return e;
    return e > 0 ? e : -1;
}

// Where decoded characters go: the record buffer (a file) or a text.
struct DecodeTarget {
    uint8_t* buffer;
    int size;
    int& pointer;
    int16_t& free;
    RecordRoutine flush;
    Transfer& transfer;   // what flush works on
    uint32_t stored = 0;  // characters stored (counted also when the store then fails)
};

// The three characters that can begin an element of more than one character: the
// control prefix and the 8-bit and repeat prefixes in force (one not in force stands
// for the control prefix, so that the set is always three). Every other character of a
// data field stands for itself. Blocks of characters are scanned for the first of them
// sixteen at a time with SSE2 (always there on x86-64), else eight at a time in a word.
class PrefixScan {
  public:
#if defined(__SSE2__)
    static constexpr int kBlock = 16;
#else
    static constexpr int kBlock = 8;
#endif

    PrefixScan(uint8_t a, uint8_t b, uint8_t c) : a_(a), b_(b), c_(c) {
#if defined(__SSE2__)
        va_ = _mm_set1_epi8(static_cast<char>(a));
        vb_ = _mm_set1_epi8(static_cast<char>(b));
        vc_ = _mm_set1_epi8(static_cast<char>(c));
#endif
    }

    bool isPrefix(uint8_t x) const { return x == a_ || x == b_ || x == c_; }

    /// Copies the kBlock characters at `from` to `to` whole and returns how many of
    /// them come before the first prefix (kBlock when there is none). Only those are
    /// the caller's; the rest of what was copied is overwritten later or never read.
    int copyBlock(const uint8_t* from, uint8_t* to) const {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, va_), _mm_cmpeq_epi8(v, vb_)), _mm_cmpeq_epi8(v, vc_));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
        return bits == 0 ? kBlock : __builtin_ctz(bits);
#else
        std::memcpy(to, from, kBlock);
        if constexpr (std::endian::native == std::endian::little) {
            // A byte equal to `a` is zero in the word XOR eight copies of `a`; the
            // lowest zero byte of a word is found exactly (the borrows of the
            // subtraction run only upwards from it).
            constexpr uint64_t kOnes = 0x0101010101010101ULL;
            constexpr uint64_t kHighs = 0x8080808080808080ULL;
            auto zeroBytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
            uint64_t w;
            std::memcpy(&w, from, sizeof w);
            const uint64_t found = zeroBytes(w ^ (kOnes * a_)) | zeroBytes(w ^ (kOnes * b_)) |
                                   zeroBytes(w ^ (kOnes * c_));
            return found == 0 ? kBlock : __builtin_ctzll(found) / 8;
        } else {
            int k = 0;
            while (k < kBlock && !isPrefix(from[k])) ++k;
            return k;
        }
#endif
    }

  private:
    uint8_t a_, b_, c_;
#if defined(__SSE2__)
    __m128i va_, vb_, vc_;
#endif
};

// The target's place and room, worked on in locals: a store into the buffer (bytes)
// could otherwise stand for either of them and make both be read again and written
// back for every character. The target sees them before each flush and at the end.
// The buffer is flushed only when a character arrives for a buffer already full, so a
// full buffer waits for the next character (or the end of the data) as before.
class DecodeCursor {
  public:
    explicit DecodeCursor(DecodeTarget& dst)
        : dst_(dst), buffer_(dst.buffer), size_(dst.size), pointer_(dst.pointer), free_(dst.free) {}
    ~DecodeCursor() { writeBack(); }
    DecodeCursor(const DecodeCursor&) = delete;
    DecodeCursor& operator=(const DecodeCursor&) = delete;
    bool store(uint8_t c) {
        ++stored_;
        if (free_ > 0) {
            --free_;
        } else {
            writeBack();
            if (!dst_.flush || !dst_.flush(dst_.transfer)) return false;
            pointer_ = dst_.pointer;
            free_ = dst_.free;
        }
        if (pointer_ < 0 || pointer_ >= size_) return false;
        buffer_[pointer_++] = c;
        return true;
    }

    /// Stores `c` `n` times: in one go when the buffer has the room, else one by one
    /// through store(), which flushes as it fills.
    bool storeRepeated(uint8_t c, int n) {
        if (pointer_ >= 0 && n <= free_ && n <= size_ - pointer_) {
            if (n == 1)
                buffer_[pointer_] = c;
            else
                std::memset(buffer_ + pointer_, c, static_cast<size_t>(n));
            pointer_ += n;
            free_ = static_cast<int16_t>(free_ - n);
            stored_ += static_cast<uint32_t>(n);
            return true;
        }
        for (int k = 0; k < n; ++k) {
            if (!store(c)) return false;
        }
        return true;
    }

    /// Decodes source[i, count) while the source and the buffer both have room for a
    /// block and each element that begins with a prefix is a control prefix and its
    /// character (quoted[] gives what that pair stands for): blocks of characters that
    /// stand for themselves, with such a pair between them. Returns where it stopped:
    /// near an end, or at an element of another kind, for the general path.
    int decodeRuns(const uint8_t* source, int i, int count, const PrefixScan& scan, uint8_t quote,
                   const uint8_t* quoted) {
        if (pointer_ < 0 || pointer_ >= size_) return i;
        uint8_t* const start = buffer_ + pointer_;
        uint8_t* to = start;
        uint8_t* const end = buffer_ + std::min(size_, pointer_ + static_cast<int>(free_));
        // Two more than a block: the pair after a block's plain characters is whole.
        while (end - to >= PrefixScan::kBlock && count - i >= PrefixScan::kBlock + 2) {
            const int k = scan.copyBlock(source + i, to);
            i += k;
            to += k;
            if (k == PrefixScan::kBlock) continue;
            if (source[i] != quote) break;
            *to++ = quoted[source[i + 1]];
            i += 2;
        }
        const int n = static_cast<int>(to - start);
        pointer_ += n;
        free_ = static_cast<int16_t>(free_ - n);
        stored_ += static_cast<uint32_t>(n);
        return i;
    }

    /// Stores the characters of source[i, count) that stand for themselves, from i up
    /// to the first prefix, as many as the buffer takes before it needs a flush;
    /// returns where it stopped. Whole blocks go while the source and the buffer both
    /// have a block's room (the block copied whole lands in the buffer's free room).
    int storePlain(const uint8_t* source, int i, int count, const PrefixScan& scan) {
        if (pointer_ < 0 || pointer_ >= size_) return i;
        int room = std::min(static_cast<int>(free_), size_ - pointer_);
        uint8_t* to = buffer_ + pointer_;
        const int from = i;
        bool prefixFound = false;
        while (room >= PrefixScan::kBlock && count - i >= PrefixScan::kBlock) {
            const int k = scan.copyBlock(source + i, to);
            i += k;
            to += k;
            room -= k;
            if (k < PrefixScan::kBlock) {
                prefixFound = true;
                break;
            }
        }
        if (!prefixFound) {
            while (room > 0 && i < count && !scan.isPrefix(source[i])) {
                *to++ = source[i++];
                --room;
            }
        }
        const int n = i - from;
        pointer_ += n;
        free_ = static_cast<int16_t>(free_ - n);
        stored_ += static_cast<uint32_t>(n);
        return i;
    }

  private:
    void writeBack() {
        dst_.pointer = pointer_;
        dst_.free = free_;
        dst_.stored += stored_;
        stored_ = 0;
    }
    DecodeTarget& dst_;
    uint8_t* const buffer_;
    const int size_;
    int pointer_;
    int16_t free_;
    uint32_t stored_ = 0;
};

// The prefixes a decoding follows: the 8-bit prefix when eightBit says it is in force,
// the repeat prefix unless it is 0.
struct DecodePrefixes {
    uint8_t quote;
    bool eightBit;
    uint8_t eightBitQuote;
    uint8_t repeat;
    bool operator==(const DecodePrefixes&) const = default;
};

// What the character y after a control prefix stands for: a prefix character as
// itself, any other its control character, bit 7 kept.
uint8_t quotedCharacter(uint8_t y, const DecodePrefixes& p) {
    const uint8_t x = y & 0x7F;
    const bool prefix =
        x == p.quote || (p.eightBit && x == p.eightBitQuote) || (p.repeat != 0 && x == p.repeat);
    return static_cast<uint8_t>((prefix ? x : ctl(x)) | (y & 0x80));
}

// One element that begins with a prefix: the character it stands for and how many
// times. Characters missing at the end of the field read as NUL.
struct DecodedElement {
    uint8_t c;
    int n;
};

DecodedElement decodeElement(const uint8_t* source, int count, int& i, const DecodePrefixes& p) {
    auto next = [&]() -> uint8_t { return i < count ? source[i++] : 0; };
    uint8_t c = next();
    int n = 1;
    if (p.repeat != 0 && c == p.repeat) {
        n = unchar(next());
        c = next();
    }
    uint8_t high = 0;
    if (p.eightBit && c == p.eightBitQuote) {
        high = 0x80;
        c = next();
    }
    if (c == p.quote) c = quotedCharacter(next(), p);
    return {static_cast<uint8_t>(c | high), n < 1 ? 1 : n};
}

// What the character after a control prefix stands for, for each of the 256 it can
// be, under the prefixes last asked for; built again only when they change.
class QuotedTable {
  public:
    const uint8_t* forPrefixes(const DecodePrefixes& p) {
        if (!built_ || !(p == prefixes_)) {
            for (int y = 0; y < 256; ++y) quoted_[y] = quotedCharacter(static_cast<uint8_t>(y), p);
            prefixes_ = p;
            built_ = true;
        }
        return quoted_;
    }

  private:
    uint8_t quoted_[256] = {};
    DecodePrefixes prefixes_{};
    bool built_ = false;
};
QuotedTable quotedTable;

bool decodeInto(int count, const uint8_t* source, DecodeTarget& dst) {
    const PacketParams& params = dst.transfer.params;
    const bool eightBit = eightBitPrefixing(params);
    const DecodePrefixes p{params.recvQuote, eightBit, params.eightBitQuote,
                           repeatPrefixInForce(dst.transfer)};
    const PrefixScan scan(p.quote, eightBit ? p.eightBitQuote : p.quote,
                          p.repeat != 0 ? p.repeat : p.quote);
    const uint8_t* const quoted = quotedTable.forPrefixes(p);
    DecodeCursor out(dst);
    int i = 0;
    while (i < count) {
        i = out.decodeRuns(source, i, count, scan, p.quote, quoted);
        // Near the ends, characters that stand for themselves go one by one.
        i = out.storePlain(source, i, count, scan);
        if (i >= count) break;
        if (!scan.isPrefix(source[i])) {
            // The buffer is full: this character goes after its flush.
            if (!out.store(source[i++])) return false;
            continue;
        }
        const DecodedElement el = decodeElement(source, count, i, p);
        if (!out.storeRepeated(el.c, el.n)) return false;
    }
    return true;
}

bool failingFlush(Transfer&) { return false; }

// The CHKT field: the block check type as a digit.
uint8_t blockCheckDigit(uint8_t type) { return static_cast<uint8_t>('0' + type); }

// The largest number a field of SendInitData carries: tochar keeps it printable only up
// to 94. A partner's field beyond it (DEL, a character with bit 7 set) asks for no more.
constexpr int kLargestField = 94;

// A number field of SendInitData. A larger setting (a pad count of 95 to 99) is asked
// for as 94 rather than sent as DEL or as a character with bit 7 set, which a partner
// on a parity line could not read back.
uint8_t numberField(uint8_t n) { return tochar(n > kLargestField ? kLargestField : n); }

int positive(int v) { return v < 0 ? 0 : v; }

bool isControl(int v) { return (v >= 0 && v <= 31) || v == 127; }

// A prefix character the exchange allows: printable and outside the characters a
// control prefix produces (ctl of a control character, '?' and '@' to '_'), which
// could otherwise stand both for themselves and for a control character.
bool prefixCharacter(uint8_t c) { return (c >= 0x21 && c <= 0x3E) || (c >= 0x60 && c <= 0x7E); }

// An 8-bit prefix the partner may use: a prefix character, and not one of the control
// prefixes.
uint8_t validated(const PacketParams& p, uint8_t c) {
    if (!prefixCharacter(c)) c = 'Y';
    if (c == p.sendQuote || c == p.recvQuote) c = 'N';
    return c;
}

}  // namespace

void initRecordBuffer(Transfer& t) {
    RecordState& r = t.record;
    r.decodedBytes = 0;
    r.pointer = 0;
    r.free = kRecordLength;
    r.nonAsciiWarned = false;
}

bool eightBitPrefixing(const PacketParams& p) {
    return p.eightBitQuote != 'Y' && p.eightBitQuote != 'N';
}

uint8_t repeatPrefixInForce(const Transfer& t) {
    const RecordState& r = t.record;
    return r.pairInProgress ? r.savedRepeatPrefix : r.repeatPrefix;
}

void resetRunState(Transfer& t) {
    RecordState& r = t.record;
    if (r.pairInProgress) r.repeatPrefix = r.savedRepeatPrefix;
    r.pairInProgress = false;
    r.savedRepeatPrefix = r.repeatPrefix;
    r.repeatCount = 1;
}

int encodeData(Transfer& t, RecordRoutine refill) {
    RecordState& r = t.record;
    RunState run{r.repeatPrefix, r.savedRepeatPrefix, r.repeatCount, r.pairInProgress};
    const int e = encodeInto(
        {r.buffer, kRecordLength, r.pointer, r.free, refill, &t, t.maxDataLength, t.params}, run,
        r.encoded);
    r.repeatPrefix = run.prefix;
    r.savedRepeatPrefix = run.saved;
    r.repeatCount = run.count;
    r.pairInProgress = run.pair;
    return e;
}

int nextDataPacket(Transfer& t) {
    if (t.record.needFirstRecord) {
        resetRunState(t);
        if (!readRecord(t)) return -1;
    }
    return encodeData(t, readRecord);
}

bool decodeData(Transfer& t, int count, const uint8_t* source, RecordRoutine flush) {
    if (count <= 0) return true;
    RecordState& r = t.record;
    DecodeTarget target{r.buffer, kRecordLength, r.pointer, r.free, flush, t};
    const bool ok = decodeInto(count, source, target);
    r.decodedBytes += ok ? target.stored : 0;
    return ok;
}

void encodeTextInPlace(Transfer& t, int count) {
    if (count <= 0) return;
    PacketBuffer& packet = t.packet;
    const int size = static_cast<int>(sizeof packet.data);
    if (count > size) count = size;
    uint8_t text[sizeof packet.data];
    std::memcpy(text, packet.data, static_cast<size_t>(count));
    int pointer = 0;
    int16_t free = static_cast<int16_t>(count);
    const uint8_t prefix = repeatPrefixInForce(t);
    RunState run{prefix, prefix, 1, false};
    uint8_t out[kEncodedSize];
    const int e = encodeInto(
        {text, count, pointer, free, nullptr, nullptr, t.maxDataLength, t.params}, run, out);
    const int length = e > 0 ? e : 0;
    std::memcpy(packet.data, out, static_cast<size_t>(length));
    packet.dataLength = static_cast<uint16_t>(length);
}

void decodeInPlace(Transfer& t) {
    PacketBuffer& packet = t.packet;
    if (packet.dataLength == 0) return;
    const int size = static_cast<int>(sizeof packet.data);
    int count = packet.dataLength;
    if (count > size) count = size;
    int pointer = 0;
    // One place is kept for the NUL that ends the text.
    int16_t free = static_cast<int16_t>(kTextSize - 1);
    int length = 0;
    uint8_t text[kTextSize];
    DecodeTarget target{text, kTextSize - 1, pointer, free, failingFlush, t};
    if (decodeInto(count, packet.data, target)) {
        length = pointer;
        std::memcpy(packet.data, text, static_cast<size_t>(length));
    }
    packet.data[length] = 0;
    packet.dataLength = static_cast<uint16_t>(length);
}

void buildSendInitData(Transfer& t) {
    const PacketParams& p = t.params;
    uint8_t* d = t.packet.data;
    const uint8_t prefix = repeatPrefixInForce(t);
    d[0] = numberField(p.recvPacketSize);
    d[1] = numberField(p.recvTimeout);
    d[2] = numberField(p.recvPadCount);
    d[3] = ctl(p.recvPadChar);
    d[4] = tochar(p.recvEol);
    d[5] = p.sendQuote;
    d[6] = p.eightBitQuote;
    d[7] = blockCheckDigit(p.blockCheck);
    d[8] = prefix != 0 ? prefix : ' ';
    t.packet.dataLength = 9;
}

void mergeSendInitData(Transfer& t, int count) {
    PacketParams& a = t.params;
    const PacketParams& user = defaultParams;
    const uint8_t* f = t.packet.data;
    auto present = [count](int field) { return count >= field; };
    // The fields after the ninth first: they decide which block check this side asks
    // for (the CRC goes with long packets).
    const uint8_t asked = agreeExtensions(t, count);

    // A partner may fill a field it has no wish for with a blank (tochar(0)). Taken
    // literally, a blank MAXL, EOL or QCTL would mean 20-character packets, NUL as the
    // end of line and the blank as control prefix, none of which such a partner can
    // read; so for these three a blank counts as a field not sent.
    auto given = [&](int field) { return present(field) && f[field - 1] != ' '; };

    // 1 MAXL. A size below 94 is the user's limit (or an earlier partner's) and stays;
    // a partner that sends no field at all asks for no size, so nothing changes.
    if (given(1) && a.sendPacketSize == 94) {
        int size = unchar(f[0]);
        if (size < 20) size = 20;
        if (size > 94) size = 94;
        a.sendPacketSize = static_cast<uint8_t>(size);
    }
    // 2 TIME
    if (present(2) && user.sendTimeout == 8) {
        int seconds = positive(unchar(f[1]));
        if (seconds == a.recvTimeout) seconds += 5;
        a.sendTimeout = static_cast<uint8_t>(seconds);
    } else {
        a.sendTimeout = user.sendTimeout;
    }
    // 3 NPAD, at most what one field can ask for
    if (present(3) && user.sendPadCount == 0) {
        a.sendPadCount = static_cast<uint8_t>(std::min(positive(unchar(f[2])), kLargestField));
    } else {
        a.sendPadCount = user.sendPadCount;
    }
    // 4 PADC
    if (present(4) && user.sendPadChar == 0) {
        const uint8_t c = ctl(f[3]);
        a.sendPadChar = isControl(c) ? c : 0;
    } else {
        a.sendPadChar = user.sendPadChar;
    }
    // 5 EOL
    if (given(5) && user.sendEol == ascii::kReturn) {
        const int eol = unchar(f[4]);
        a.sendEol = (eol >= 0 && eol <= 31) ? static_cast<uint8_t>(eol) : ascii::kReturn;
    } else {
        a.sendEol = user.sendEol;
    }
    // 6 QCTL. A control prefix outside the prefix characters would make the partner's
    // data ambiguous: such a field counts as not sent.
    if (given(6) && user.recvQuote == '#') {
        a.recvQuote = prefixCharacter(f[5]) ? f[5] : '#';
    } else {
        a.recvQuote = user.recvQuote;
    }
    // 7 QBIN
    if (!present(7)) {
        a.eightBitQuote = 'Y';
    } else {
        const uint8_t mine = a.eightBitQuote;
        const uint8_t theirs = f[6];
        uint8_t result;
        if (mine == 'N' || theirs == 'N') {
            result = 'N';
        } else if (mine == 'Y') {
            // A prefix this side cannot take is refused with 'N': the answer 'Y' would
            // tell the partner to go on with it.
            if (theirs == 'Y' || theirs == ' ')
                result = 'Y';
            else
                result = prefixCharacter(theirs) ? validated(a, theirs) : 'N';
        } else if (theirs == 'Y' || theirs == mine) {
            result = validated(a, mine);
        } else {
            result = 'N';
        }
        a.eightBitQuote = result;
    }
    // 8 CHKT
    if (!present(8)) {
        a.blockCheck = 1;
    } else {
        a.blockCheck = asked;
        int type = f[7] - '0';
        if (type < 1 || type > 3) type = 1;
        if (type != asked) a.blockCheck = 1;
    }
    // 9 REPT. Runs are used only when both sides ask for '~'. This side asks for the
    // prefix in force: after a partner without runs it offers a space, and a partner
    // that answers such an offer with '~' does not expect runs, so none are sent.
    uint8_t prefix = 0;
    if (present(9) && f[8] == '~' && repeatPrefixInForce(t) == '~' && a.recvQuote != '~' &&
        a.sendQuote != '~' && a.eightBitQuote != '~') {
        prefix = '~';
    }
    // A new exchange starts a fresh run state with the agreed prefix, which the next
    // exchange offers again.
    a.repeatPrefix = prefix;
    RecordState& r = t.record;
    r.repeatPrefix = prefix;
    r.savedRepeatPrefix = prefix;
    r.repeatCount = 1;
    r.pairInProgress = false;
}
