/*
 * Turns a file's length and time of change into tagged fields and reads them back. Both directions
 * share the tags and the 17-character time layout, so a change to either must keep writer and
 * reader in step. The reader walks from field to field by their stated lengths and keeps what it
 * can read.
 */
#include "packet/attributes.h"

#include <cstdio>

#include "packet/packet_io.h"

namespace {

constexpr uint8_t kLengthTag = '1';
constexpr uint8_t kTimeTag = '#';
constexpr int kTimeText = 17;  // "yyyymmdd hh:mm:ss"

// Reads `n` decimal digits at `text`; -1 when one is not a digit.
long digits(const uint8_t* text, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The size is tested first, so the separator look-ups stay inside the value; `*t` is written only
// once every part has read as digits.
bool readTime(const uint8_t* v, int n, LocalTime* t) {
    if (n != kTimeText || v[8] != ' ' || v[11] != ':' || v[14] != ':') return false;
    const long year = digits(v, 4), month = digits(v + 4, 2), day = digits(v + 6, 2);
    const long hour = digits(v + 9, 2), minute = digits(v + 12, 2), second = digits(v + 15, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
    *t = {static_cast<int>(year), static_cast<int>(month),  static_cast<int>(day),
          static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second)};
    return true;
}

}  // namespace

int buildAttributes(const FileAttributes& a, uint8_t* out) {
    int n = 0;
    char text[32];
    if (a.hasLength) {
        const int k = std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(a.length));
        // A length of 1500 goes out as '1', '$' (tochar of 4), then "1500".
        out[n++] = kLengthTag;
        out[n++] = tochar(k);
        for (int i = 0; i < k; ++i) out[n++] = static_cast<uint8_t>(text[i]);
    }
    if (a.hasTime) {
        const LocalTime& t = a.time;
        const int k =
            std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", t.year % 10000,
                          t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
        // A negative part can print wider (year -2024 gives 18 characters); the time is then left
        // out.
        if (k == kTimeText) {
            out[n++] = kTimeTag;
            out[n++] = tochar(k);
            for (int i = 0; i < k; ++i) out[n++] = static_cast<uint8_t>(text[i]);
        }
    }
    return n;
}

FileAttributes parseAttributes(const uint8_t* data, int count) {
    FileAttributes a;
    int i = 0;
    while (i + 1 < count) {
        const uint8_t tag = data[i];
        const int n = unchar(data[i + 1]);
        i += 2;
        // A value running past the end stops the walk; attributes already read are kept.
        if (n < 0 || i + n > count) break;
        const uint8_t* v = data + i;
        // Ten digits suffice for 4294967295, the largest length the field holds.
        if (tag == kLengthTag && n >= 1 && n <= 10) {
            const long long length = digits(v, n);
            if (length >= 0 && length <= 0xFFFFFFFFLL) {
                a.hasLength = true;
                a.length = static_cast<uint32_t>(length);
            }
        } else if (tag == kTimeTag) {
            a.hasTime = readTime(v, n, &a.time);
        }
        i += n;
    }
    return a;
}
