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
#if defined(__x86_64__)
#include <immintrin.h>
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

// The three characters that can begin an element of more than one character: the
// control prefix and the 8-bit and repeat prefixes in force (one not in force stands
// for the control prefix, so that the set is always three). Every other character of a
// data field stands for itself. A block of characters is tested at once: sixteen with
// SSE2 (always there on x86-64), else eight in a word.
class PrefixScan {
  public:
#if defined(__SSE2__)
    static constexpr int kBlock = 16;
#else
    static constexpr int kBlock = 8;
#endif

    explicit PrefixScan(const DecodePrefixes& p)
        : a_(p.quote),
          b_(p.eightBit ? p.eightBitQuote : p.quote),
          c_(p.repeat != 0 ? p.repeat : p.quote) {
#if defined(__SSE2__)
        va_ = _mm_set1_epi8(static_cast<char>(a_));
        vb_ = _mm_set1_epi8(static_cast<char>(b_));
        vc_ = _mm_set1_epi8(static_cast<char>(c_));
#endif
    }

    bool isPrefix(uint8_t x) const { return x == a_ || x == b_ || x == c_; }

    /// Bit j of `any` set for each prefix among from[0..kBlock), of `quote` for each
    /// control prefix.
    struct Bits {
        uint32_t any;
        uint32_t quote;
    };
    Bits prefixBits(const uint8_t* from) const {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i quotes = _mm_cmpeq_epi8(v, va_);
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(quotes, _mm_cmpeq_epi8(v, vb_)), _mm_cmpeq_epi8(v, vc_));
        return {static_cast<uint32_t>(_mm_movemask_epi8(hits)),
                static_cast<uint32_t>(_mm_movemask_epi8(quotes))};
#else
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t w;
            std::memcpy(&w, from, sizeof w);
            const uint64_t quotes = zeroBytes(w ^ (kOnes * a_));
            const uint64_t found =
                quotes | zeroBytes(w ^ (kOnes * b_)) | zeroBytes(w ^ (kOnes * c_));
            return {gathered(found), gathered(quotes)};
        } else {
            Bits bits{0, 0};
            for (int k = 0; k < kBlock; ++k) {
                if (isPrefix(from[k])) bits.any |= 1u << k;
                if (from[k] == a_) bits.quote |= 1u << k;
            }
            return bits;
        }
#endif
    }

#if defined(__SSE2__)
    /// Sixteen 7-bit characters compared with the three prefixes: FFh where one is.
    __m128i prefixBytes(__m128i x) const {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va_), _mm_cmpeq_epi8(x, vb_)),
                            _mm_cmpeq_epi8(x, vc_));
    }
#endif

    /// Copies kBlock characters from `from` to `to` whole.
    static void copyBlock(const uint8_t* from, uint8_t* to) {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
        std::memcpy(to, from, kBlock);
#endif
    }

  private:
#if !defined(__SSE2__)
    static constexpr uint64_t kOnes = 0x0101010101010101ULL;
    // 80h in each byte of x that is zero, and only there.
    static uint64_t zeroBytes(uint64_t x) {
        constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
        return ~(((x & kLows) + kLows) | x | kLows);
    }
    // The 80h bits of the eight bytes, one bit a byte, gathered in order.
    static uint32_t gathered(uint64_t marks) {
        return static_cast<uint32_t>(((marks >> 7) * 0x0102040810204080ULL) >> 56);
    }
#endif
    uint8_t a_, b_, c_;
#if defined(__SSE2__)
    __m128i va_, vb_, vc_;
#endif
};

// The decoded characters are gathered in a stage and poured into the target from there
// in pieces as large as its room allows. The stage keeps room behind its fill mark for
// a block copied whole after the last element and for the longest run a count can ask
// for (a count character with bit 7 set reads as up to 223).
constexpr int kStageFill = 2048;
constexpr int kLargestCount = 0xFF - 32;
constexpr int kStageRoom = kStageFill + 2 * PrefixScan::kBlock + kLargestCount;

#if defined(__x86_64__) && defined(__SSE2__)

// The characters that a control prefix makes stand for something, for the control
// prefixes marked in `quotes` (the block's first character begins an element): a
// prefix takes the character after it, which is never a prefix itself, so in a row of
// them every second one is taken. Bit kBlock marks the character after the block. In a
// row beginning at an even place the odd ones are taken, at an odd place the even
// ones: the subtraction runs a borrow through each row that flips the marks of the
// places of one parity, and so picks the right ones.
uint32_t takenByPrefix(uint32_t quotes) {
    constexpr uint32_t kOdd = 0xAAAAAAAAu;
    return ((((quotes << 1) | kOdd) - quotes) ^ kOdd) ^ quotes;
}

// A block whose prefixes are all control prefixes, decoded without a test a character:
// the characters taken by a prefix get bit 6 flipped unless they are prefix characters
// (what quotedCharacter does), and the prefixes themselves are dropped by a byte
// shuffle (SSSE3) that packs the rest, eight at a time, by a table of the places kept.
struct PackTable {
    uint8_t place[256][8];
    uint8_t count[256];
};
constexpr PackTable kPack = [] {
    PackTable t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int j = 0; j < 8; ++j)
            if (m & (1 << j)) t.place[m][n++] = static_cast<uint8_t>(j);
        t.count[m] = static_cast<uint8_t>(n);
    }
    return t;
}();

__attribute__((target("ssse3"))) uint8_t* decodeQuotedBlock(const uint8_t* block, uint8_t* to,
                                                            uint32_t taken, uint32_t dropped,
                                                            const PrefixScan& scan) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    // Byte j of `marks` FFh when bit j of `taken` is set.
    const __m128i spread =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(taken)),
                         _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i marks = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
    const __m128i seven = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    const __m128i flip = _mm_andnot_si128(scan.prefixBytes(seven), marks);
    const __m128i decoded = _mm_xor_si128(v, _mm_and_si128(flip, _mm_set1_epi8(0x40)));
    const unsigned keep = ~dropped & 0xFFFF;
    const unsigned low = keep & 0xFF, high = keep >> 8;
    const __m128i lowPlaces = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.place[low]));
    const __m128i highPlaces = _mm_add_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.place[high])), _mm_set1_epi8(8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(decoded, lowPlaces));
    to += kPack.count[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(decoded, highPlaces));
    return to + kPack.count[high];
}

bool cpuShuffles = [] {
    __builtin_cpu_init();  // this runs among the static initialisers, before main
    return __builtin_cpu_supports("ssse3") != 0;
}();

#endif

// Decodes the block of characters at source[i] (at least two blocks and three more
// characters must remain) into `to`: the characters that stand for themselves are
// copied a block at a time, a control prefix and its character and an 8-bit prefix and
// what follows it by `quoted`. Returns where it stopped: after the block (and after an
// element that ends in the next one), or at a repeat prefix, which `other` then says.
// The prefixes in force must differ from each other.
int decodeBlock(const uint8_t* source, int i, uint8_t*& to, const PrefixScan& scan,
                const DecodePrefixes& p, const uint8_t* quoted, bool& other) {
    const uint8_t* const block = source + i;
    const PrefixScan::Bits found = scan.prefixBits(block);
#if defined(__x86_64__) && defined(__SSE2__)
    if (cpuShuffles && found.any != 0) {
        const uint32_t taken = takenByPrefix(found.quote);
        if ((found.any & ~found.quote & ~taken) == 0) {
            to = decodeQuotedBlock(block, to, taken, found.quote & ~taken, scan);
            if ((taken >> PrefixScan::kBlock) & 1) {
                *to++ = quoted[block[PrefixScan::kBlock]];
                return i + PrefixScan::kBlock + 1;
            }
            return i + PrefixScan::kBlock;
        }
    }
#endif
    uint32_t bits = found.any;
    int at = 0;  // where the characters not yet copied begin
    while (bits != 0) {
        const int prefix = __builtin_ctz(bits);
        PrefixScan::copyBlock(block + at, to);
        to += prefix - at;
        const uint8_t c = block[prefix];
        if (c == p.quote) {
            *to++ = quoted[block[prefix + 1]];
            at = prefix + 2;
        } else if (p.eightBit && c == p.eightBitQuote) {
            const uint8_t y = block[prefix + 1];
            if (y == p.quote) {
                *to++ = static_cast<uint8_t>(quoted[block[prefix + 2]] | 0x80);
                at = prefix + 3;
            } else {
                *to++ = static_cast<uint8_t>(y | 0x80);
                at = prefix + 2;
            }
        } else {
            other = true;
            return i + prefix;
        }
        bits &= ~0u << at;
    }
    if (at < PrefixScan::kBlock) {
        PrefixScan::copyBlock(block + at, to);
        to += PrefixScan::kBlock - at;
        at = PrefixScan::kBlock;
    }
    return i + at;
}

// True when the prefixes in force are three different characters (or fewer, those not
// in force left out), as every exchange agrees them.
bool distinctPrefixes(const DecodePrefixes& p) {
    const bool eightBit = p.eightBit;
    const bool repeat = p.repeat != 0;
    return !(eightBit && p.eightBitQuote == p.quote) && !(repeat && p.repeat == p.quote) &&
           !(eightBit && repeat && p.eightBitQuote == p.repeat);
}

// Decodes source[i, count) into `stage` until the data ends or the stage holds
// kStageFill characters or more; returns how many it holds.
int fillStage(const uint8_t* source, int& i, int count, uint8_t* stage, const DecodePrefixes& p,
              const PrefixScan& scan, const uint8_t* quoted) {
    uint8_t* to = stage;
    uint8_t* const full = stage + kStageFill;
    const bool blocks = distinctPrefixes(p);
    while (to < full && i < count) {
        if (blocks && count - i >= 2 * PrefixScan::kBlock + 3) {
            bool other = false;
            i = decodeBlock(source, i, to, scan, p, quoted, other);
            if (!other) continue;
        } else if (!scan.isPrefix(source[i])) {
            *to++ = source[i++];
            continue;
        }
        const DecodedElement el = decodeElement(source, count, i, p);
        std::memset(to, el.c, static_cast<size_t>(el.n));
        to += el.n;
    }
    return static_cast<int>(to - stage);
}

// The target's place and room, worked on in locals: a store into the buffer (bytes)
// could otherwise stand for either of them and make both be read again and written
// back for every character. The target sees them before each flush and at the end.
// The buffer is flushed only when a character arrives for a buffer already full, so a
// full buffer waits for the next character (or the end of the data).
class DecodeCursor {
  public:
    explicit DecodeCursor(DecodeTarget& dst)
        : dst_(dst), buffer_(dst.buffer), size_(dst.size), pointer_(dst.pointer), free_(dst.free) {}
    ~DecodeCursor() { writeBack(); }
    DecodeCursor(const DecodeCursor&) = delete;
    DecodeCursor& operator=(const DecodeCursor&) = delete;

    /// Stores the n characters of `text`: in one copy as far as the buffer has room,
    /// then, for a buffer full, one after its flush. False when a flush fails.
    bool pour(const uint8_t* text, int n) {
        int done = 0;
        while (done < n) {
            const int k = storeRun(text + done, n - done);
            done += k;
            if (k == 0 && !store(text[done++])) return false;
        }
        return true;
    }

  private:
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

    // Stores the first characters of `run` in one copy, as many as the buffer takes
    // before it needs a flush; returns their number.
    int storeRun(const uint8_t* run, int n) {
        if (pointer_ < 0 || pointer_ >= size_) return 0;
        n = std::min({n, static_cast<int>(free_), size_ - pointer_});
        if (n <= 0) return 0;
        std::memcpy(buffer_ + pointer_, run, static_cast<size_t>(n));
        pointer_ += n;
        free_ = static_cast<int16_t>(free_ - n);
        stored_ += static_cast<uint32_t>(n);
        return n;
    }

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

bool decodeInto(int count, const uint8_t* source, DecodeTarget& dst) {
    const PacketParams& params = dst.transfer.params;
    const DecodePrefixes p{params.recvQuote, eightBitPrefixing(params), params.eightBitQuote,
                           repeatPrefixInForce(dst.transfer)};
    const PrefixScan scan(p);
    const uint8_t* const quoted = quotedTable.forPrefixes(p);
    DecodeCursor out(dst);
    uint8_t stage[kStageRoom];
    int i = 0;
    while (i < count) {
        const int n = fillStage(source, i, count, stage, p, scan, quoted);
        if (!out.pour(stage, n)) return false;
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

void decodeWithoutShufflesForTest(bool without) {
#if defined(__x86_64__) && defined(__SSE2__)
    static const bool cpu = cpuShuffles;
    cpuShuffles = cpu && !without;
#else
    (void)without;
#endif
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
