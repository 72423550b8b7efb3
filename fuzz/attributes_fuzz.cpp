// Parses arbitrary data fields as the attribute packet a partner sends after a file
// header. Checks that the parser never reads past the field, that a length is read
// only from digits and a time only as "yyyymmdd hh:mm:ss" of digits, and that what it
// read, written as this side would send it, is printable and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "packet/attributes.h"

namespace {

// Ends the run at a broken promise, naming the line of the check.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check at line %d failed\n", line);
    abort();
}

bool twoDigits(int v) { return v >= 0 && v <= 99; }

void checkRead(const FileAttributes& a) {
    if (!a.hasTime) return;
    const LocalTime& t = a.time;
    check(t.year >= 0 && t.year <= 9999);
    check(twoDigits(t.month) && twoDigits(t.day) && twoDigits(t.hour) && twoDigits(t.minute) &&
          twoDigits(t.second));
}

bool sameTime(const LocalTime& x, const LocalTime& y) {
    return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
           x.minute == y.minute && x.second == y.second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    // A copy of exactly the field's size, so that any read past it is caught.
    const std::vector<uint8_t> field(data, data + size);
    const FileAttributes a = parseAttributes(field.data(), static_cast<int>(field.size()));
    checkRead(a);

    uint8_t written[64 + 1];
    written[64] = 0xEE;
    const int n = buildAttributes(a, written);
    check(n >= 0 && n <= 64 && written[64] == 0xEE);
    for (int i = 0; i < n; ++i) check(written[i] >= 0x20 && written[i] <= 0x7E);

    const std::vector<uint8_t> again(written, written + n);
    const FileAttributes b = parseAttributes(again.data(), n);
    check(b.hasLength == a.hasLength && b.hasTime == a.hasTime);
    if (a.hasLength) check(b.length == a.length);
    if (a.hasTime) check(sameTime(b.time, a.time));
    return 0;
}
