// The session log in the test process: LOG and CLOSE through the real parser on
// temporary drives, the records and the exact size of the file, and what a failing
// create or write leaves behind.
#include "terminal/session_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "host/clock.h"
#include "host/fcb.h"
#include "host/system.h"
#include "settings/keyword_table.h"
#include "settings/settings.h"
#include "support/console_fixture.h"
#include "support/forked_child.h"
#include "support/pty_harness.h"
#include "support/temp_drives.h"

namespace {

// promptedParse starts a new line before the prompt, so the expected output begins with kStart,
// the prompt with CR LF in front.
constexpr char kPrompt[] = "P>";
const std::string kStart = "\r\nP>";
const std::string kClosing = "\r\n[closing log file]\r\n";

// The values 0 and 1 are what `command` receives in `which` and uses to choose the handler.
constexpr KeywordEntry kCommandEntries[] = {{"CLOSE", 0}, {"LOG", 1}};
constexpr KeywordTable kCommands = makeKeywordTable(kCommandEntries);

// `n` characters that show where each one stood: a byte lost, doubled or moved
// changes the file.
std::string logged(size_t n) {
    std::string s(n, '\0');
    // The result stays within ' ' to '~', so a Ctrl-Z can't occur in the text itself. Since 7 and
    // 95 have no common factor, 95 characters in a row from a multiple of 95 all differ, and i /
    // 95 shifts the next block by one: s[0] is ' ', but s[95] is ' ' + 666 % 95, which is '!'.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(' ' + (i * 7 + i / 95) % 95);
    return s;
}

void appendAll(const std::string& text) {
    for (char c : text) appendToLog(static_cast<uint8_t>(c));
}

// The same characters handed over in runs of varying length.
void appendInRuns(const std::string& text) {
    // The lengths lie around the record size of 128, so runs end before, at and beyond a record's
    // end. The first three add up to 133, which puts the first record boundary inside the third
    // run.
    const size_t runs[] = {1, 5, 127, 128, 129, 300, 2};
    size_t at = 0;
    for (int i = 0; at < text.size(); ++i) {
        // The last run is cut to what is left: of 255 characters, 133 are gone after three runs,
        // and the fourth hands over 122 instead of 128.
        size_t n = std::min(runs[i % 7], text.size() - at);
        appendRunToLog(reinterpret_cast<const uint8_t*>(text.data()) + at, n);
        at += n;
    }
}

class SessionLogTest : public ConsoleFixture {
  protected:
    void TearDown() override {
        fcbFailWritesForTest(0, 0);
        closeLog(LogCloseNotice::kSilent);
        hostSwitches = HostSwitches{};
        setLocalMomentForTest(nullptr);
        ConsoleFixture::TearDown();
    }
    /// Runs the line `keys` ("log ..." or "close ...") on a keyboard of its own, which
    /// ends after them; what it printed is in output().
    ParseEnd command(const std::string& keys) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ::close(fds[1]);
        keyboardUseFd(fds[0]);
        resetParser();
        ParseEnd end = ParseEnd::kKeysRanOut;
        try {
            end = promptedParse(kPrompt,
                                [] {
                                    uint16_t which = 0;
                                    if (!parseKeyword(kCommands, nullptr, false, which))
                                        return false;
                                    return (which == 0 ? closeCommand() : logCommand()) ==
                                           CommandOutcome::kSucceeded;
                                })
                      ? ParseEnd::kSucceeded
                      : ParseEnd::kFailed;
        } catch (const KeyboardClosedError&) {
        }
        keyboardUseFd(0);
        ::close(fds[0]);
        return end;
    }
    bool logOpen() const { return sessionFlags.captureFileOpen == 0xFF; }

    // Drive 1 is A and drive 2 is B; a letter after B, such as C, names no drive.
    TempDrives drives{2};
};

TEST_F(SessionLogTest, FileHoldsWhatWasLoggedAndOneCtrlZ) {
    enum Ending { kClose, kExit, kSilentEnd, kKilled };
    struct Case {
        size_t count;
        bool inRuns;
        Ending ending;
        // The Ctrl-Z is not counted in this number; `ctrlZ` says whether one follows.
        size_t fileSize;  // the characters that are in the file afterwards
        bool ctrlZ;
        // Used for the endings that call closeLog directly. With kClose the expected output is the
        // prompt and the echo of the command instead.
        std::string printed;  // by the ending
    } cases[] = {
        {0, false, kClose, 0, true, ""},
        {1, false, kClose, 1, true, ""},
        {127, false, kClose, 127, true, ""},  // the Ctrl-Z fills the record: 128 bytes
        {128, false, kClose, 128, true, ""},  // a record of its own for the Ctrl-Z: 129
        {129, false, kClose, 129, true, ""},
        {255, true, kClose, 255, true, ""},
        {256, true, kClose, 256, true, ""},
        {5000, true, kClose, 5000, true, ""},
        {0, false, kExit, 0, true, kClosing},
        {300, false, kExit, 300, true, kClosing},
        {300, true, kSilentEnd, 300, true, ""},
        // Killed outright, the program leaves every record that was full.
        {127, false, kKilled, 0, false, ""},
        {128, false, kKilled, 128, false, ""},
        {1000, true, kKilled, 896, false, ""},
    };
    // The cases share one file name, so each LOG has to replace the file of the case before. The
    // case with no characters after the one with 5000 would show old contents left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " characters, ending " << c.ending);
        ASSERT_EQ(command("log sess.log\r"), ParseEnd::kSucceeded) << visible(output());
        ASSERT_TRUE(logOpen());
        takeOutput();
        const std::string text = logged(c.count);
        if (c.ending == kKilled) {
            // The child inherits the open log through the fork and does the logging alone. SIGKILL
            // can't be caught, so no code gets to run that could write the partly filled record.
            ChildOutcome child = runForked([&] {
                c.inRuns ? appendInRuns(text) : appendAll(text);
                raise(SIGKILL);
                return 0;
            });
            EXPECT_EQ(child.signal, SIGKILL);
            // Full records are in the file and the rest is lost: 1000 characters make 7 records of
            // 128, so 896 remain, while 127 characters leave an empty file.
            EXPECT_EQ(drives.readFile("SESS.LOG"), text.substr(0, c.fileSize));
            // The log is still open in the parent, since the child changed its own copy of the
            // memory. It is closed only after the file has been compared, because closing writes
            // to the file too, and it must be closed or the next LOG would be refused.
            closeLog(LogCloseNotice::kSilent);
            continue;
        }
        c.inRuns ? appendInRuns(text) : appendAll(text);
        if (c.ending == kClose)
            EXPECT_EQ(command("close\r"), ParseEnd::kSucceeded);
        else
            closeLog(c.ending == kExit ? LogCloseNotice::kAnnounced : LogCloseNotice::kSilent);
        EXPECT_FALSE(logOpen());
        EXPECT_EQ(visible(takeOutput()),
                  visible(c.ending == kClose ? kStart + "close\r" : c.printed));
        const std::string file = drives.readFile("SESS.LOG");
        EXPECT_EQ(file.size(), c.fileSize + (c.ctrlZ ? 1 : 0));
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print thousands of characters; the
        // size check before it gives the first hint.
        EXPECT_TRUE(file == text.substr(0, c.fileSize) + (c.ctrlZ ? "\x1a" : ""));
    }
}

// --log-append: LOG goes on at the end of the file there, the earlier log's final
// Ctrl-Z written over, so the file is one log with one Ctrl-Z; without it the file is
// replaced as always.
TEST_F(SessionLogTest, AppendGoesOnAtTheEndOfTheFileThere) {
    const std::string full = logged(128);
    struct Case {
        const char* what;
        bool append;
        bool present;
        std::string before;
        std::string text;  // logged, in runs
        std::string after;
    } cases[] = {
        {"no file yet", true, false, "", "new", "new\x1a"},
        {"a log of this program", true, true, "old\x1a", "new", "oldnew\x1a"},
        {"a text without a Ctrl-Z", true, true, "old", "new", "oldnew\x1a"},
        {"an empty log", true, true, "\x1a", "", "\x1a"},
        {"an empty file", true, true, "", "new", "new\x1a"},
        {"the Ctrl-Z ends a record", true, true, full.substr(0, 127) + "\x1a", "new",
         full.substr(0, 127) + "new\x1a"},
        {"a whole record, no Ctrl-Z", true, true, full, "new", full + "new\x1a"},
        {"records and a part", true, true, logged(300) + "\x1a", logged(500),
         logged(300) + logged(500) + "\x1a"},
        {"only a Ctrl-Z at the very end counts", true, true, "a\x1a b", "c", "a\x1a bc\x1a"},
        {"replaced without --log-append", false, true, "old\x1a", "new", "new\x1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostSwitches.logAppend = c.append ? 1 : 0;
        if (c.present) drives.writeFile("SESS.LOG", c.before);
        ASSERT_EQ(command("log sess.log\r"), ParseEnd::kSucceeded) << visible(output());
        ASSERT_TRUE(logOpen());
        appendInRuns(c.text);
        closeLog(LogCloseNotice::kSilent);
        EXPECT_EQ(visible(drives.readFile("SESS.LOG")), visible(c.after));
        std::remove(drives.path("SESS.LOG").c_str());
    }
}

// --log-timestamps: each line of the log begins with the local time at which its first
// character was shown, however the characters are handed over.
TEST_F(SessionLogTest, TimestampsBeginEachLine) {
    hostSwitches.logTimestamps = 1;
    const LocalMoment first{2027, 1, 4, 21, 45, 3, 123};
    const LocalMoment second{2027, 12, 31, 23, 59, 59, 7};
    const std::string a = "2027-01-04 21:45:03.123 ";
    const std::string b = "2027-12-31 23:59:59.007 ";
    struct Case {
        std::string before, after;  // shown at the first time, then at the second
        bool oneByOne;
        std::string file;
    } cases[] = {
        {"one\r\ntw", "o\r\n", false, a + "one\r\n" + a + "two\r\n"},
        {"one\r\n", "two", true, a + "one\r\n" + b + "two"},
        {"\r\n\r\n", "\r\n", false, a + "\r\n" + a + "\r\n" + b + "\r\n"},
        {"", "", false, ""},
        {logged(200) + "\n", "x", false, a + logged(200) + "\n" + b + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.file));
        setLocalMomentForTest(&first);
        ASSERT_EQ(command("log sess.log\r"), ParseEnd::kSucceeded) << visible(output());
        c.oneByOne ? appendAll(c.before) : appendInRuns(c.before);
        setLocalMomentForTest(&second);
        c.oneByOne ? appendAll(c.after) : appendInRuns(c.after);
        closeLog(LogCloseNotice::kSilent);
        EXPECT_EQ(visible(drives.readFile("SESS.LOG")), visible(c.file + "\x1a"));
    }
}

TEST_F(SessionLogTest, NothingIsLoggedWhileNoLogIsOpen) {
    appendAll("before");
    // Even an announced close prints nothing when no log is open.
    closeLog(LogCloseNotice::kAnnounced);
    EXPECT_EQ(output(), "");
    ASSERT_EQ(command("log a.log\r"), ParseEnd::kSucceeded);
    appendAll("in");
    ASSERT_EQ(command("close\r"), ParseEnd::kSucceeded);
    appendAll("after");
    // The characters from before LOG must not have been kept for later, and those after CLOSE must
    // not reach the closed file.
    EXPECT_EQ(drives.readFile("A.LOG"), "in\x1a");
}

TEST_F(SessionLogTest, LogAndCloseCommands) {
    // The old text has 12 characters and the new contents have 5, so a file that was overwritten
    // but not cut would show its tail.
    drives.writeFile("OLD.LOG", "an older log");
    drives.writeFile("SESSION.LOG", "x");
    drives.writeFile("SESSION.TXT", "x");
    struct Case {
        const char* what;
        bool openFirst;  // a log OPEN.LOG is open before the command
        int dosVersion;
        bool isClose;
        std::string keys;
        ParseEnd end;
        std::string printed;  // after the prompt and the echo of the keys
        const char* file;     // the log file afterwards ("": none opened)
        int drive = 1;
        const char* echo = nullptr;  // what the typing shows, when not the keys as typed
    } cases[] = {
        {"a new file", false, 2, false, "new.log\r", ParseEnd::kSucceeded, "", "NEW.LOG"},
        {"an existing file is replaced", false, 2, false, "old.log\r", ParseEnd::kSucceeded, "",
         "OLD.LOG"},
        {"a drive letter", false, 2, false, "b:other.log\r", ParseEnd::kSucceeded, "", "OTHER.LOG",
         2},
        {"no extension", false, 2, false, "plain\r", ParseEnd::kSucceeded, "", "PLAIN"},
        {"name characters of MS-DOS 2", false, 2, false, "a$b~.lo_\r", ParseEnd::kSucceeded, "",
         "A$B~.LO_"},
        // As far as SESSION.LOG and SESSION.TXT agree, with the dot; a beep, as they differ.
        {"ESC completes from the drive's directory", false, 2, false, "sessio\x1blog\r",
         ParseEnd::kSucceeded, "", "SESSION.LOG", 1, "log sessio \b \bN.\alog\r"},
        {"already open", true, 2, false, "new.log\r", ParseEnd::kSucceeded,
         "\r\n?Capture file already open (use close command)", "OPEN.LOG"},
        {"a wildcard", false, 2, false, "*.log\r", ParseEnd::kFailed, "\r\n?Wildcard not allowed",
         ""},
        {"the one-character wildcard", false, 2, false, "a=c.log\r", ParseEnd::kFailed,
         "\r\n?Wildcard not allowed", ""},
        {"no name", false, 2, false, "\r", ParseEnd::kFailed, "\r\n?Illegal input file spec", ""},
        {"a drive alone", false, 2, false, "b:\r", ParseEnd::kFailed,
         "\r\n?Illegal input file spec", ""},
        {"no such drive", false, 2, false, "c:x.log\r", ParseEnd::kFailed,
         "\r\n?Invalid drive specificaton", ""},
        {"more than the name", false, 2, false, "x.log y\r", ParseEnd::kFailed, "", ""},
        {"a character only MS-DOS 1 names have, under MS-DOS 2", false, 2, false, "a|b\r",
         ParseEnd::kFailed, "\r\n?Illegal input file spec", ""},
        {"the same under MS-DOS 1, which this host cannot store", false, 0, false, "a|b\r",
         ParseEnd::kSucceeded, "\r\n?Unable to create log file A|B: not a valid file name", ""},
        {"close", true, 2, true, "\r", ParseEnd::kSucceeded, "", ""},
        {"close with more", true, 2, true, " now\r", ParseEnd::kFailed, "", "OPEN.LOG"},
        {"close with none open", false, 2, true, "\r", ParseEnd::kSucceeded,
         "\r\n?No capture file open", ""},
        // The test comes before the confirmation: no "?Not confirmed" follows.
        {"close with none open and more", false, 2, true, " now\r", ParseEnd::kSucceeded,
         "\r\n?No capture file open", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The braces keep the macro's own if and else apart from this one.
        if (c.openFirst) {
            ASSERT_EQ(command("log open.log\r"), ParseEnd::kSucceeded);
        }
        takeOutput();
        // The version is changed for the one command and put back at once, so that the checks and
        // the next case's LOG run under MS-DOS 2. The value 0 stands for MS-DOS 1.
        dosMajorVersion = static_cast<uint8_t>(c.dosVersion);
        // "log " brings its own space, while "close" takes one from `keys` where more text
        // follows.
        const std::string line = (c.isClose ? "close" : "log ") + c.keys;
        const ParseEnd end = command(line);
        dosMajorVersion = 2;
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(visible(takeOutput()), visible(kStart + (c.echo ? c.echo : line) + c.printed));
        EXPECT_EQ(logOpen(), *c.file != 0);
        // An open log is proved by using it. For "already open" and "close with more" this shows
        // that OPEN.LOG still takes the characters after the refused command.
        if (*c.file) {
            appendAll("text");
            closeLog(LogCloseNotice::kSilent);
            EXPECT_EQ(drives.readFile(c.file, c.drive), "text\x1a");
        }
        // Closes a log that is open against expectation, so that one failed case doesn't make the
        // following ones fail as well. With no log open it does nothing.
        closeLog(LogCloseNotice::kSilent);
    }
    // Nothing was created by a LOG that failed.
    EXPECT_EQ(drives.list(1),
              (std::vector<std::string>{"A$B~.LO_", "NEW.LOG", "OLD.LOG", "OPEN.LOG", "PLAIN",
                                        "SESSION.LOG", "SESSION.TXT"}));
}

TEST_F(SessionLogTest, HelpForTheFileSpecification) {
    // No carriage return follows, so the keys run out after the help. The prompt and the line
    // typed so far are shown again without the question mark.
    EXPECT_EQ(command("log ?"), ParseEnd::kKeysRanOut);
    EXPECT_EQ(visible(output()),
              visible(kStart + "log ?" + " Input file specification for session logging" + kStart +
                      "log "));
}

TEST_F(SessionLogTest, ACreateThatFailsSaysWhyAndOpensNothing) {
    // A directory takes the name, so the file can't be created although the name is valid.
    ASSERT_EQ(mkdir(drives.path("LOGS.LOG").c_str(), 0755), 0);
    struct Case {
        const char* keys;
        std::string message;
    } cases[] = {
        {"logs.log\r",
         "\r\n?Unable to create log file LOGS.LOG: a directory or device has that name"},
        {"b:x.log\r", "\r\n?Unable to create log file B:X.LOG: No such file or directory"},
    };
    ASSERT_EQ(rmdir(drives.dir(2).c_str()), 0);  // drive B's directory has gone
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        takeOutput();
        // The line itself was correct, so the parse succeeds although no log was opened; the
        // message comes from the command.
        EXPECT_EQ(command(std::string("log ") + c.keys), ParseEnd::kSucceeded);
        EXPECT_EQ(visible(takeOutput()), visible(kStart + "log " + c.keys + c.message));
        EXPECT_FALSE(logOpen());
        // These characters must be dropped without output, and CLOSE must then find no log.
        appendAll("lost");
        EXPECT_EQ(command("close\r"), ParseEnd::kSucceeded);
        EXPECT_EQ(visible(takeOutput()), visible(kStart + "close\r" + "\r\n?No capture file open"));
    }
    if (geteuid() != 0) {  // a directory without write permission stops only others
        ASSERT_EQ(chmod(drives.dir(1).c_str(), 0555), 0);
        takeOutput();
        EXPECT_EQ(command("log x.log\r"), ParseEnd::kSucceeded);
        EXPECT_EQ(visible(takeOutput()),
                  visible(kStart + "log x.log\r" +
                          "\r\n?Unable to create log file X.LOG: Permission denied"));
        EXPECT_FALSE(logOpen());
        // Write permission is needed again to remove LOGS.LOG from this directory.
        chmod(drives.dir(1).c_str(), 0755);
    }
}

TEST_F(SessionLogTest, AWriteThatFailsIsReportedOnceAndKeepsTheRecordsWritten) {
    struct Case {
        int error;
        int goodRecords;
        size_t count;  // characters logged, then CLOSE
        size_t kept;   // the file's size afterwards
        const char* reason;
        bool reportedByClose;  // the failing write was the last record's
        bool atExit = false;   // closed by the end of the program, not by CLOSE
    } cases[] = {
        {ENOSPC, 2, 1000, 256, "No space left on device", false},
        {EIO, 0, 500, 0, "Input/output error", false},
        {ENOSPC, 1, 200, 128, "No space left on device", true},
        {EFBIG, 0, 127, 0, "File too large", true},  // the Ctrl-Z fills the first record
        {ENOSPC, 1, 200, 128, "No space left on device", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_EQ(command("log full.log\r"), ParseEnd::kSucceeded);
        takeOutput();
        fcbFailWritesForTest(c.error, c.goodRecords);
        const std::string text = logged(c.count);
        appendInRuns(text);
        const std::string message = std::string("\r\n?Unable to write log file FULL.LOG: ") +
                                    c.reason + "; logging stopped";
        // Amid the terminal's text the message ends its line; the prompt after CLOSE
        // starts one itself.
        EXPECT_EQ(visible(takeOutput()), visible(c.reportedByClose ? "" : message + "\r\n"));
        if (c.atExit) {
            // Nothing follows the last message of the program: it ends its line.
            closeLog(LogCloseNotice::kAnnounced);
            fcbFailWritesForTest(0, 0);
            EXPECT_EQ(visible(takeOutput()), visible(kClosing + message + "\r\n"));
            EXPECT_FALSE(logOpen());
            EXPECT_TRUE(drives.readFile("FULL.LOG") == text.substr(0, c.kept));
            continue;
        }
        ParseEnd end = command("close\r");
        fcbFailWritesForTest(0, 0);
        EXPECT_EQ(end, ParseEnd::kSucceeded);
        EXPECT_EQ(visible(takeOutput()),
                  visible(kStart + "close\r" +
                          (c.reportedByClose ? message : "\r\n?No capture file open")));
        EXPECT_FALSE(logOpen());
        EXPECT_TRUE(drives.readFile("FULL.LOG") == text.substr(0, c.kept))
            << drives.readFile("FULL.LOG").size() << " bytes";
    }
}

}  // namespace
