// Feeds arbitrary bytes to the Heath-19 screen model and draws the result, checking
// that the cursor stays on the screen, that the drawing contains nothing but the
// drawer's own sequences, printable characters and line-drawing symbols, and that the
// bytes fed in one piece give the screen they give fed one at a time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/ansi_renderer.h"
#include "console/screen_model.h"

namespace {

struct StringSink final : ByteSink {
    using ByteSink::put;
    void put(const char* data, size_t count) override { s.append(data, count); }
    std::string s;
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every ESC starts CSI [0-9;?]* final, or is ESC D; other controls are CR, LF, BEL.
void checkOutput(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 27) {
            check(i + 1 < s.size());
            if (s[i + 1] == 'D') {
                ++i;
                continue;
            }
            check(s[i + 1] == '[');
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?'))
                ++j;
            check(j < s.size());
            if (s[j] == ' ') {  // the cursor's shape: ESC [ n SP q
                check(j + 1 < s.size() && s[j + 1] == 'q');
                ++j;
            }
            char f = s[j];
            check(f == 'H' || f == 'r' || f == 'K' || f == 'J' || f == 'L' || f == 'M' ||
                  f == 'm' || f == 'h' || f == 'l' || f == 'q');
            i = j;
        } else if (c < 32) {
            check(c == '\r' || c == '\n' || c == '\a');
        } else if (c >= 0x80) {
            check(c >= 0xC2);  // a UTF-8 lead byte: its continuation bytes follow
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            for (int k = 0; k < more; ++k) check(i + 1 < s.size() && (s[++i] & 0xC0) == 0x80);
        } else {
            check(c != 127);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ScreenModel m;
    AnsiRenderer r;
    r.setGeometry(1 + data[0] % 40, 1 + data[1] % 120);
    r.setUtf8(data[0] & 0x80);
    StringSink out;
    for (size_t i = 2; i < size; ++i) {
        m.feed(data[i]);
        const Framebuffer& s = m.screen();
        check(s.row() >= 0 && s.row() < kModelRows && s.column() >= 0 &&
              s.column() < kScreenColumns);
        if (data[i] == '\r') r.render(m.screen(), out);
    }
    r.render(m.screen(), out);
    r.leave(m.screen(), out);
    checkOutput(out.s);
    // The same bytes fed in one piece give the same screen as fed one at a time.
    ScreenModel whole;
    whole.feed(data + 2, size - 2);
    check(whole.screen().row() == m.screen().row() &&
          whole.screen().column() == m.screen().column());
    for (int row = 0; row < kModelRows; ++row)
        for (int c = 0; c < kScreenColumns; ++c)
            check(whole.screen().cell(row, c) == m.screen().cell(row, c));
    return 0;
}
