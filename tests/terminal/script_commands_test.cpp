// INPUT and OUTPUT at the prompt, with the console captured, keys from a pipe, the line
// on a pseudo-terminal whose far end the test plays, and the program's clock fake: the
// remote's characters come at set times and a time-out passes without sleeping.
#include "terminal/script_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "line/serial_port.h"
#include "program/command_loop.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"
#include "support/temp_drives.h"
#include "terminal/connect.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";

ScriptText textOf(std::string_view s) {
    ScriptText t;
    for (char c : s) t.bytes[t.length++] = static_cast<uint8_t>(c);
    return t;
}

std::string bytesOf(const ScriptText& t) {
    return std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

TEST(ScriptText, EscapesAreDecimalCodesAndDoubledBackslashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"root\\13", "root\r"},
        {"\\13\\10", "\r\n"},
        {"a\\\\b", "a\\b"},
        {"\\\\13", "\\13"},  // a doubled backslash, then digits
        {"\\0\\7\\255", std::string("\0\a\xff", 3)},
        {"\\0010", std::string("\x01") + "0"},  // three digits at most
        {"\\2555",
         "\xff"
         "5"},
        {"\\65\\066\\67", "ABC"},
        {"c:\\dos\\", "c:\\dos\\"},  // any other backslash is itself
        {"", ""},
    };
    for (const auto& [typed, decoded] : cases) {
        ScriptText t;
        EXPECT_TRUE(decodeScriptText(typed, t)) << typed;
        EXPECT_EQ(hexBytes(bytesOf(t)), hexBytes(decoded)) << typed;
    }
    for (const char* refused : {"\\256", "x\\999y", "\\300"}) {
        ScriptText t;
        EXPECT_FALSE(decodeScriptText(refused, t)) << refused;
    }
}

// The text is found wherever it begins, also where a first try overlaps it.
TEST(ScriptText, WatchFindsTheTextInWhatArrives) {
    struct Case {
        std::string text;
        std::string received;
        int arrivesAfter;  // characters fed when it has arrived; 0: it never does
        bool sevenBit = false;
    } cases[] = {
        {"login:", "login:", 6},
        {"login:", "\r\nlogin: ", 8},
        {"aab", "aaab", 4},
        {"abab", "abaabab", 7},
        {"aaa", "aabaaa", 6},
        {"ab", "a", 0},
        {"x", "", 0},
        {"", "anything", 0},  // an empty text never arrives
        {"ok", "o\xeb", 2, true},
        {"ok", "o\xeb", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + visible(c.received));
        TextWatch watch(textOf(c.text), c.sevenBit);
        int fed = 0;
        int at = 0;
        for (char ch : c.received) {
            ++fed;
            if (watch.feed(static_cast<uint8_t>(ch)) && at == 0) at = fed;
        }
        EXPECT_EQ(at, c.arrivesAfter);
        EXPECT_EQ(watch.arrived(), c.arrivesAfter != 0);
    }
}

class ScriptCommandsTest : public SerialLineFixture {
  protected:
    void SetUp() override {
        SerialLineFixture::SetUp();
        resetTerminalState();
        portRecords[0].baudIndex = 8;
        portRecords[1].baudIndex = 8;
    }
    void TearDown() override {
        resetTerminalState();
        SerialLineFixture::TearDown();
    }
    /// Runs the commands typed until the keyboard has nothing more and returns what
    /// was printed after the first prompt (the last prompt included).
    std::string run() {
        try {
            commandLoop();
        } catch (const KeyboardClosedError&) {
        }
        std::string shown = takeOutput();
        return shown.rfind(kPrompt, 0) == 0 ? shown.substr(kPrompt.size()) : "no prompt: " + shown;
    }
    /// The remote sends `bytes` when the clock reaches `ms`.
    void remoteAt(FakeClock& clock, long long ms, std::string bytes) {
        clock.at(ms, [this, bytes] {
            partner().send(bytes);
            eventually(inputWaitsOnLine);
        });
    }
};

// Each row: the commands typed, what the remote sends and when, what the screen
// shows, whether the last command failed, when it ended on the clock, and what it left
// on the line for the next command.
TEST_F(ScriptCommandsTest, InputWaitsForItsText) {
    struct Case {
        std::string keys;
        std::vector<std::pair<long long, std::string>> remote;
        std::string screen;  // after the first prompt
        bool failed;
        long long endedAt;
        std::string left = "";
    } cases[] = {
        {"input 5 login:\r",
         {{100, "\r\nlogin: "}},
         "input 5 login:\r\r\nlogin:" + kPrompt,
         false,
         100,
         " "},
        {"input 5 login:\r", {}, "input 5 login:\r\r\n?Input timed out" + kPrompt, true, 5000},
        // In pieces, and a first try that overlaps the text.
        {"input 5 login:\r",
         {{100, "log"}, {200, "in:"}},
         "input 5 login:\rlogin:" + kPrompt,
         false,
         200},
        {"input 9 abab\r", {{10, "abaabab!"}}, "input 9 abab\rabaabab" + kPrompt, false, 10, "!"},
        // Shown as CONNECT shows it: no ESC [ sequences, bit 7 cleared.
        {"input 5 ok\r",
         {{10, "\033[2J\033H\xefk ok"}},
         "input 5 ok\r\033Hok ok" + kPrompt,
         false,
         10},
        {"input 2 x\r", {{3000, "x"}}, "input 2 x\r\r\n?Input timed out" + kPrompt, true, 2000},
        // A line that keeps sending does not keep INPUT waiting.
        {"input 1 x\r",
         {{100, "y"}, {500, "y"}, {900, "y"}},
         "input 1 x\ryyy\r\n?Input timed out" + kPrompt,
         true,
         1000},
        // What follows the text waits for the next INPUT, which may find it at once.
        {"input 5 a\rinput 0 ok\r",
         {{100, "a ok!"}},
         "input 5 a\ra" + kPrompt + "input 0 ok\r ok" + kPrompt,
         false,
         100,
         "!"},
        {"input 5 \\13\\10$ \r",
         {{10, "x\r\n$ y"}},
         "input 5 \\13\\10$ \rx\r\n$ " + kPrompt,
         false,
         10,
         "y"},
        // No text: what arrives is shown for the whole time.
        {"input 3\r", {{100, "abc"}}, "input 3\rabc" + kPrompt, false, 3000},
        // Lines INPUT refuses.
        {"input x login:\r",
         {},
         "input x login:\r\r\n?Seconds to wait must be a decimal number from 0 to 65535" + kPrompt,
         true,
         0},
        {"input 65536 x\r",
         {},
         "input 65536 x\r\r\n?Seconds to wait must be a decimal number from 0 to 65535" + kPrompt,
         true,
         0},
        {"input 5 \\300\r", {}, "input 5 \\300\r\r\n?Character code above 255" + kPrompt, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        TearDown();
        SetUp();
        FakeClock clock;
        for (const auto& [at, bytes] : c.remote) remoteAt(clock, at, bytes);
        feedKeys(c.keys);
        EXPECT_EQ(visible(run()), visible(c.screen));
        EXPECT_EQ(lastCommandFailed(), c.failed);
        EXPECT_EQ(clock.elapsed(), c.endedAt);
        if (c.left.empty())
            EXPECT_EQ(serialWaiting(), 0);
        else
            EXPECT_TRUE(eventually([&] { return serialWaiting() == int(c.left.size()); }));
    }
}

// Ctrl-C ends the wait as a failure, with "^C" and no other message; a key other than
// Ctrl-C is left for the command line.
TEST_F(ScriptCommandsTest, CtrlCEndsTheWait) {
    FakeClock clock;
    clock.at(1000, [this] {
        typeKeys("\x03");
        closeKeyboard();
    });
    typeKeys("input 30 never\r");
    EXPECT_EQ(visible(run()), visible("input 30 never\r^C" + kPrompt));
    EXPECT_EQ(clock.elapsed(), 1000);
    EXPECT_TRUE(lastCommandFailed());

    TearDown();
    SetUp();
    FakeClock later;
    later.at(1000, [this] {
        typeKeys("version\r");
        closeKeyboard();
    });
    typeKeys("input 2 never\r");
    EXPECT_EQ(visible(run()), visible("input 2 never\r\r\n?Input timed out" + kPrompt +
                                      "version\r\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n" + kPrompt));
    EXPECT_EQ(later.elapsed(), 2000);
}

// With a parity other than none the remote's bit 7 is the parity: the text matches the
// low seven bits.
TEST_F(ScriptCommandsTest, InputMatchesSevenBitsWithParity) {
    FakeClock clock;
    remoteAt(clock, 10, "\xec\x6f\xe7\x69\xee\xba");  // "login:" with mark parity
    feedKeys("set parity mark\rinput 5 login:\r");
    EXPECT_EQ(visible(run()),
              visible("set parity mark\r" + kPrompt + "input 5 login:\rlogin:" + kPrompt));
    EXPECT_FALSE(lastCommandFailed());
}

// What INPUT shows goes into the session log as what CONNECT shows does.
TEST_F(ScriptCommandsTest, InputLogsWhatItShows) {
    TempDrives drives;
    FakeClock clock;
    remoteAt(clock, 10, "\033[1mLinux 6.1\r\n$ ");
    feedKeys("log input.log\rinput 5 $ \rclose\r");
    run();
    EXPECT_FALSE(lastCommandFailed());
    EXPECT_EQ(visible(drives.readFile("INPUT.LOG")), visible("Linux 6.1\r\n$ \x1a"));
}

// OUTPUT sends its text in one piece, as it stands but for the escapes, with the
// port's parity.
TEST_F(ScriptCommandsTest, OutputSendsTheText) {
    struct Case {
        std::string keys;
        std::string sent;
        std::string screen;  // after the echo of the keys
        bool failed = false;
    } cases[] = {
        {"output root\\13\r", "root\r", ""},
        {"output a\\\\b \\\\\\\\\r", "a\\b \\\\", ""},
        {"output \\0\\7\\255x\r", std::string("\0\a\xffx", 4), ""},
        {"output c:\\dos\r", "c:\\dos", ""},
        {"output  two  blanks \r", " two  blanks ", ""},  // the blank after OUTPUT is no part
        {"set parity even\routput CA\r", "\xc3\x41", kPrompt + "output CA\r"},
        {"output x\\256\r", "", "\r\n?Character code above 255", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.keys));
        TearDown();
        SetUp();
        feedKeys(c.keys);
        const std::string shown = run();
        const size_t echo = c.keys.find('\r') + 1;
        EXPECT_EQ(visible(shown), visible(c.keys.substr(0, echo) + c.screen + kPrompt));
        EXPECT_EQ(hexBytes(partner().receiveFor(c.sent.empty() ? 50 : 0) +
                           partner().receive(c.sent.size())),
                  hexBytes(c.sent));
        EXPECT_EQ(lastCommandFailed(), c.failed);
    }
}

// '?' and ESC work on INPUT's and OUTPUT's fields as on every command's.
TEST_F(ScriptCommandsTest, HelpAndCompletion) {
    const std::pair<std::string, std::string> cases[] = {
        {"input ?",
         "input ?\r\nSeconds to wait, a decimal number between 0 and 65535" + kPrompt + "input "},
        {"input 5 ?",
         "input 5 ? Text to wait for, \\ddd for any character, \\\\ for a "
         "backslash \r\nDrovik-MS>input 5 "},
        {"output ?",
         "output ? Text to send, \\ddd for any character, \\\\ for a backslash "
         "\r\nDrovik-MS>output "},
        {"inp\x1b\x03", "inp \b \bUT  ^C" + kPrompt},
        {"ou\x1b\x03", "ou \b \bTPUT  ^C" + kPrompt},
        {"at\x1b\x03", "at \b \bTACH  ^C" + kPrompt},
    };
    for (const auto& [keys, shown] : cases) {
        SCOPED_TRACE(visible(keys));
        TearDown();
        SetUp();
        feedKeys(keys);
        EXPECT_EQ(visible(run()), visible(shown));
    }
}

}  // namespace
