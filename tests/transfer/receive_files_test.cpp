// What a receive leaves on the disk, against a scripted sender: a file that replaces
// another does so only once it is whole, a kept incomplete file never takes the place
// of the one it was to replace, the start-up file's name and the open session log's
// are never taken, and only a whole file wears the sender's time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/fcb.h"
#include "packet/extensions.h"
#include "support/pty_harness.h"
#include "terminal/session_log.h"
#include "transfer/receive.h"
#include "transfer/server.h"
#include "transfer/transfer_fixture.h"

namespace {

using partner::toChar;

const std::string kLastWarningField = "\x1bY+6\x1bK";
const std::string kLastErrorField = "\x1bY*6";

// Three data packets of 80 characters: a whole file is 240 bytes; what a failure
// leaves is the first record, written before the failure came.
const std::string kPart1(80, 'a'), kPart2(80, 'b'), kPart3(80, 'c');
const std::string kWhole = kPart1 + kPart2 + kPart3;
const std::string kFirstRecord = kWhole.substr(0, 128);

// Every entry of `dir` with its contents, hidden ones too.
std::map<std::string, std::string> filesIn(const TempDrives& drives, int drive = 1) {
    std::map<std::string, std::string> files;
    DIR* d = opendir(drives.dir(drive).c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") files[n] = drives.readFile(n, drive);
    }
    if (d) closedir(d);
    return files;
}

// One packet of the sender and whether it waits for the program's answer.
struct Sent {
    char type;
    int seq;
    std::string data;
    bool answered = true;
};

class ReceivedFiles : public TransferFixture {
  protected:
    void TearDown() override {
        fcbFailWritesForTest(0, 0);
        closeLog(LogCloseNotice::kSilent);
        TransferFixture::TearDown();
    }
    // Sends the packets, each after the program's answer to the one before; returns
    // the type letters of the answers.
    std::string play(const std::vector<Sent>& packets) {
        std::string answers;
        for (const Sent& s : packets) {
            line.setCheckType(1);
            line.send(s.type, s.seq, s.data);
            if (!s.answered) continue;
            auto p = line.receive(3000);
            if (!p) return answers + '-';
            answers += p->type;
            if (p->type == 'E') break;
        }
        return answers;
    }
    bool receive(const std::vector<Sent>& packets, bool viaServer = false) {
        return runCommand(viaServer ? serverCommand : receiveCommand, "\r", [&, packets] {
            answers_ = play(packets);
            if (viaServer) play({{'G', 0, "F"}});
        });
    }
    std::string answers_;
};

const std::string kInit = partner::buildInitData(partner::InitFields{});

// A file DATA.TXT sent whole, then the ways it can end instead.
enum class Outcome { kComplete, kSenderDiscards, kPartnerError, kDiskFull };
std::vector<Sent> packetsFor(Outcome o, const std::string& name = "DATA.TXT") {
    std::vector<Sent> p = {
        {'S', 0, kInit}, {'F', 1, name}, {'D', 2, kPart1}, {'D', 3, kPart2}, {'D', 4, kPart3}};
    switch (o) {
        case Outcome::kComplete:
        case Outcome::kDiskFull:  // the last records fail at the end of the file
            p.push_back({'Z', 5, ""});
            break;
        case Outcome::kSenderDiscards:
            p.push_back({'Z', 5, "D"});
            break;
        case Outcome::kPartnerError:
            p.push_back({'E', 5, "stopped", false});
            return p;
    }
    if (o != Outcome::kDiskFull) p.push_back({'B', 6, ""});
    return p;
}

struct DiskCase {
    bool warning;
    bool existing;  // DATA.TXT holds "old" before the transfer
    Outcome outcome;
    bool keep;  // SET INCOMPLETE KEEP
    std::map<std::string, std::string> after;
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    const char* outcomes[] = {"whole", "sender discards", "partner error", "disk full"};
    *os << (c.warning ? "warning on" : "warning off") << (c.existing ? ", existing" : ", new")
        << ", " << outcomes[static_cast<int>(c.outcome)] << (c.keep ? ", keep" : ", discard");
}

class ReceivedFilesOnDisk : public ReceivedFiles, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(ReceivedFilesOnDisk, LeaveTheOldFileOrTheNewOneWhole) {
    const DiskCase& c = GetParam();
    sessionFlags.fileWarning = c.warning ? 1 : 0;
    sessionFlags.discardIncomplete = c.keep ? 0 : 1;
    if (c.existing) drives().writeFile("DATA.TXT", "old");
    // The first record reaches the disk, the next write finds it full.
    if (c.outcome == Outcome::kDiskFull) fcbFailWritesForTest(ENOSPC, 1);
    EXPECT_TRUE(receive(packetsFor(c.outcome)));
    fcbFailWritesForTest(0, 0);
    EXPECT_EQ(filesIn(drives()), c.after) << visible(output());
    // A renamed file says so: when it is created, or when a kept incomplete one could
    // not take the name of the file it was to replace.
    const bool renamed = c.existing && c.after.count("DAT0.TXT") > 0;
    EXPECT_EQ(output().find("Renaming file to DAT0.TXT") != std::string::npos,
              renamed || (c.existing && c.warning));
}

using Files = std::map<std::string, std::string>;
const Files kOld = {{"DATA.TXT", "old"}};

INSTANTIATE_TEST_SUITE_P(
    Receive, ReceivedFilesOnDisk,
    ::testing::Values(
        // SET WARNING ON: an existing file is never touched; the new one is renamed.
        DiskCase{
            true, true, Outcome::kComplete, false, {{"DATA.TXT", "old"}, {"DAT0.TXT", kWhole}}},
        DiskCase{true, true, Outcome::kSenderDiscards, false, kOld},
        DiskCase{true,
                 true,
                 Outcome::kSenderDiscards,
                 true,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kWhole}}},
        DiskCase{true,
                 true,
                 Outcome::kPartnerError,
                 false,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kFirstRecord}}},
        DiskCase{true, true, Outcome::kDiskFull, false, kOld},
        DiskCase{true,
                 true,
                 Outcome::kDiskFull,
                 true,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kFirstRecord}}},
        // SET WARNING OFF: the old file goes only when the new one is whole; what is
        // kept of an incomplete one is kept beside it, under the warning rule's name.
        DiskCase{false, true, Outcome::kComplete, false, {{"DATA.TXT", kWhole}}},
        DiskCase{false, true, Outcome::kComplete, true, {{"DATA.TXT", kWhole}}},
        DiskCase{false, true, Outcome::kSenderDiscards, false, kOld},
        DiskCase{false,
                 true,
                 Outcome::kSenderDiscards,
                 true,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kWhole}}},
        DiskCase{false,
                 true,
                 Outcome::kPartnerError,
                 false,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kFirstRecord}}},
        DiskCase{false,
                 true,
                 Outcome::kPartnerError,
                 true,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kFirstRecord}}},
        DiskCase{false, true, Outcome::kDiskFull, false, kOld},
        DiskCase{false,
                 true,
                 Outcome::kDiskFull,
                 true,
                 {{"DATA.TXT", "old"}, {"DAT0.TXT", kFirstRecord}}},
        // A new name: the file is written under it from the start.
        DiskCase{false, false, Outcome::kComplete, false, {{"DATA.TXT", kWhole}}},
        DiskCase{false, false, Outcome::kSenderDiscards, false, {}},
        DiskCase{false, false, Outcome::kSenderDiscards, true, {{"DATA.TXT", kWhole}}},
        DiskCase{false, false, Outcome::kPartnerError, false, {{"DATA.TXT", kFirstRecord}}},
        DiskCase{false, false, Outcome::kDiskFull, false, {}},
        DiskCase{false, false, Outcome::kDiskFull, true, {{"DATA.TXT", kFirstRecord}}},
        DiskCase{true, false, Outcome::kComplete, false, {{"DATA.TXT", kWhole}}},
        DiskCase{true, false, Outcome::kPartnerError, true, {{"DATA.TXT", kFirstRecord}}}));

TEST_F(ReceivedFiles, TheStartUpFileNameIsNeverTaken) {
    struct Case {
        const char* received;
        bool warning;
        bool existing;  // MSDROVIK.INI already there
        bool viaServer;
    } cases[] = {
        {"MSDROVIK.INI", true, false, false},  {"msdrovik.ini", false, false, false},
        {"MsDrovik.Ini", false, true, false},  {"msdrovik.inix", false, false, false},
        {"MSDROVIKRC.INI", true, true, false}, {"msdrovik.ini", false, true, true},
        {"MSDROVIK.INI", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.received << (c.warning ? " warning" : "")
                     << (c.existing ? " existing" : "") << (c.viaServer ? " server" : ""));
        TempDrives local;
        takeOutput();
        sessionFlags.fileWarning = c.warning ? 1 : 0;
        if (c.existing) local.writeFile("MSDROVIK.INI", "set prompt mine>\r");
        std::vector<Sent> packets = {{'S', 0, kInit},
                                     {'F', 1, c.received},
                                     {'D', 2, partner::encode("run touch planted\r", {})},
                                     {'Z', 3, ""},
                                     {'B', 4, ""}};
        EXPECT_TRUE(receive(packets, c.viaServer));
        Files expected = {{"MSDROVI0.INI", "run touch planted\r"}};
        if (c.existing) expected["MSDROVIK.INI"] = "set prompt mine>\r";
        EXPECT_EQ(filesIn(local), expected);
        // Said on the status screen, and in server mode too.
        EXPECT_NE(
            output().find(kLastWarningField + "Renaming file to MSDROVI0.INI (start-up file name)"),
            std::string::npos)
            << visible(output());
    }
}

TEST_F(ReceivedFiles, TheOpenSessionLogIsNeverReplaced) {
    ASSERT_TRUE(runCommand(logCommand, "session.log\r"));
    ASSERT_EQ(sessionFlags.captureFileOpen, 0xFF);
    const std::vector<Sent> packets = {{'S', 0, kInit},
                                       {'F', 1, "SESSION.LOG"},
                                       {'D', 2, "from the partner"},
                                       {'Z', 3, ""},
                                       {'B', 4, ""}};
    // Under SET WARNING ON it is a name that exists: the file is renamed.
    EXPECT_TRUE(receive(packets));
    EXPECT_EQ(drives().readFile("SESSIO0.LOG"), "from the partner");
    // Under SET WARNING OFF nothing may take its place: the file fails, and says why.
    sessionFlags.fileWarning = 0;
    takeOutput();
    EXPECT_TRUE(receive(packets));
    EXPECT_EQ(answers_, "YE");
    EXPECT_NE(output().find(kLastErrorField + "?Name in use by the session log"), std::string::npos)
        << visible(output());
    // The log goes on into its own file, which stays where it was.
    appendRunToLog(reinterpret_cast<const uint8_t*>("logged"), 6);
    closeLog(LogCloseNotice::kSilent);
    EXPECT_EQ(filesIn(drives()),
              (Files{{"SESSION.LOG", "logged\x1a"}, {"SESSIO0.LOG", "from the partner"}}));
}

TEST_F(ReceivedFiles, OnlyAWholeFileWearsTheSendersTime) {
    extensionSettings.attributes = 1;
    const std::string init =
        kInit + std::string{toChar(kCapabilityAttributes), toChar(1), toChar(0), toChar(0)};
    auto attributes = [](size_t length) {
        const std::string size = std::to_string(length);
        return "1" + std::string{toChar(static_cast<int>(size.size()))} + size + "#" +
               std::string{toChar(17)} + "20200913 12:26:41";
    };
    struct Case {
        const char* what;
        std::string endData;  // the end of file's data; "E": an error packet instead
        size_t announced;
        bool keep;
        bool sendersTime;
    } cases[] = {
        {"whole", "", 240, false, true},
        {"sender discards, kept", "D", 240, true, false},
        {"partner error", "E", 240, false, false},
        {"shorter than announced, kept", "", 300, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives local;
        sessionFlags.discardIncomplete = c.keep ? 0 : 1;
        std::vector<Sent> packets = {
            {'S', 0, init},   {'F', 1, "STAMP.TXT"}, {'A', 2, attributes(c.announced)},
            {'D', 3, kPart1}, {'D', 4, kPart2},      {'D', 5, kPart3}};
        if (c.endData == "E") {
            packets.push_back({'E', 6, "stopped", false});
        } else {
            packets.push_back({'Z', 6, c.endData});
            packets.push_back({'B', 7, ""});
        }
        EXPECT_TRUE(receive(packets));
        struct stat st {};
        ASSERT_EQ(stat(local.path("STAMP.TXT").c_str(), &st), 0) << visible(output());
        tm t{};
        localtime_r(&st.st_mtime, &t);
        const bool sendersTime = t.tm_year == 120 && t.tm_mon == 8 && t.tm_mday == 13 &&
                                 t.tm_hour == 12 && t.tm_min == 26 && t.tm_sec == 41;
        EXPECT_EQ(sendersTime, c.sendersTime);
    }
}

}  // namespace
