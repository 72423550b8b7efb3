#include "packet/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/drives.h"
#include "host/handle_file.h"
#include "host/printer.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/progress.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "support/console_fixture.h"
#include "support/packet_partner.h"
#include "support/temp_drives.h"

namespace {

// The record of the transfer the tests work on, made afresh for each test.
Transfer transfer;

// The cursor moves of the status-screen fields this code writes to.
const std::string kFileNameField = "\x1bY#6\x1bK";
// The two characters after ESC Y are the row and the column, each with 32 added, as on a VT52: '*'
// is 42, so row 10, and '6' is 54, so column 22. Unlike the other fields, this one has no ESC K,
// so an expected string goes straight from the cursor move to the message.
const std::string kLastErrorField = "\x1bY*6";
const std::string kLastWarningField = "\x1bY+6\x1bK";
const std::string kKBytesField = "\x1bY$6\x1bK";
const std::string kPercentField = "\x1bY%6\x1bK";

// What was written last at `field`, up to the next escape sequence; "" when nothing was.
std::string lastShownAt(const std::string& out, const std::string& field) {
    // A counter field is rewritten many times during a transfer, so the search runs from the end
    // to find its final value.
    size_t at = out.rfind(field);
    if (at == std::string::npos) return "";
    at += field.size();
    // When no escape sequence follows, find() gives npos; the length is then still huge, and
    // substr() stops at the end of the output.
    return out.substr(at, out.find('\x1b', at) - at);
}

class FileAccessTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        transfer = Transfer{};
        transfer.record.free = 128;
        // Error packets go out on a line whose far end the test reads.
        setenv("DROVIK_PORT1", line.devicePath().c_str(), 1);
        serialReleaseAll();
        ASSERT_TRUE(serialOpen());
    }
    void TearDown() override {
        fcbClose(transfer.file.fcb);
        fcbFailWritesForTest(0, 0);
        printerClose();
        unsetenv("DROVIK_PRINTER");
        serialReleaseAll();
        unsetenv("DROVIK_PORT1");
        ConsoleFixture::TearDown();
    }

    // The text of the next packet sent, when it is an E packet; "(none)" otherwise.
    std::string errorPacketSent() {
        auto p = line.receive(2000);
        // Nothing received and a packet of another type give the same text, so a failed comparison
        // prints a readable value and p is not dereferenced when empty.
        if (!p || p->type != 'E') return "(none)";
        return p->data;
    }

    // An F packet's decoded name arrives and the output is created.
    bool receive(const std::string& name) {
        std::memset(transfer.packet.data, 0, sizeof transfer.packet.data);
        std::memcpy(transfer.packet.data, name.data(),
                    std::min(name.size(), sizeof transfer.packet.data - 1));
        return createOutputFile(transfer);
    }

    std::string incoming() const { return reinterpret_cast<const char*>(transfer.packet.data); }

    // Stores data as the decoder does (writeRecord whenever a character finds the buffer
    // full), then ends the file as the receiver does: last record, trim, close.
    bool receiveData(const std::string& data) {
        transfer.record.pointer = 0;
        transfer.record.free = 128;
        for (char c : data) {
            if (transfer.record.free <= 0) {
                if (!writeRecord(transfer)) return false;
            } else {
                --transfer.record.free;
            }
            transfer.record.buffer[transfer.record.pointer++] = static_cast<uint8_t>(c);
        }
        int room = transfer.record.free;
        if (!writeRecord(transfer)) return false;
        trimFileSize(transfer.file.fcb, room);
        return closeOutputFile(transfer);
    }

    // The user typed a local name (and perhaps a drive) for the incoming file.
    void typeLocalName(const char* text, uint8_t drive = 0) {
        transfer.file.fcb.drive = drive;
        fcbParseName(text, transfer.file.fcb);
        transfer.marks.localNameGiven = true;
        transfer.marks.driveGiven = drive != 0;
    }

    partner::PacketLine line;
    TempDrives drives{2};
};

TEST(LegalNameChar, KeepsDigitsLettersAndSpecials) {
    const std::string kept = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ$&#@!%'()-{}_^~`";
    // Each byte value except the terminating zero is tried. Values from 128 up become negative
    // where char is signed, so the function is also tested against being misled by the sign.
    for (int c = 1; c < 256; ++c) {
        char ch = static_cast<char>(c);
        char expected = 'X';
        if (kept.find(ch) != std::string::npos) expected = ch;
        // Lower-case letters are not in the kept list and would be expected as 'X', so this line
        // must come after that check: 'a' is 97, and 97 - 32 is 65, 'A'.
        if (c >= 'a' && c <= 'z') expected = static_cast<char>(c - 32);
        EXPECT_EQ(legalNameChar(ch), expected) << c;
    }
}

TEST_F(FileAccessTest, ReceivedNamesBecomeLegalStoredNames) {
    struct Case {
        const char* received;
        const char* converted;  // transfer.packet.data afterwards
        const char* stored;     // the host file made
    } cases[] = {
        {"read me.txt", "READXME.TXT", "READXME.TXT"},
        {"a.b.c", "A.B", "A.B"},
        {"x?y", "XXY", "XXY"},
        {"VeryLongName.text", "VERYLONGNAME.TEXT", "VERYLONG.TEX"},
        {"dir/file.c", "DIRXFILE.C", "DIRXFILE.C"},
        {"\xc3\xa9t\xc3\xa9.txt", "XXTXX.TXT", "XXTXX.TXT"},
        {"$&#@!%'()-{}_^~`", "$&#@!%'()-{}_^~`", "$&#@!%'("},
        {"C:\\AUTOEXEC.BAT", "CXXAUTOEXEC.BAT", "CXXAUTOE.BAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        TempDrives local;
        sessionFlags.fileWarning = 0;
        takeOutput();
        ASSERT_TRUE(receive(c.received));
        EXPECT_EQ(incoming(), c.converted);
        EXPECT_EQ(output(), kFileNameField + c.converted);
        ASSERT_TRUE(receiveData("data"));
        EXPECT_EQ(local.list(), std::vector<std::string>{c.stored});
        EXPECT_EQ(local.readFile(c.stored), "data");
    }
}

TEST_F(FileAccessTest, NamesThatNameNothingAreRefused) {
    std::string printed = drives.path("printed", 2);
    setenv("DROVIK_PRINTER", printed.c_str(), 1);
    // The last three name the printer device, which a received name may not reach.
    const char* names[] = {"", ".", "../x", "..", ".profile", "./", "PRN", "prn", "Prn.."};
    for (int warning : {1, 0}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + (warning ? " warning" : " no warning"));
            sessionFlags.fileWarning = static_cast<uint8_t>(warning);
            takeOutput();
            EXPECT_FALSE(receive(name));
            EXPECT_NE(output().find(kLastErrorField + "?Unable to create file"), std::string::npos);
            EXPECT_EQ(errorPacketSent(), "?Unable to create file");
            EXPECT_TRUE(drives.list().empty());
            EXPECT_LT(transfer.file.fcb.fd, 0);
        }
    }
    EXPECT_FALSE(printerIsOpen());
    EXPECT_TRUE(drives.list(2).empty());
}

TEST_F(FileAccessTest, UniqueNamesCountInTheNamePart) {
    struct Case {
        const char* name;
        std::vector<const char*> existing;
        const char* unique;  // "" when none can be made
    } cases[] = {
        {"REPORT.TXT", {}, "REPORT.TXT"},
        {"REPORT.TXT", {"REPORT.TXT"}, "REPOR0.TXT"},
        {"REPORT.TXT", {"report.txt", "Repor0.Txt"}, "REPOR1.TXT"},
        {"REPORT.TXT",
         {"REPORT.TXT", "REPOR0.TXT", "REPOR1.TXT", "REPOR2.TXT", "REPOR3.TXT", "REPOR4.TXT",
          "REPOR5.TXT", "REPOR6.TXT", "REPOR7.TXT", "REPOR8.TXT", "REPOR9.TXT"},
         "REPO10.TXT"},
        {"AB.TXT", {"AB.TXT"}, "A0.TXT"},
        {"AB.TXT",
         {"AB.TXT", "A0.TXT", "A1.TXT", "A2.TXT", "A3.TXT", "A4.TXT", "A5.TXT", "A6.TXT", "A7.TXT",
          "A8.TXT", "A9.TXT"},
         ""},
        {"A.TXT", {"A.TXT"}, "0.TXT"},
        {"A.TXT", {"A.TXT", "0.TXT", "1.TXT"}, "2.TXT"},
        {"README", {"README"}, "READM0"},
        {"REPORT.TXT", {"REPORT.TXT", "REPOR0.DOC"}, "REPOR0.TXT"},
        // Tested as stored: the long name is its 8.3 form.
        {"VERYLONGNAME.TEXT", {"VERYLONG.TEX"}, "VERYLON0.TEX"},
        {"VERYLONGNAME.TEXT", {}, "VERYLONG.TEX"},
        // A directory of the name counts as taken.
        {"SUB", {"SUB/"}, "SU0"},
        {".TXT", {}, ""},
        // The start-up file's name is taken even where no such file exists.
        {"MSDROVIK.INI", {}, "MSDROVI0.INI"},
        {"msdrovik.ini", {"MSDROVI0.INI"}, "MSDROVI1.INI"},
        {"MSDROVIKRC.INI", {}, "MSDROVI0.INI"},
        {"MSDROVIK.IN", {}, "MSDROVIK.IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrives local;
        for (const char* e : c.existing) {
            std::string n = e;
            if (n.back() == '/')
                mkdir(local.path(n.substr(0, n.size() - 1)).c_str(), 0755);
            else
                local.writeFile(n, "");
        }
        EXPECT_EQ(makeUniqueName(c.name), c.unique);
    }
}

// fileWarning is not set here, so the test depends on the fixture leaving renaming switched on.
TEST_F(FileAccessTest, WarningKeepsExistingFilesAndRenames) {
    struct Case {
        const char* received;
        const char* existing;
        const char* created;
    } cases[] = {
        {"report.txt", "REPORT.TXT", "REPOR0.TXT"},
        {"report.txt", "report.txt", "REPOR0.TXT"},
        // The existing file is the received name's stored form.
        {"VeryLongName.txt", "VERYLONG.TXT", "VERYLON0.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        TempDrives local;
        local.writeFile(c.existing, "keep me");
        takeOutput();
        ASSERT_TRUE(receive(c.received));
        EXPECT_EQ(incoming(), c.created);
        EXPECT_NE(output().find(kLastWarningField + "Renaming file to " + c.created),
                  std::string::npos);
        ASSERT_TRUE(receiveData("new"));
        EXPECT_EQ(local.readFile(c.existing), "keep me");
        EXPECT_EQ(local.readFile(c.created), "new");
    }
}

TEST_F(FileAccessTest, WithoutWarningAnExistingFileIsReplaced) {
    sessionFlags.fileWarning = 0;
    drives.writeFile("report.txt", "old contents, longer than the new");
    ASSERT_TRUE(receive("REPORT.TXT"));
    EXPECT_EQ(output().find("Renaming"), std::string::npos);
    ASSERT_TRUE(receiveData("new"));
    // The listing must hold one capitalised name: the lower-case host file has to be recognised as
    // the same DOS name and not left beside the new one. The old contents are longer than the new,
    // so bytes left over from them would show in the next check.
    EXPECT_EQ(drives.list(), std::vector<std::string>{"REPORT.TXT"});
    EXPECT_EQ(drives.readFile("REPORT.TXT"), "new");
}

TEST_F(FileAccessTest, NoUniqueNameRefusesTheFile) {
    for (const char* name : {"AB.TXT", "A0.TXT", "A1.TXT", "A2.TXT", "A3.TXT", "A4.TXT", "A5.TXT",
                             "A6.TXT", "A7.TXT", "A8.TXT", "A9.TXT"})
        drives.writeFile(name, "old");
    // AB.TXT and all ten of A0 to A9 are taken, so the search finds no free name. The exact output
    // shows that no renaming message precedes the error, and the count of 11 files shows that
    // nothing was created.
    EXPECT_FALSE(receive("ab.txt"));
    EXPECT_EQ(output(),
              kFileNameField + "AB.TXT" + kLastErrorField + "?Unable to make unique name");
    EXPECT_EQ(errorPacketSent(), "?Unable to make unique name");
    EXPECT_EQ(drives.list().size(), 11u);
    EXPECT_EQ(drives.readFile("AB.TXT"), "old");

    // In remote mode nothing is shown, and the file is still refused.
    takeOutput();
    sessionFlags.remoteMode = 1;
    EXPECT_FALSE(receive("ab.txt"));
    EXPECT_EQ(output(), "");
    EXPECT_EQ(errorPacketSent(), "?Unable to make unique name");
}

TEST_F(FileAccessTest, RemoteModeRenamesWithoutShowing) {
    sessionFlags.remoteMode = 1;
    drives.writeFile("REPORT.TXT", "old");
    ASSERT_TRUE(receive("report.txt"));
    ASSERT_TRUE(receiveData("new"));
    // The whole transfer has run by now, so silence covers the name, the renaming warning and the
    // counters written with each record.
    EXPECT_EQ(output(), "");
    EXPECT_EQ(drives.readFile("REPORT.TXT"), "old");
    EXPECT_EQ(drives.readFile("REPOR0.TXT"), "new");
}

TEST_F(FileAccessTest, TypedLocalNameReplacesTheReceivedOne) {
    struct Case {
        const char* typed;
        uint8_t drive;
        const char* name;  // the name used, as shown
        const char* stored;
    } cases[] = {
        {"ABCDEFGH.DAT", 0, "ABCDEFGH.DAT", "ABCDEFGH.DAT"},
        {"REPORT", 0, "REPORT.", "REPORT"},    // the dot even without an extension
        {"x?y.txt", 0, "XXY.TXT", "XXY.TXT"},  // a typed wildcard is no name character
        {"OTHER.TXT", 2, "OTHER.TXT", "OTHER.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempDrives local(2);
        transfer.file.fcb = Fcb{};
        typeLocalName(c.typed, c.drive);
        ASSERT_TRUE(receive("remote.nam"));
        EXPECT_EQ(incoming(), c.name);
        EXPECT_FALSE(transfer.marks.localNameGiven);
        EXPECT_FALSE(transfer.marks.driveGiven);
        ASSERT_TRUE(receiveData("typed"));
        int drive = c.drive ? c.drive : 1;
        EXPECT_EQ(local.list(drive), std::vector<std::string>{c.stored});
        EXPECT_EQ(local.readFile(c.stored, drive), "typed");
        // The name is used for one file only: the next one keeps its own name.
        ASSERT_TRUE(receive("second.fil"));
        ASSERT_TRUE(receiveData("2"));
        EXPECT_EQ(local.readFile("SECOND.FIL"), "2");
    }
}

TEST_F(FileAccessTest, ExistenceIsTestedOnTheDriveTheFileGoesTo) {
    drives.writeFile("SAME.TXT", "on B", 2);
    transfer.file.fcb.drive = 2;
    transfer.marks.driveGiven = true;
    ASSERT_TRUE(receive("same.txt"));
    EXPECT_EQ(incoming(), "SAM0.TXT");
    EXPECT_EQ(output(),
              kFileNameField + "B:SAME.TXT" + kLastWarningField + "Renaming file to SAM0.TXT");
    ASSERT_TRUE(receiveData("new"));
    EXPECT_EQ(drives.readFile("SAME.TXT", 2), "on B");
    EXPECT_EQ(drives.readFile("SAM0.TXT", 2), "new");
    EXPECT_TRUE(drives.list(1).empty());
}

TEST_F(FileAccessTest, ReceivedSizesAreExact) {
    sessionFlags.fileWarning = 0;
    const size_t sizes[] = {0, 1, 127, 128, 129, 256, 1000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string data;
        for (size_t i = 0; i < size; ++i) data += static_cast<char>(i * 13);
        // The counters of a file sent before are no counters of this one.
        transfer.file.percentUnit = 10;
        transfer.file.bytesTransferred = 4096;
        takeOutput();
        ASSERT_TRUE(receive("SIZE.BIN"));
        EXPECT_EQ(transfer.file.percentUnit, 0u);
        EXPECT_EQ(transfer.file.bytesTransferred, 0u);
        ASSERT_TRUE(receiveData(data));
        EXPECT_EQ(drives.readFile("SIZE.BIN"), data);
        // Every record written counts 128, the last one too; the KBytes field shows
        // this file's count afresh, and a received file shows no percent.
        size_t records = size == 0 ? 1 : (size - 1) / 128 + 1;
        EXPECT_EQ(transfer.file.bytesTransferred, records * 128);
        EXPECT_EQ(lastShownAt(output(), kKBytesField), std::to_string(records * 128 / 1024));
        EXPECT_EQ(lastShownAt(output(), kPercentField), "");
    }
}

TEST_F(FileAccessTest, PrinterTakesTheDataAndNoName) {
    struct Case {
        const char* what;
        uint8_t destination;
        const char* typed;  // nullptr: no local name typed
        uint8_t drive;
        const char* received;
        std::string shown;
    } cases[] = {
        {"printer, typed name and drive ignored", 0, "LOCAL.TXT", 2, "remote.txt", ""},
        {"printer, any received name", 0, nullptr, 0, "PRN", ""},
        {"disk, the user typed PRN", 1, "prn", 0, "remote.txt", kFileNameField + "PRN."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives local(2);
        std::string out = local.path("printed", 2);
        setenv("DROVIK_PRINTER", out.c_str(), 1);
        sessionFlags.fileDestination = c.destination;
        transfer.file.fcb = Fcb{};
        if (c.typed) typeLocalName(c.typed, c.drive);
        takeOutput();
        ASSERT_TRUE(receive(c.received));
        EXPECT_EQ(output(), c.shown);
        ASSERT_TRUE(receiveData(std::string(200, 'p') + "\x1a"));
        ASSERT_TRUE(printerClose());
        EXPECT_EQ(local.readFile("printed", 2), std::string(200, 'p') + "\x1a");
        EXPECT_TRUE(local.list(1).empty());
        EXPECT_EQ(local.list(2), std::vector<std::string>{"printed"});
    }
}

TEST_F(FileAccessTest, ScreenShowsTheNameAndCreatesNothing) {
    sessionFlags.incomingToScreen = 1;
    ASSERT_TRUE(receive("shown.txt"));
    EXPECT_EQ(output(), "\r\n\r\nshown.txt\r\n");
    takeOutput();
    ASSERT_TRUE(receive(""));
    EXPECT_EQ(output(), "\r\n\r\n\r\n");
    // A full buffer shows all 128 characters, a last one what it holds; '$' included.
    struct Case {
        int16_t free;
        size_t shown;
    } cases[] = {{0, 128}, {-1, 128}, {127, 1}, {28, 100}, {128, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        for (int i = 0; i < 128; ++i)
            transfer.record.buffer[i] = static_cast<uint8_t>(i % 2 ? '$' : 'a' + i % 26);
        takeOutput();
        transfer.record.pointer = 128 - (c.free > 0 ? c.free : 0);
        transfer.record.free = c.free;
        EXPECT_TRUE(writeRecord(transfer));
        EXPECT_EQ(output(), std::string(reinterpret_cast<char*>(transfer.record.buffer), c.shown));
        EXPECT_EQ(transfer.record.pointer, 0);
        EXPECT_EQ(transfer.record.free, 127);
    }
    EXPECT_TRUE(drives.list().empty());
}

TEST_F(FileAccessTest, WriteFailuresEndTheFile) {
    struct Case {
        int error;
        bool discard;
        const char* message;
    } cases[] = {
        {ENOSPC, true, "?Disk full"},
        {ENOSPC, false, "?Disk full"},
        {EIO, true, "Record length exceeds size of buffer"},
        {EFBIG, false, "Record length exceeds size of buffer"},
    };
    // Records go to the disk gathered 64 at a time: a failure shows at the write that
    // sends them, or at the close for the last ones.
    for (const size_t size : {size_t{300}, size_t{64 * 128 + 300}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.message << ", " << size << " bytes");
            TempDrives local;
            sessionFlags.incomingToScreen = 0;
            sessionFlags.discardIncomplete = c.discard ? 1 : 0;
            takeOutput();
            ASSERT_TRUE(receive("PART.DAT"));
            fcbFailWritesForTest(c.error, 1);
            EXPECT_FALSE(receiveData(std::string(size, 'd')));
            fcbFailWritesForTest(0, 0);
            EXPECT_EQ(errorPacketSent(), "?Unable to receive data");
            // The message stands in the Last error field (row 10, column 22), as every
            // other failure's does, and the transfer's screen stays.
            EXPECT_EQ(sessionFlags.incomingToScreen, 0);
            const std::string tail = std::string("\x1bY*6") + c.message;
            ASSERT_GE(output().size(), tail.size());
            EXPECT_EQ(output().substr(output().size() - tail.size()), tail);
            EXPECT_LT(transfer.file.fcb.fd, 0);
            EXPECT_EQ(local.exists("PART.DAT"), !c.discard);
            if (!c.discard) {
                EXPECT_EQ(local.readFile("PART.DAT"), std::string(128, 'd'));
            }
        }
}

TEST_F(FileAccessTest, PrinterFullIsADiskFull) {
    // On Linux every write to /dev/full fails with ENOSPC, so the printer path meets a real error
    // without the injected one.
    setenv("DROVIK_PRINTER", "/dev/full", 1);
    sessionFlags.fileDestination = 0;
    ASSERT_TRUE(receive("x"));
    EXPECT_FALSE(receiveData(std::string(400, 'p')));
    EXPECT_NE(output().find("?Disk full"), std::string::npos);
}

TEST_F(FileAccessTest, TrimNeverGoesBelowZero) {
    struct Case {
        uint32_t size;
        int room;
        uint32_t after;
    } cases[] = {{256, 100, 156}, {128, 128, 0}, {100, 128, 0},
                 {0, 5, 0},       {50, 0, 50},   {50, -3, 50}};
    for (const Case& c : cases) {
        transfer.file.fcb.fileSize = c.size;
        trimFileSize(transfer.file.fcb, c.room);
        EXPECT_EQ(transfer.file.fcb.fileSize, c.after) << c.size << " " << c.room;
    }
}

TEST_F(FileAccessTest, InputFilesAreReadRecordByRecord) {
    // The KBytes and percent fields follow the full records only; the last record,
    // whatever its size, changes neither.
    struct Case {
        size_t size;
        std::vector<int> frees;
        uint32_t percentUnit;
        const char* kbytes;   // the last KBytes value shown
        const char* percent;  // the last percent value shown
    } cases[] = {
        {0, {}, 0, "", ""},
        {1, {1}, 0, "", ""},
        {99, {99}, 0, "", ""},
        {128, {128}, 1, "", ""},
        {129, {128, 1}, 1, "0", "100%"},
        {256, {128, 128}, 2, "0", "64%"},
        {1000, {128, 128, 128, 128, 128, 128, 128, 104}, 10, "0", "89%"},
        {3200, std::vector<int>(25, 128), 32, "3", "96%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        takeOutput();
        std::string data;
        for (size_t i = 0; i < c.size; ++i) data += static_cast<char>('a' + i % 26);
        drives.writeFile("IN.TXT", data);
        transfer.file.fcb = Fcb{};
        fcbParseName("in.txt", transfer.file.fcb);
        transfer.file.fcb.currentRecord = 9;  // a stale position is reset
        ASSERT_TRUE(openInputFile(transfer));
        EXPECT_TRUE(transfer.record.needFirstRecord);
        EXPECT_EQ(transfer.record.endOfData, c.size == 0);
        EXPECT_EQ(transfer.file.bytesRemaining, c.size);
        EXPECT_EQ(transfer.file.percentUnit, c.percentUnit);

        std::string sent;
        std::vector<int> frees;
        while (readRecord(transfer)) {
            frees.push_back(transfer.record.free);
            EXPECT_EQ(transfer.record.pointer, 0);
            EXPECT_FALSE(transfer.record.needFirstRecord);
            sent.append(reinterpret_cast<char*>(transfer.record.buffer),
                        static_cast<size_t>(transfer.record.free));
        }
        EXPECT_EQ(frees, c.frees);
        EXPECT_EQ(sent, data);
        EXPECT_TRUE(transfer.record.endOfData);
        EXPECT_EQ(transfer.file.bytesTransferred, c.frees.empty() ? 0 : (c.frees.size() - 1) * 128);
        EXPECT_EQ(lastShownAt(output(), kKBytesField), c.kbytes);
        EXPECT_EQ(lastShownAt(output(), kPercentField), c.percent);
        EXPECT_TRUE(fcbClose(transfer.file.fcb));
    }
    transfer.file.fcb = Fcb{};
    fcbParseName("missing.txt", transfer.file.fcb);
    EXPECT_FALSE(openInputFile(transfer));
}

// What the file layer tells of the file goes to the sink in the record, and nowhere
// else: the file is read through with nothing drawn on the console.
TEST_F(FileAccessTest, ProgressGoesToTheRecordsSink) {
    struct Recorder : Progress {
        std::vector<std::string> told;
        void fileStarted(StatusDisplay&) override { told.push_back("started"); }
        void fileMoved(StatusDisplay&, uint32_t transferred, uint32_t percentUnit) override {
            told.push_back(std::to_string(transferred) + " " + std::to_string(percentUnit));
        }
        void fileNamed(int, const uint8_t*, int) override { told.push_back("named"); }
        void fileHeading(const char*) override { told.push_back("heading"); }
        void error(std::string_view text) override { told.push_back(std::string(text)); }
        void warning(std::string_view a, std::string_view b, std::string_view c) override {
            told.push_back(std::string(a) + std::string(b) + std::string(c));
        }
        void packetsCounted(uint16_t) override { told.push_back("packets"); }
        void retriesCounted(uint16_t) override { told.push_back("retries"); }
    } recorder;
    transfer.progress = &recorder;
    drives.writeFile("P.TXT", std::string(300, 'p'));
    fcbParseName("p.txt", transfer.file.fcb);
    ASSERT_TRUE(openInputFile(transfer));
    while (readRecord(transfer)) {
    }
    // Each whole record read moves the count on; the last, short one ends the file.
    EXPECT_EQ(recorder.told, (std::vector<std::string>{"started", "128 3", "256 3"}));
    EXPECT_EQ(output(), "");
}

TEST_F(FileAccessTest, WildcardGroupsAreWalkedInOrder) {
    for (const char* name : {"c.txt", "A.TXT", "B.TXT", "NOT.DOC"}) drives.writeFile(name, name);

    auto startGroup = [&](const char* pattern) {
        transfer.file.fcb = Fcb{};
        fcbParseName(pattern, transfer.file.fcb);
        transfer.marks.wildcard = true;
        transfer.interruptKey = 0;
        EXPECT_TRUE(fcbSearchFirst(transfer.file.fcb, transfer.record.buffer));
        transfer.file.search = transfer.file.fcb;
        std::memcpy(transfer.file.fcb.name, transfer.record.buffer + 1, 8);
        std::memcpy(transfer.file.fcb.ext, transfer.record.buffer + 9, 3);
        EXPECT_TRUE(openInputFile(transfer));
    };

    startGroup("*.TXT");
    std::vector<std::string> sent{fcbNameText(transfer.file.fcb)};
    EXPECT_TRUE(fcbClose(transfer.file.fcb));
    while (nextWildcardFile(transfer)) {
        sent.push_back(fcbNameText(transfer.file.fcb));
        ASSERT_TRUE(readRecord(transfer));
        EXPECT_EQ(transfer.record.free, 5);
        EXPECT_TRUE(fcbClose(transfer.file.fcb));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_FALSE(transfer.marks.wildcard);

    // Control-Z cancels the rest of the group.
    startGroup("*.TXT");
    EXPECT_TRUE(fcbClose(transfer.file.fcb));
    transfer.interruptKey = 'Z';
    EXPECT_FALSE(nextWildcardFile(transfer));
    EXPECT_FALSE(transfer.marks.wildcard);

    // Without wildcards there is no next file.
    startGroup("A.TXT");
    EXPECT_TRUE(fcbClose(transfer.file.fcb));
    transfer.marks.wildcard = false;
    EXPECT_FALSE(nextWildcardFile(transfer));
}

TEST_F(FileAccessTest, FileExistsTakesPathsAndShortNames) {
    drives.writeFile("lower.txt", "");
    drives.writeFile("longer-name.text", "");
    ASSERT_EQ(symlink(drives.path("lower.txt").c_str(), drives.path("to-lower.link").c_str()), 0);
    ASSERT_EQ(symlink(drives.path("gone").c_str(), drives.path("to-nothing.link").c_str()), 0);
    ASSERT_EQ(symlink(drives.path("gone").c_str(), drives.path("DANGLE").c_str()), 0);
    // Opening a FIFO to read waits for a writer, so an existence test that opened the entry would
    // hang here.
    ASSERT_EQ(mkfifo(drives.path("pipe.fifo").c_str(), 0600), 0);
    // The file-access test finds entries of any kind and 8.3 names in any case; the
    // host test of handle_file.h only regular files at host paths. Both agree on
    // every regular file at its host path.
    struct Case {
        std::string name;
        bool exists;       // fileExists(const char*)
        bool regularFile;  // fileExists(const std::string&)
    } cases[] = {
        {"LOWER.TXT", true, false},
        {"lower.txt", true, true},
        {"A:LOWER.TXT", true, false},
        {"B:LOWER.TXT", false, false},
        {drives.path("lower.txt"), true, true},
        {drives.path("LOWER.TXT"), false, false},  // a host path is taken as it is
        {"longer-name.text", true, true},
        {"LONGER-NAME.TEXT", false, false},
        {"MISSING", false, false},
        {"", false, false},
        {drives.dir(), true, false},
        {drives.path("to-lower.link"), true, true},
        {drives.path("to-nothing.link"), true, false},  // the name is taken
        {"dangle", true, false},
        {drives.path("pipe.fifo"), true, false},
    };
    for (const Case& c : cases) {
        // The argument type selects the function: c_str() calls the overload that understands
        // drives and DOS names, while the std::string in the next line calls the one for host
        // paths. Dropping c_str() would silently test the wrong one.
        EXPECT_EQ(fileExists(c.name.c_str()), c.exists) << c.name;
        EXPECT_EQ(fileExists(c.name), c.regularFile) << c.name;
    }
}

}  // namespace

namespace {

// In long-names mode a received name keeps its case and length; what could reach
// outside the directory, hide the file, read as an option or run at start-up never
// stays. A taken name gets a number before its extension.
TEST_F(FileAccessTest, LongNamesStoreReceivedNamesSafely) {
    struct Case {
        const char* received;
        std::vector<const char*> existing;
        const char* stored;             // the host file made; "" when the name is refused
        const char* renamed = nullptr;  // the rename shown, when there is one
    } cases[] = {
        {"firmware-v2.bin", {}, "firmware-v2.bin"},
        {"My Report.TXT", {}, "My Report.TXT"},
        {"\xc3\xa9t\xc3\xa9.txt", {}, "\xc3\xa9t\xc3\xa9.txt"},
        {"../x", {}, "x"},
        {"/etc/passwd", {}, "passwd"},
        {".bashrc", {}, "_bashrc"},
        {"-rf", {}, "_rf"},
        {"a\x1b[2Jb", {}, "a_[2Jb"},
        {"PRN", {}, "PRN"},
        {"name.ext", {"name.ext"}, "name.1.ext", "name.1.ext"},
        {"name.ext", {"name.ext", "name.1.ext"}, "name.2.ext", "name.2.ext"},
        {"Name.ext", {"name.ext"}, "Name.ext"},  // another name on Linux
        {"dir", {"dir/"}, "dir.1", "dir.1"},
        {"MSDROVIK.INI", {}, "MSDROVIK.1.INI", "MSDROVIK.1.INI (start-up file name)"},
        {"msdrovik.ini", {}, "msdrovik.1.ini", "msdrovik.1.ini (start-up file name)"},
        {"../MsDrovik.Ini", {}, "MsDrovik.1.Ini", "MsDrovik.1.Ini (start-up file name)"},
        {"", {}, ""},
        {"..", {}, ""},
        {"sub/", {}, "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        TempDrives local;
        for (const char* e : c.existing) {
            const std::string n = e;
            if (n.back() == '/')
                mkdir(local.path(n.substr(0, n.size() - 1)).c_str(), 0755);
            else
                local.writeFile(n, "old");
        }
        std::vector<std::string> before = local.list();
        sessionFlags.longNames = 1;
        takeOutput();
        if (c.stored[0] == 0) {
            EXPECT_FALSE(receive(c.received));
            EXPECT_EQ(errorPacketSent(), "?Unable to create file");
            EXPECT_EQ(local.list(), before);
            continue;
        }
        ASSERT_TRUE(receive(c.received));
        ASSERT_TRUE(receiveData("data"));
        EXPECT_EQ(local.readFile(c.stored), "data");
        before.push_back(c.stored);
        std::sort(before.begin(), before.end());
        EXPECT_EQ(local.list(), before);
        EXPECT_EQ(lastShownAt(output(), kLastWarningField),
                  c.renamed ? std::string("Renaming file to ") + c.renamed : "");
    }
}

// Under SET WARNING OFF a long name replaces the file of exactly that name; a typed
// local name may be a path.
TEST_F(FileAccessTest, LongNamesReplaceOrGoWhereTyped) {
    sessionFlags.longNames = 1;
    sessionFlags.fileWarning = 0;
    drives.writeFile("Data.csv", "old");
    drives.writeFile("data.csv", "other");
    ASSERT_TRUE(receive("Data.csv"));
    ASSERT_TRUE(receiveData("new"));
    EXPECT_EQ(drives.readFile("Data.csv"), "new");
    EXPECT_EQ(drives.readFile("data.csv"), "other");

    mkdir(drives.path("in box").c_str(), 0755);
    ASSERT_TRUE(fcbSetLongName(transfer.file.fcb, "in box/From Partner.bin"));
    transfer.marks.localNameGiven = true;
    ASSERT_TRUE(receive("IGNORED.BIN"));
    ASSERT_TRUE(receiveData("typed"));
    EXPECT_EQ(drives.readFile("in box/From Partner.bin"), "typed");
    EXPECT_FALSE(drives.exists("IGNORED.BIN"));
}

}  // namespace
