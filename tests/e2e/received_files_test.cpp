// The real program receiving from a hostile or failing partner: a replacement killed
// at any point leaves the old file or the new one, whole; a start-up file the partner
// sends never runs when the program starts again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_e2e.h"
#include "support/packet_partner.h"
#include "support/pty_harness.h"

namespace {

using partner::PacketLine;

const std::string kInit = partner::buildInitData(partner::InitFields{});
const std::string kPrompt = "\r\nDrovik-MS>";

// Every entry of `dir`, hidden ones too.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    if (d) closedir(d);
    return names;
}

// Starts the program in `drive` on `line`, running `commands` (lines of a command file).
bool startIn(PtyProcess& program, const TempDir& drive, const PacketLine& line,
             const std::string& commands, const std::vector<std::string>& env = {}) {
    const std::string file = drive.write("run.tak", commands);
    PtyOptions o = drovikOptions({"take " + file});
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = drive.path();
    o.env.push_back("PATH=" + drive.path() + "/no-such-dir");
    o.env.push_back("DROVIK_DRIVES=A=" + drive.path());
    o.env.push_back("DROVIK_PORT1=" + line.devicePath());
    return program.start(o);
}

// The data packets of the new file: 150 of 80 characters, 12000 bytes, more than the
// records the program gathers before it writes, so that some reach the disk early.
constexpr int kDataPackets = 150;
std::string dataOf(int k) { return std::string(80, static_cast<char>('a' + k % 26)); }
std::string newFile() {
    std::string s;
    for (int k = 0; k < kDataPackets; ++k) s += dataOf(k);
    return s;
}

// Where the partner stops and the program is killed: after the program's answer to
// packet `afterAnswer` (0 the send-init, 1 the header, 2.. the data, then the end of
// file and the break), or, with `beforeAnswer`, as soon as that packet has gone out.
struct KillPoint {
    const char* what;
    int packet;
    bool beforeAnswer = false;
};

TEST(ReceivedFileKilled, LeavesTheOldFileOrTheNewOneWhole) {
    const int endOfFile = 2 + kDataPackets, theBreak = endOfFile + 1;
    const KillPoint points[] = {
        {"after the send-init", 0},
        {"after the header", 1},
        {"after the first data", 2},
        {"after records reached the disk", 2 + 120},
        {"after the last data", endOfFile - 1},
        {"as the end of file goes out", endOfFile, true},
        {"after the end of file", endOfFile},
        {"after the break", theBreak},
    };
    const std::string old(5000, 'o');
    const std::string whole = newFile();
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.what);
        PacketLine line;
        TempDir drive;
        drive.write("DATA.BIN", old);
        PtyProcess program;
        ASSERT_TRUE(startIn(program, drive, line,
                            "set timer on\r\nset send timeout 1\r\nset warning off\r\nreceive\r\n"))
            << program.error();
        ASSERT_TRUE(program.waitFor("Receiving: In progress", 5000));

        std::atomic<bool> killNow{false}, killed{false};
        std::thread partnerThread([&] {
            std::vector<partner::Packet> packets = {{'S', 0, kInit}, {'F', 1, "DATA.BIN"}};
            for (int k = 0; k < kDataPackets; ++k)
                packets.push_back({'D', (2 + k) % 64, dataOf(k)});
            packets.push_back({'Z', endOfFile % 64, ""});
            packets.push_back({'B', theBreak % 64, ""});
            for (int i = 0; i <= point.packet; ++i) {
                line.send(packets[i].type, packets[i].seq, packets[i].data);
                if (i == point.packet && point.beforeAnswer) break;
                auto answer = line.receive(3000);
                ASSERT_TRUE(answer && answer->type == 'Y') << "packet " << i;
            }
            killNow = true;
            while (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!killNow && program.running()) program.readFor(2);
        program.kill();
        killed = true;
        partnerThread.join();

        // Nothing but the file, the command file and perhaps a hidden temporary one.
        for (const std::string& name : entries(drive.path())) {
            EXPECT_TRUE(name == "DATA.BIN" || name == "run.tak" || name.rfind(".drovik-", 0) == 0)
                << name;
        }
        std::ifstream in(drive.path() + "/DATA.BIN", std::ios::binary);
        ASSERT_TRUE(in.good()) << "neither the old file nor the new one";
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        if (point.packet < endOfFile) {
            EXPECT_TRUE(got == old) << got.size() << " bytes";
        } else if (point.beforeAnswer) {
            EXPECT_TRUE(got == old || got == whole) << got.size() << " bytes";
        } else {
            EXPECT_TRUE(got == whole) << got.size() << " bytes";
        }
    }
}

// The program started again in `drive`, with the tail VERSION and the system's own
// programs on PATH (so that a start-up file's RUN would find them).
PtyOptions startAgain(const TempDir& drive) {
    PtyOptions o = drovikOptions({"version"});
    o.cwd = drive.path();
    o.env.push_back("PATH=/usr/bin:/bin");
    return o;
}

// A partner sends a start-up file that would run a program; the program stores it under
// another name, and the next start in that directory runs nothing of it.
TEST(PlantedStartUpFile, NeverRunsAtTheNextStart) {
    for (const char* command : {"receive", "server"}) {
        for (const char* warning : {"on", "off"}) {
            SCOPED_TRACE(std::string(command) + ", warning " + warning);
            PacketLine line;
            TempDir drive;
            PtyProcess program;
            ASSERT_TRUE(startIn(program, drive, line,
                                std::string("set timer on\r\nset send timeout 1\r\nset warning ") +
                                    warning + "\r\n" + command + "\r\n"))
                << program.error();
            ASSERT_TRUE(program.waitFor(std::string(command) == "server" ? "Entering server mode"
                                                                         : "Receiving: In progress",
                                        5000));
            std::thread partnerThread([&] {
                auto sent = partner::partnerSend(line, {{"MSDROVIK.INI", "run touch planted\r\n"}},
                                                 {}, 10000);
                EXPECT_TRUE(sent.completed) << sent.error;
                if (std::string(command) == "server") {
                    line.send('G', 0, "F");
                    EXPECT_TRUE(line.receive(3000).has_value());
                }
            });
            EXPECT_EQ(program.waitExit(20000), 0) << visible(program.output());
            partnerThread.join();
            EXPECT_NE(program.output().find("Renaming file to MSDROVI0.INI (start-up file name)"),
                      std::string::npos)
                << visible(program.output());
            EXPECT_EQ(entries(drive.path()), (std::set<std::string>{"MSDROVI0.INI", "run.tak"}));

            PtyProcess again;
            ASSERT_TRUE(again.start(startAgain(drive))) << again.error();
            EXPECT_EQ(again.waitExit(5000), 0);
            EXPECT_EQ(entries(drive.path()).count("planted"), 0u);
        }
    }
}

// A start-up file of the user's that others may change is not run; the program says
// so in one line and goes on, its exit status untouched.
TEST(StartUpFileOthersMayWrite, IsNotRun) {
    TempDir drive;
    const std::string path = drive.write("MSDROVIK.INI", "run touch planted\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    PtyProcess program;
    ASSERT_TRUE(program.start(startAgain(drive))) << program.error();
    EXPECT_EQ(program.waitExit(5000), 0);
    EXPECT_EQ(visible(program.output()),
              visible("VICTOR/SIRIUS Drovik-MS V2.28\r\nType ? for help\r\n"
                      "\r\n?Start-up file MSDROVIK.INI not run: others may write it"
                      "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n"));
    EXPECT_EQ(entries(drive.path()).count("planted"), 0u);
    // Made the user's alone, the same file runs.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    PtyProcess trusted;
    ASSERT_TRUE(trusted.start(startAgain(drive))) << trusted.error();
    EXPECT_EQ(trusted.waitExit(5000), 0) << visible(trusted.output());
    EXPECT_EQ(entries(drive.path()).count("planted"), 1u);
}

}  // namespace

namespace {

// In long-names mode a hostile partner's names keep nothing that reaches outside the
// drive's directory, hides a file, reads as an option, holds a control character or
// runs at the next start; the rest of each name stays as it was sent.
TEST(HostileLongNames, AreStoredSafelyInTheDrive) {
    for (const char* command : {"receive", "server"}) {
        SCOPED_TRACE(command);
        PacketLine line;
        TempDir drive;
        PtyProcess program;
        ASSERT_TRUE(
            startIn(program, drive, line,
                    std::string("set timer on\r\nset send timeout 1\r\n") + command + "\r\n",
                    {"DROVIK_NAMES=long"}))
            << program.error();
        ASSERT_TRUE(program.waitFor(
            std::string(command) == "server" ? "Entering server mode" : "Receiving: In progress",
            5000))
            << visible(program.output());
        std::thread partnerThread([&] {
            auto sent = partner::partnerSend(line,
                                             {{"../x", "1"},
                                              {"/etc/passwd", "2"},
                                              {".bashrc", "3"},
                                              {"-rf", "4"},
                                              {"a\x01"
                                               "b\x1b[2J",
                                               "5"},
                                              {"MSDROVIK.INI", "run touch planted\r\n"},
                                              {"msdrovik.ini", "run touch planted\r\n"},
                                              {"Long Name \xc3\xa9-v2.tar.gz", "6"}},
                                             {}, 15000);
            EXPECT_TRUE(sent.completed) << sent.error;
            if (std::string(command) == "server") {
                line.send('G', 0, "F");
                EXPECT_TRUE(line.receive(3000).has_value());
            }
        });
        EXPECT_EQ(program.waitExit(25000), 0) << visible(program.output());
        partnerThread.join();
        EXPECT_EQ(
            entries(drive.path()),
            (std::set<std::string>{"x", "passwd", "_bashrc", "_rf", "a_b_[2J", "MSDROVIK.1.INI",
                                   "msdrovik.1.ini", "Long Name \xc3\xa9-v2.tar.gz", "run.tak"}));
        EXPECT_NE(program.output().find("Renaming file to msdrovik.1.ini (start-up file name)"),
                  std::string::npos)
            << visible(program.output());
    }
}

}  // namespace
