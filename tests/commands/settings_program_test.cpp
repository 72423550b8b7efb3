// SET, STATUS and SHOW KEY in the real program on a terminal, byte for byte
// (DROVIK_CONSOLE=h19): what a user types at the prompt and what a command file runs.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/status_listing.h"
#include "support/packet_partner.h"
#include "support/pty_harness.h"

namespace {

// The leading CR LF belongs to the prompt, so cutting the prompt off an output also removes the
// line end before it, and expected texts stop at their last visible character.
const std::string kPrompt = "\r\nDrovik-MS>";

// Runs one program per test, from its first prompt to a clean exit. Tests here type through
// command(), which relies on the program already waiting at a prompt.
class SettingsProgram : public ::testing::Test {
  protected:
    // PATH names a directory that is never created, so nothing can be found through it, and drive
    // A is the empty temporary directory. Waiting for the first prompt keeps the start-up text out
    // of the first command's output. If an assertion fails here, the test body is skipped but
    // TearDown still runs.
    void SetUp() override {
        PtyOptions o = drovikOptions();
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_DRIVES=A=" + dir_.path());
        ASSERT_TRUE(p_.start(o)) << p_.error();
        ASSERT_TRUE(p_.waitFor(kPrompt)) << visible(p_.output());
    }
    void TearDown() override {
        p_.write("exit\r");
        EXPECT_EQ(p_.waitExit(), 0);
    }
    /// Types `keys` and returns what the program prints up to the next prompt
    /// (without it; "timed out: ..." when none comes).
    std::string command(const std::string& keys, const std::string& prompt = kPrompt) {
        // Moving the mark to the end first means an earlier prompt cannot satisfy the wait below.
        // After a successful wait the mark stands just past the new prompt, so the length is that
        // position minus the start and the prompt's own size.
        p_.markEnd();
        size_t from = p_.mark();
        p_.write(keys);
        // The timeout text matches no expected output, so the caller's comparison fails and shows
        // what did arrive.
        if (!p_.waitFor(prompt)) return "timed out: " + p_.output().substr(from);
        return p_.output().substr(from, p_.mark() - from - prompt.size());
    }
    std::string status() { return command("status\r"); }
    // The echoed CR is followed by the CR LF that opens the listing, hence two CRs in a row. The
    // listing's closing CR LF is not expected, because command() strips it with the prompt.
    static std::string statusOf(const StatusEntries& entries) {
        return "status\r\r\n" + listingOf(entries);
    }

    // Declared before the process so that it is destroyed after it: the working directory outlives
    // the process object.
    TempDir dir_;
    PtyProcess p_;
};

TEST_F(SettingsProgram, EachSetShowsInTheNextStatus) {
    // The expected state builds up over all steps, so their order matters: going back to port 1
    // must bring back the 45.5 baud and ^M handshake set many steps earlier.
    StatusEntries shown = startUpEntries();
    EXPECT_EQ(visible(status()), visible(statusOf(shown)));
    // An empty change list still checks something: after a rejected command the whole status must
    // be as before. Character settings are typed as decimal codes and shown as characters, for
    // example 33 as "!", 126 as "~" and 10 as ^J. Entry 28 changes with the parity commands but is
    // not listed for the port switches, so it is expected to keep its text there.
    struct Step {
        const char* keys;
        const char* answer;  // printed after the echo of the keys
        std::vector<std::pair<int, const char*>>
            changes;  // status entries (1..32) and their new texts
    } steps[] = {
        {"set parity even\r", "", {{6, "Parity EVEN"}, {28, "8-bit quoting will be done with: &"}}},
        {"set speed 9600\r", "", {{5, "Baud rate is 9600"}}},
        {"set baud 45.5\r", "", {{5, "Baud rate is 45.5"}}},
        {"set escape \x01\r", "", {{7, "Escape character: ^A"}}},
        {"set handshake cr\r", "", {{10, "Handshake used: ^M"}}},
        {"set flow-control none\r", "", {{9, "No flow control used"}}},
        {"set block-check-type 3\r", "", {{30, "Block check used: 3-CHARACTER-CRC-CCITT"}}},
        {"set send packet-length 9025\r", "\r\nIllegal packet length", {}},
        {"set send packet-length 94 \r", "\r\n?Not confirmed", {}},
        {"set receive packet-length 40\r", "", {{23, "Receive packet size: 40"}}},
        {"set send padchar 64\r", "\r\nIllegal pad character", {}},
        {"set end-of-line 10\r", "", {{29, "End-of-line character: ^J"}}},
        {"set parity none x\r", "\r\n?Not confirmed", {}},
        {"set key f1 abc\r", "\r\n?Not implemented", {}},
        {"set destination screen\r", "", {{11, "File destination: SCREEN"}}},
        {"set parity none\r", "", {{6, "Parity NONE"}, {28, "8-bit quoting done only on request"}}},
        // Port 2 has its own settings and gets its first speed when it is shown.
        {"set port 2\r",
         "",
         {{31, "Communications port: 2"},
          {5, "Baud rate is 1200"},
          {9, "Flow control: XON/XOFF "},
          {10, "Handshake used: none"}}},
        {"set parity odd\r", "", {{6, "Parity ODD"}, {28, "8-bit quoting will be done with: &"}}},
        {"set port 1\r",
         "",
         {{31, "Communications port: 1"},
          {5, "Baud rate is 45.5"},
          {6, "Parity NONE"},
          {9, "No flow control used"},
          {10, "Handshake used: ^M"}}},
        // The settings shown that no step above touches, each with a value other than
        // its start-up one.
        {"set heath19-emulation off\r", "", {{1, "HEATH-19 emulation Off"}}},
        {"set local-echo on\r", "", {{2, "Local echo On"}}},
        {"set mode-line off\r", "", {{3, "Mode line Off"}}},
        {"set autowrap on\r", "", {{4, "Auto wrap On"}}},
        {"set warning off\r", "", {{13, "Warning Off"}}},
        {"set bell off\r", "", {{14, "No bell after transfer"}}},
        {"set incomplete keep\r", "", {{15, "Keep incomplete file"}}},
        {"set eof ctrl-z\r", "", {{16, "EOF mode: CTRL-Z"}}},
        {"set send quote 33\r", "", {{17, "Send cntrl char prefix: !"}}},
        {"set receive quote 126\r", "", {{18, "Receive cntrl char prefix: ~"}}},
        {"set receive start-of-packet 31\r", "", {{19, "Receive start-of-packet char: ^_"}}},
        {"set send start-of-packet 0\r", "", {{20, "Send start-of-packet char: ^@"}}},
        {"set receive timeout 94\r", "", {{21, "Receive timeout (seconds): 94"}}},
        {"set send timeout 0\r", "", {{22, "Send timeout (seconds): 0"}}},
        {"set send packet-length 20\r", "", {{24, "Send packet size: 20"}}},
        {"set send padding 99\r", "", {{25, "# of send pad chars: 99"}}},
        {"set receive padding 7\r", "", {{26, "# of receive pad chars: 7"}}},
        {"set timer on\r", "", {{27, "Timer On"}}},
        {"set debug on\r", "", {{32, "Debug mode On"}}},
    };
    // Each step checks the answer and then the full listing, so a command that also alters an
    // unrelated entry fails at that step.
    for (const Step& s : steps) {
        std::string keys = s.keys;
        // Control characters other than CR are expected to echo as a blank: the \x01 typed for the
        // escape character comes back as a space. The test c > 0 leaves bytes that are negative in
        // a signed char alone.
        std::string echo = keys;
        for (char& c : echo)
            if (c > 0 && c < 32 && c != '\r') c = ' ';
        EXPECT_EQ(visible(command(keys)), visible(echo + s.answer)) << visible(keys);
        // Entries are numbered from 1 and the array from 0, so entry 6, the parity, is shown[5].
        for (const auto& [entry, text] : s.changes) shown[size_t(entry - 1)] = text;
        EXPECT_EQ(visible(status()), visible(statusOf(shown))) << visible(s.keys);
    }
}

TEST_F(SettingsProgram, HelpPromptAndShowKey) {
    // After the help the program prints the prompt again with the text typed so far, so the wait
    // is for the prompt plus "set ".
    std::string help = command("set ?", kPrompt + "set ");
    EXPECT_EQ(help.substr(0, 7), "set ?\r\n");
    // Fourteen lines of two entries and one of one, CR LF between them.
    EXPECT_EQ(help.size(), 7 + 14 * 44 + 22 + 14 * 2u) << visible(help);
    command("\x15", "Drovik-MS>");  // Ctrl-U: empty the line again
    EXPECT_EQ(
        visible(command("show key\r")),
        visible("show key\r\r\nPress key: \r\nSet Key not supported on VICTOR/SIRIUS Drovik\r\n"));
    // The wait must use the new prompt, since the old one no longer appears. Its trailing blank is
    // part of what was typed and must be kept.
    EXPECT_EQ(visible(command("set prompt Here> \r", "\r\nHere> ")),
              visible("set prompt Here> \r"));
    // Without a text the command restores the default prompt, which is proved by command() waiting
    // for kPrompt again.
    EXPECT_EQ(visible(command("set prompt\r")), visible("set prompt\r"));
}

// The fixture does not fit here, because the command file must exist before the program starts.
// Lines one and three are rejected, while two and four take effect.
TEST(SettingsCommandFile, RejectedLinesAreDroppedAndTheFileGoesOn) {
    TempDir dir;
    dir.write("MSDROVIK.INI",
              "set send timeout 95\r\n"
              "set timer on\r\n"
              "set end-of-line\r\n"
              "set receive quote 33\r\n");
    PtyOptions o = drovikOptions();
    o.cwd = dir.path();
    o.env.push_back("PATH=" + dir.path() + "/no-such-dir");
    o.env.push_back("DROVIK_DRIVES=A=" + dir.path());
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
    // Each message once, no prompt while the file runs.
    EXPECT_EQ(visible(p.output()), visible("VICTOR/SIRIUS Drovik-MS V2.28\r\nType ? for help\r\n"
                                           "\r\nIllegal timeout value\r\n?Not confirmed" +
                                           kPrompt));
    p.markEnd();
    const size_t from = p.mark();
    p.write("status\r");
    ASSERT_TRUE(p.waitFor(kPrompt));
    StatusEntries shown = startUpEntries();
    // Index 26 is entry 27 and index 17 is entry 18. The send timeout keeps its start-up text
    // because 95 was refused.
    shown[26] = "Timer On";
    shown[17] = "Receive cntrl char prefix: !";
    // This output is taken up to its end, so the prompt is part of the expected text, unlike in
    // command().
    EXPECT_EQ(visible(p.output().substr(from)),
              visible("status\r\r\n" + listingOf(shown) + kPrompt));
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
}

// The speeds of modern serial hardware reach the device: the pseudo-terminal behind
// port 1 is read back while the program holds it.
TEST(SettingsFastLine, SetSpeedProgramsTheDevice) {
    TempDir dir;
    // Declared before the process, so the line is still there when the process object is
    // destroyed.
    partner::PacketLine line;
    PtyOptions o = drovikOptions();
    o.cwd = dir.path();
    o.env.push_back("PATH=" + dir.path() + "/no-such-dir");
    o.env.push_back("DROVIK_DRIVES=A=" + dir.path());
    o.env.push_back("DROVIK_PORT1=" + line.devicePath());
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
    auto command = [&](const std::string& keys) {
        p.markEnd();
        const size_t from = p.mark();
        p.write(keys);
        if (!p.waitFor(kPrompt, 5000)) return "timed out: " + p.output().substr(from);
        return p.output().substr(from, p.mark() - from - kPrompt.size());
    };
    // Reads the output speed from the terminal settings. The structure starts zeroed, so a failed
    // call does not leave a random value to compare.
    auto deviceSpeed = [&] {
        termios t{};
        EXPECT_EQ(tcgetattr(line.fd(), &t), 0);
        return cfgetospeed(&t);
    };

    // Only the echo and the status text are checked at this point, as the device is not opened
    // until FINISH.
    EXPECT_EQ(visible(command("set speed 115200\r")), visible("set speed 115200\r"));
    StatusEntries shown = startUpEntries();
    shown[4] = "Baud rate is 115200";
    EXPECT_EQ(visible(command("status\r")), visible("status\r\r\n" + listingOf(shown)));

    // FINISH opens the line; the test answers as the server would.
    p.write("finish\r");
    auto request = line.receive(5000);
    ASSERT_TRUE(request.has_value()) << visible(p.output());
    EXPECT_EQ(request->type, 'G');
    EXPECT_EQ(request->data, "F");
    line.send('Y', 0, "");
    ASSERT_TRUE(p.waitFor(kPrompt, 5000)) << visible(p.output());
    EXPECT_EQ(deviceSpeed(), B115200);

    // Once the device is open, a new speed reaches it at once; SET BAUD is the same.
    for (auto [keys, speed] :
         {std::pair{"set baud 921600\r", B921600}, std::pair{"set speed 57600\r", B57600},
          std::pair{"set speed 230400\r", B230400}, std::pair{"set speed 460800\r", B460800},
          std::pair{"set speed 38400\r", B38400}}) {
        EXPECT_EQ(visible(command(keys)), visible(keys));
        // Each speed differs from the one before it, starting from 115200, so a command that
        // failed to reach the device would leave the old value and be noticed.
        EXPECT_EQ(deviceSpeed(), speed) << keys;
    }
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
}

}  // namespace
