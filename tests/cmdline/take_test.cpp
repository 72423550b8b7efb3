// Command sources: the reading rules, nesting, the endless-chain bound and the path
// search. Handler-level TAKE runs (through the parser) are in loop_test.cpp.
#include "cmdline/take.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/drives.h"
#include "host/system.h"
#include "settings/settings.h"
#include "support/console_fixture.h"
#include "support/pty_harness.h"

namespace {

class TakeTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        savedCwd_ = buf;
        std::strcpy(savedPath_, pathValue);
        pathValue[0] = 0;
    }
    void TearDown() override {
        std::strcpy(pathValue, savedPath_);
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        initDrives();
        ConsoleFixture::TearDown();
    }

    /// Every character delivered until the stack is empty again (at most `limit`).
    static std::string drain(int limit = 100000) {
        std::string got;
        while (takeDepth() > 0 && limit-- > 0) got.push_back(static_cast<char>(readTakeChar()));
        return got;
    }

    /// Makes `dir` the current directory (drive A) for a file source.
    void enter(const TempDir& dir) {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        initDrives();
    }

    std::string savedCwd_;
    char savedPath_[sizeof pathValue];
};

struct ReadCase {
    const char* what;
    std::string source;
    std::string delivered;  // up to and including the carriage return of the end
};

const ReadCase kReadCases[] = {
    {"last line without a line end still ends", "a\rb", "a\rb\r"},
    {"CR line ends", "a\rb\r", "a\rb\r\r"},
    {"CR LF is one line end", "a\r\nb\r\n", "a\rb\r\r"},
    {"LF alone ends a line", "a\nb\n", "a\rb\r\r"},
    {"LF LF is an empty line", "a\n\nb", "a\r\rb\r"},
    {"CR CR LF: the LF goes with the second CR", "a\r\r\nb", "a\r\rb\r"},
    {"LF CR: two line ends", "a\n\rb", "a\r\rb\r"},
    {"Ctrl-Z ends the source whatever follows",
     "a\r\x1a"
     "b\r",
     "a\r\r"},
    {"Ctrl-Z inside a line",
     "ab\x1a"
     "cd",
     "ab\r"},
    {"comment to the CR", "set timer on ; comment\rnext", "set timer on \rnext\r"},
    {"comment to a LF alone", "x;c\ny", "x\ry\r"},
    {"comment to the end of the source", "x;abc", "x\r"},
    {"';' in a comment", "x;a;b\ry", "x\ry\r"},
    {"comment then CR LF", "x;c\r\ny", "x\ry\r"},
    {"NUL and high bytes go through", std::string("\0\xff\x80\r", 4),
     std::string("\0\xff\x80\r\r", 5)},
    {"empty source", "", "\r"},
};

TEST_F(TakeTest, TextSourcesFollowTheReadingRules) {
    for (const ReadCase& c : kReadCases) {
        pushTextSource(c.source.data(), static_cast<int>(c.source.size()), true);
        EXPECT_EQ(drain(), c.delivered) << c.what;
        EXPECT_EQ(takeDepth(), 0) << c.what;
    }
    EXPECT_EQ(output(), "");  // take-echo is off: nothing echoed
}

TEST_F(TakeTest, FilesFollowTheReadingRulesAcrossLoads) {
    // The same cases from a file, each once at the start and once straddling the
    // boundary between two 128-byte loads.
    // Under MS-DOS 1 the file is read through an FCB in whole records, the last one
    // padded; the file size alone says where the data ends.
    TempDir dir;
    enter(dir);
    for (uint8_t dos : {uint8_t{2}, uint8_t{0}}) {
        dosMajorVersion = dos;
        for (const ReadCase& c : kReadCases) {
            for (size_t pad : {size_t{0}, size_t{126}}) {
                std::string filler(pad, 'p');
                if (pad) filler.back() = '\r';
                dir.write("MSDROVIK.INI", filler + c.source);
                pushInitFile();
                ASSERT_EQ(takeDepth(), 1) << c.what;
                std::string expected = pad ? filler + c.delivered : c.delivered;
                EXPECT_EQ(visible(drain()), visible(expected))
                    << c.what << " pad " << pad << " dos " << int(dos);
            }
        }
    }
}

TEST_F(TakeTest, TakeEchoShowsWhatIsRead) {
    sessionFlags.takeEcho = 1;
    std::string text = "ab;c\r\nd";
    pushTextSource(text.data(), static_cast<int>(text.size()), true);
    EXPECT_EQ(drain(), "ab\rd\r");
    // No ';', no line feed, no carriage return of the source's end.
    EXPECT_EQ(visible(output()), visible("abc\rd"));
}

TEST_F(TakeTest, SourcesNestAndTheOneBelowGoesOn) {
    pushTextSource("a1\ra2\r", 6, true);
    EXPECT_EQ(readTakeChar(), 'a');
    EXPECT_EQ(readTakeChar(), '1');
    EXPECT_EQ(readTakeChar(), '\r');
    const char inner[] = "b";  // read in place
    pushTextSource(inner, 1, false);
    EXPECT_EQ(takeDepth(), 2);
    EXPECT_EQ(drain(), "b\ra2\r\r");
    for (int i = 0; i < kMaxTakeDepth; ++i) pushTextSource("x", 1, true);
    EXPECT_TRUE(takeStackFull());
    pushTextSource("y", 1, true);  // refused: the caller should have checked
    EXPECT_EQ(takeDepth(), kMaxTakeDepth);
    EXPECT_EQ(drain(), "x\rx\rx\rx\rx\r");
}

// What DO does with a body whose last line DOes the body again: read the line up to
// its carriage return, then push the body again (when allowed). Returns the pushes
// made before one was refused, or -1 when none was refused within `maxRounds`.
int runSelfCallingBody(const std::string& body, int maxRounds, bool keyboardBetween) {
    for (int round = 0; round < maxRounds; ++round) {
        while (readTakeChar() != '\r') {
        }
        // The parser asks takeDepth() before it reads a key: the user typed the DO.
        if (keyboardBetween) takeDepth();
        if (!chainedPushAllowed()) return round;
        pushTextSource(body.data(), static_cast<int>(body.size()), false);
    }
    return -1;
}

TEST_F(TakeTest, EndlessChainsOfPushesAreStopped) {
    const std::string body = "do again";  // no line end: ended before its DO runs
    struct Case {
        const char* what;
        int below;             // sources under the runaway one
        bool keyboardBetween;  // the stack is seen empty (a key read) between pushes
        int refusedAfter;
    } cases[] = {
        {"at the keyboard level", 0, false, kMaxChainedPushes},
        {"inside a command file", 1, false, kMaxChainedPushes},
        {"typed again by the user each time", 0, true, -1},
    };
    for (const Case& c : cases) {
        resetCommandSources();
        takeOutput();
        for (int i = 0; i < c.below; ++i) pushTextSource("version\r", 8, true);
        pushTextSource(body.data(), static_cast<int>(body.size()), false);
        int rounds = runSelfCallingBody(body, kMaxChainedPushes + 50, c.keyboardBetween);
        EXPECT_EQ(rounds, c.refusedAfter) << c.what;
        EXPECT_EQ(output(), c.refusedAfter < 0 ? "" : kEndlessSourceMessage) << c.what;
        EXPECT_EQ(takeDepth(), c.refusedAfter < 0 ? c.below + 1 : c.below) << c.what;
    }
}

TEST_F(TakeTest, PushesAfterRealLineEndsAreNeverStopped) {
    // A file of many lines that each push a short source: every push follows a line
    // end of the file itself, so the count never grows.
    std::string file;
    for (int i = 0; i < 3 * kMaxChainedPushes; ++i) file += "do x\r";
    pushTextSource(file.data(), static_cast<int>(file.size()), false);
    int pushes = 0;
    while (takeDepth() > 0) {
        int before = takeDepth();
        int c = readTakeChar();
        // A line end of the file itself (not the end of a pushed source).
        if (c == '\r' && before == 1 && takeDepth() == 1 && chainedPushAllowed()) {
            pushTextSource("x", 1, true);
            ++pushes;
        }
    }
    EXPECT_GE(pushes, 3 * kMaxChainedPushes);
    EXPECT_EQ(output(), "");
}

TEST_F(TakeTest, AFileThatShrinksEndsWithWhatItStillHas) {
    // The size is taken at the open; what the file no longer holds is never run,
    // rather than running stale characters of the previous load.
    TempDir dir;
    enter(dir);
    std::string first(127, 'a');
    std::string path = dir.write("MSDROVIK.INI", first + "\r" + std::string(200, 'b'));
    pushInitFile();
    ASSERT_EQ(takeDepth(), 1);
    std::filesystem::resize_file(path, 10);
    EXPECT_EQ(drain(), first + "\r\r");
}

TEST_F(TakeTest, InitFileIsFoundInAnyCaseAndOnlyAsAFile) {
    struct Case {
        const char* what;
        const char* fileName;  // nullptr: a directory of that name
        bool found;
    } cases[] = {
        {"exact name", "MSDROVIK.INI", true},
        {"lower case", "msdrovik.ini", true},
        {"mixed case", "MsDrovik.Ini", true},
        {"another name", "msdrovik.in", false},
    };
    for (uint8_t dos : {uint8_t{2}, uint8_t{0}}) {
        dosMajorVersion = dos;
        for (const Case& c : cases) {
            TempDir dir;
            enter(dir);
            dir.write(c.fileName, "v\r");
            pushInitFile();
            EXPECT_EQ(takeDepth(), c.found ? 1 : 0) << c.what << " dos " << int(dos);
            if (c.found) {
                EXPECT_EQ(drain(), "v\r\r") << c.what;
            }
            resetCommandSources();
        }
    }
    dosMajorVersion = 2;
    TempDir dir;
    enter(dir);
    std::filesystem::create_directory(dir.path() + "/MSDROVIK.INI");
    pushInitFile();
    EXPECT_EQ(takeDepth(), 0) << "a directory is no command file";
}

TEST_F(TakeTest, InitFileIsFoundAlongPath) {
    TempDir here, one, two;
    enter(here);
    two.write("msdrovik.ini", "two\r");
    std::snprintf(pathValue, sizeof pathValue, "%s:%s/", one.path().c_str(), two.path().c_str());
    pushInitFile();
    ASSERT_EQ(takeDepth(), 1);
    EXPECT_EQ(drain(), "two\r\r");
}

// A start-up file runs as the user who starts the program: one that another user owns
// or may change (or that a partner planted) is not run, and one line says why.
TEST_F(TakeTest, InitFileRunsOnlyWhenItIsTheUsersOwn) {
    struct Case {
        mode_t mode;
        bool otherOwner;
        bool alongPath;
        uint8_t dos;
        const char* reason;  // nullptr: it runs
    } cases[] = {
        {0644, false, false, 2, nullptr},
        {0600, false, true, 2, nullptr},
        {0644, false, false, 0, nullptr},
        {0664, false, false, 2, "others may write it"},
        {0666, false, true, 2, "others may write it"},
        {0646, false, false, 0, "others may write it"},
        {0644, true, false, 2, "it belongs to another user"},
        {0644, true, true, 2, "it belongs to another user"},
        {0600, true, false, 0, "it belongs to another user"},
    };
    const bool canGiveAway = geteuid() == 0;
    for (const Case& c : cases) {
        if (c.otherOwner && !canGiveAway) continue;
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.otherOwner ? " other" : "")
                                        << (c.alongPath ? " path" : "") << " dos " << int(c.dos));
        TempDir here, along;
        enter(here);
        dosMajorVersion = c.dos;
        const TempDir& home = c.alongPath ? along : here;
        if (c.alongPath) std::snprintf(pathValue, sizeof pathValue, "%s", along.path().c_str());
        const std::string path = home.write("MSDROVIK.INI", "v\r");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(path.c_str(), geteuid() + 4242, static_cast<gid_t>(-1)), 0);
        }
        takeOutput();
        pushInitFile();
        if (!c.reason) {
            EXPECT_EQ(takeDepth(), 1);
            EXPECT_EQ(drain(), "v\r\r");
            EXPECT_EQ(output(), "");
        } else {
            EXPECT_EQ(takeDepth(), 0);
            const std::string where = c.alongPath ? path : "MSDROVIK.INI";
            EXPECT_EQ(output(), "\r\n?Start-up file " + where + " not run: " + c.reason);
        }
        resetCommandSources();
        pathValue[0] = 0;
    }
    dosMajorVersion = 2;
}

TEST_F(TakeTest, FindOnPathLooksHereThenAlongPath) {
    TempDir here, one, two;
    enter(here);
    here.write("local.cmd", "");
    here.write("sub/deep.cmd", "");
    one.write("both.cmd", "");
    two.write("both.cmd", "");
    two.write("last.cmd", "");
    two.write("Mixed.cmd", "");
    std::filesystem::create_directory(one.path() + "/dir.cmd");
    two.write("dir.cmd", "");
    struct Case {
        const char* path;  // "" for none; %1 and %2 stand for the two PATH directories
        const char* name;
        std::string expected;
    } cases[] = {
        {"%1:%2", "local.cmd", "local.cmd"},
        {"%1:%2", "both.cmd", one.path() + "/both.cmd"},
        {"%1:%2", "last.cmd", two.path() + "/last.cmd"},
        {"%1/::%2\\", "last.cmd", two.path() + "/last.cmd"},  // separators at the end, empty entry
        {"%1:%2", "dir.cmd", two.path() + "/dir.cmd"},        // a directory is passed over
        {"%1:%2", "sub/deep.cmd", "sub/deep.cmd"},
        {"%1:%2", "sub\\deep.cmd", "sub/deep.cmd"},
        {"%1:%2", "sub/last.cmd", ""},  // a name with a directory is not searched for
        {"%1:%2", "mixed.cmd", ""},     // TAKE matches the case exactly
        {"%1:%2", "none.cmd", ""},
        {"", "local.cmd", "local.cmd"},
        {"", "last.cmd", ""},
    };
    for (const Case& c : cases) {
        std::string p = c.path;
        for (size_t at; (at = p.find("%1")) != std::string::npos;) p.replace(at, 2, one.path());
        for (size_t at; (at = p.find("%2")) != std::string::npos;) p.replace(at, 2, two.path());
        ASSERT_LT(p.size(), sizeof pathValue);
        std::strcpy(pathValue, p.c_str());
        EXPECT_EQ(findOnPath(c.name), c.expected) << c.path << " " << c.name;
    }
}

}  // namespace
