/*
 * Checks the tracker that reads the remote's bytes for private modes 47, 1047 and 1049: each table
 * row goes to two fresh trackers, and both must end with the expected answer.
 */
#include "console/alternate_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the remote's bytes leave the host terminal on, fed whole and a byte at a time.
TEST(AlternateScreen, FollowsTheRemotesSwitchesOfTheHostScreen) {
    // Mode numbers count as whole parameters anywhere in the list: 1;1049;25 switches, while 10490
    // does not, though it begins with 1049.
    struct {
        const char* name;
        std::string bytes;
        bool alternate;
    } cases[] = {
        {"Nothing", "plain text\r\n\033[1;31mred\033[m", false},
        {"Mode1049", "\033[?1049h", true},
        {"Mode47", "\033[?47h", true},
        {"Mode1047ThenOff", "\033[?1047hscreen\033[?1047l", false},
        {"AmongOtherModes", "\033[?1;1049;25h", true},
        {"OtherPrivateModesOnly", "\033[?25l\033[?1000h\033[?10490h", false},
        {"NotPrivate", "\033[1049h\033[47h", false},
        {"ReportOfTheModeIsNoSwitch", "\033[?1049$p", false},
        {"OtherSequencesBetween", "\033[2J\033]0;title\a\033[?1049h\033[H\033(B", true},
        {"EscapeInsideBeginsAgain", "\033[?10\033[?1049h", true},
        {"OnThenOff", "\033[?1049hvim\033[?1049l", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlternateScreenTracker whole;
        whole.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(whole.alternate(), c.alternate);
        AlternateScreenTracker split;
        // One byte per call cuts a sequence at every point, so a half-read number has to survive
        // between calls.
        for (char b : c.bytes) split.feed(reinterpret_cast<const uint8_t*>(&b), 1);
        EXPECT_EQ(split.alternate(), c.alternate);
    }
}

}  // namespace
