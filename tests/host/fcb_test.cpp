/*
 * Exercises the FCB file services on temporary drives: parsing names, opening and creating,
 * reading and writing records in sequence, wildcard searches, deleting and times of change. A test
 * fills an FCB through named, hands it to a service and compares the outcome with what TempDrives
 * finds in the host's directory. The position in a file or a search travels in the FCB, so tests
 * move it by setting fields or carry it on in a copy. Injected write failures are kept outside the
 * FCB, so a test that sets them also clears them.
 */
#include "host/fcb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/drives.h"
#include "support/temp_drives.h"

namespace {

// The drive goes in first, since parsing overwrites it only when the text has a drive letter.
Fcb named(const char* text, uint8_t drive = 0) {
    Fcb fcb;
    fcb.drive = drive;
    fcbParseName(text, fcb);
    return fcb;
}

// The 11 characters of the name as stored, blanks included: report.txt gives "REPORT  TXT".
std::string key(const Fcb& fcb) { return std::string(fcb.name, 8) + std::string(fcb.ext, 3); }

// Every name the search reports, in order, as "NAME.EXT" texts.
std::vector<std::string> searchAll(const char* pattern, uint8_t drive = 0) {
    // Each result holds the drive in byte 0, the name in bytes 1 to 8 and the extension in bytes 9
    // to 11, the last two padded with blanks.
    std::vector<std::string> found;
    Fcb fcb = named(pattern, drive);
    uint8_t result[12];
    bool more = fcbSearchFirst(fcb, result);
    while (more) {
        Fcb hit;
        std::memcpy(hit.name, result + 1, 8);
        std::memcpy(hit.ext, result + 9, 3);
        found.push_back(fcbNameText(hit));
        // The search state travels with a copy of the FCB, as the sender keeps it.
        Fcb saved = fcb;
        more = fcbSearchNext(saved, result);
        fcb = saved;
    }
    return found;
}

// The i / 251 term shifts the sequence so that it doesn't simply repeat every 256 bytes: byte 0 is
// 0, while byte 256 is (1792 + 1) & 0xFF = 1. A block read from the wrong place therefore shows. A
// longer pattern begins with the shorter one.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Writes `data` as whole records through the FCB, trims the size to the data's
// length and closes, as a receiver does.
void writeThroughFcb(const char* name, const std::string& data) {
    Fcb fcb = named(name);
    ASSERT_TRUE(fcbCreate(fcb));
    uint8_t record[kRecordSize];
    for (size_t at = 0; at < data.size(); at += kRecordSize) {
        // The fill is neither zero nor part of the data, so padding that survives the trim is seen
        // in the file.
        std::memset(record, 0x55, kRecordSize);
        size_t n = std::min<size_t>(kRecordSize, data.size() - at);
        std::memcpy(record, data.data() + at, n);
        ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
    }
    // Before the trim the size counts whole records, even when the last one carries a single byte
    // of data.
    uint32_t written = fcb.fileSize;
    ASSERT_EQ(written % kRecordSize, 0u);
    // Setting the field cuts nothing yet; the close brings the file to this length.
    fcb.fileSize = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(fcbClose(fcb));
}

TEST(FcbFiles, SizesAreExactThroughWriteTrimAndRead) {
    // Covers the empty file, sizes just around 128 and 256, and one of several megabytes that
    // takes the position past the first block.
    const size_t sizes[] = {0, 1, 127, 128, 129, 255, 256, 3 * 1024 * 1024 + 77};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDrives drives;
        std::string data = pattern(size);
        writeThroughFcb("DATA.BIN", data);
        ASSERT_EQ(drives.readFile("DATA.BIN"), data);

        Fcb fcb = named("data.bin");
        ASSERT_TRUE(fcbOpen(fcb));
        EXPECT_EQ(fcb.fileSize, size);
        EXPECT_EQ(fcb.recordSize, kRecordSize);
        std::string back;
        uint8_t record[kRecordSize];
        FcbReadResult r;
        size_t records = 0;
        // A partial record is not the end: the call after it gives kReadEnd. An empty file gives
        // kReadEnd on the first call.
        while ((r = fcbReadSequential(fcb, record)) != kReadEnd) {
            ++records;
            size_t left = size - back.size();
            // With exactly one record left the read must be kReadOk, so a size that is a multiple
            // of the record never ends in a partial one. In a partial record the bytes past the
            // data are zero.
            if (left < kRecordSize) {
                EXPECT_EQ(r, kReadPartial);
                for (size_t i = left; i < kRecordSize; ++i) ASSERT_EQ(record[i], 0) << i;
                back.append(reinterpret_cast<char*>(record), left);
            } else {
                EXPECT_EQ(r, kReadOk);
                back.append(reinterpret_cast<char*>(record), kRecordSize);
            }
            // Stops the test if reads run past the size; otherwise left would wrap around on the
            // next turn and the loop might not end.
            ASSERT_LE(back.size(), size);
        }
        // Rounds up: no bytes make 0 records, 1 byte makes 1, a full record makes 1 and one byte
        // more makes 2.
        EXPECT_EQ(records, (size + kRecordSize - 1) / kRecordSize);
        EXPECT_EQ(back, data);
        // A block holds 128 records, so the position after 300 records is block 2, record 44.
        EXPECT_EQ(fcb.currentBlock * 128u + fcb.currentRecord, records);
        EXPECT_TRUE(fcbClose(fcb));
        // Reading leaves the file as it was.
        EXPECT_EQ(drives.readFile("DATA.BIN"), data);
    }
}

// The next read starts wherever the block and record fields point, so a caller seeks by setting
// them, without another call.
TEST(FcbFiles, RecordFieldsPlaceSequentialAccess) {
    TempDrives drives;
    drives.writeFile("R.DAT", pattern(5 * kRecordSize));
    Fcb fcb = named("R.DAT");
    ASSERT_TRUE(fcbOpen(fcb));
    uint8_t record[kRecordSize];
    // Records count from 0: this is the fourth one, at byte 3 * kRecordSize.
    fcb.currentRecord = 3;
    ASSERT_EQ(fcbReadSequential(fcb, record), kReadOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kRecordSize),
              pattern(5 * kRecordSize).substr(3 * kRecordSize, kRecordSize));
    EXPECT_EQ(fcb.currentRecord, 4);
    // Back to the first record: the rewind a sender does.
    fcb.currentBlock = 0;
    // Both fields have to be reset; the record alone would only go back to the start of the
    // current block.
    fcb.currentRecord = 0;
    ASSERT_EQ(fcbReadSequential(fcb, record), kReadOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kRecordSize), pattern(kRecordSize));
    EXPECT_TRUE(fcbClose(fcb));
}

// The host tells names apart by case and the FCB services do not. When two host files share one
// 8.3 form, the one spelled in upper case is taken.
TEST(FcbFiles, NamesMatchWhateverTheirCase) {
    TempDrives drives;
    drives.writeFile("readme.txt", "lower");
    drives.writeFile("Mixed.Doc", "mixed");
    drives.writeFile("Twin.txt", "second");
    drives.writeFile("TWIN.TXT", "upper");

    struct Case {
        const char* name;
        const char* contents;
    } cases[] = {{"README.TXT", "lower"},
                 {"readme.txt", "lower"},
                 {"MIXED.DOC", "mixed"},
                 {"twin.txt", "upper"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fcb fcb = named(c.name);
        ASSERT_TRUE(fcbOpen(fcb));
        uint8_t record[kRecordSize];
        ASSERT_EQ(fcbReadSequential(fcb, record), kReadPartial);
        // Reads the record as a C string, which works because the rest of a partial record is
        // zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), c.contents);
        EXPECT_TRUE(fcbClose(fcb));
    }
    // Names of one 8.3 form are reported once.
    EXPECT_EQ(searchAll("TWIN.TXT"), std::vector<std::string>{"TWIN.TXT"});

    // Creating a name that exists in lower case empties that file; no twin appears.
    Fcb fcb = named("README.TXT");
    ASSERT_TRUE(fcbCreate(fcb));
    EXPECT_TRUE(fcbClose(fcb));
    EXPECT_TRUE(drives.exists("readme.txt"));
    // The existing file keeps its own spelling, although the FCB holds the name in upper case.
    EXPECT_FALSE(drives.exists("README.TXT"));
    EXPECT_EQ(drives.readFile("readme.txt"), "");

    // A new name is created in upper case.
    Fcb fresh = named("new.dat");
    ASSERT_TRUE(fcbCreate(fresh));
    EXPECT_TRUE(fcbClose(fresh));
    EXPECT_TRUE(drives.exists("NEW.DAT"));
}

// The create column is not always the open column: MISSING.TXT can't be opened but can be made.
// The names refused by both stand for no single regular file on the drive.
TEST(FcbFiles, OpenAndCreateRefuseWhatNamesNoFile) {
    TempDrives drives(2);
    drives.writeFile("THERE.TXT", "x");
    mkdir(drives.path("SUB.DIR").c_str(), 0755);
    // A pipe is worth its own case because opening one can block until another process opens the
    // other end.
    ASSERT_EQ(mkfifo(drives.path("PIPE.TXT").c_str(), 0600), 0);
    // A link to nothing, pointing out of the drive: a create must not make its target.
    ASSERT_EQ(symlink(drives.path("OUT.TXT", 2).c_str(), drives.path("LINK.TXT").c_str()), 0);

    struct Case {
        const char* name;
        uint8_t drive;
        bool opens;
        bool creates;
    } cases[] = {
        {"THERE.TXT", 0, true, true},    {"THERE.TXT", 1, true, true},
        {"MISSING.TXT", 0, false, true}, {"THERE.TXT", 5, false, false},  // no drive E
        {"", 0, false, false},                                            // no name part
        {".TXT", 0, false, false},       {"../ESCAPE", 0, false, false},  // parses to no name part
        {"TH?RE.TXT", 0, false, false},  // wildcards name no one file
        {"*.TXT", 0, false, false},      {"SUB.DIR", 0, false, false},  // a directory is not a file
        {"PRN", 1, false, false},       // the device name is no disk file
        {"PIPE.TXT", 0, false, false},  // a pipe is neither read nor written
        {"LINK.TXT", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fcb fcb = named(c.name, c.drive);
        // The open has to come first: once the create below has made MISSING.TXT, opening it would
        // succeed.
        EXPECT_EQ(fcbOpen(fcb), c.opens);
        if (c.opens) {
            EXPECT_TRUE(fcbClose(fcb));
        }
        Fcb made = named(c.name, c.drive);
        EXPECT_EQ(fcbCreate(made), c.creates);
        if (c.creates) {
            EXPECT_TRUE(fcbClose(made));
        }
    }
    // Nothing was made outside the drive, and nothing odd inside it.
    EXPECT_EQ(drives.list(), (std::vector<std::string>{"LINK.TXT", "MISSING.TXT", "PIPE.TXT",
                                                       "SUB.DIR", "THERE.TXT"}));
    // Stays empty only if the create on LINK.TXT did not follow the link to the second drive.
    EXPECT_TRUE(drives.list(2).empty());
}

// Opening for both reading and writing would be refused to an ordinary user here, so the open must
// be content with reading.
TEST(FcbFiles, AReadOnlyFileCanBeSent) {
    TempDrives drives;
    drives.writeFile("RO.TXT", "read only");
    ASSERT_EQ(chmod(drives.path("RO.TXT").c_str(), 0444), 0);
    Fcb fcb = named("RO.TXT");
    ASSERT_TRUE(fcbOpen(fcb));
    EXPECT_EQ(fcb.fileSize, 9u);
    uint8_t record[kRecordSize];
    EXPECT_EQ(fcbReadSequential(fcb, record), kReadPartial);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), "read only");
    EXPECT_TRUE(fcbClose(fcb));
}

TEST(FcbFiles, AStaleCopyCannotCloseAnotherDescriptor) {
    TempDrives drives;
    drives.writeFile("A.TXT", "a");
    Fcb fcb = named("A.TXT");
    ASSERT_TRUE(fcbOpen(fcb));
    Fcb copy = fcb;  // as a search state copied while the file is open
    ASSERT_TRUE(fcbClose(fcb));
    // The first close ended the FCB's hold on the file, so a second one reports failure.
    EXPECT_FALSE(fcbClose(fcb));

    // The descriptor number is reused by someone else; the stale copy must not touch it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Set by hand, so that the test doesn't depend on which numbers pipe happened to get.
    copy.fd = fds[0];
    // A matching descriptor number is not enough: the copy must be known as stale by something
    // else, or this would close the pipe.
    EXPECT_FALSE(fcbClose(copy));
    uint8_t record[kRecordSize];
    // A stale FCB reads as being at its end and writes as an error, and neither call reaches the
    // descriptor.
    EXPECT_EQ(fcbReadSequential(copy, record), kReadEnd);
    EXPECT_EQ(fcbWriteSequential(copy, record), kWriteError);
    // F_GETFD fails with -1 on a closed descriptor, so this shows that the pipe is still open.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
}

// Only ENOSPC counts as a full disk; an exceeded quota, EDQUOT, is reported as a plain write
// error.
TEST(FcbFiles, WriteFailuresAreReportedByKind) {
    struct Case {
        int error;
        FcbWriteResult result;
    } cases[] = {
        {ENOSPC, kWriteDiskFull}, {EIO, kWriteError}, {EFBIG, kWriteError}, {EDQUOT, kWriteError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TempDrives drives;
        Fcb fcb = named("FULL.DAT");
        ASSERT_TRUE(fcbCreate(fcb));
        uint8_t record[kRecordSize];
        std::memset(record, 'x', kRecordSize);
        // Two writes still succeed, and the third meets the error.
        fcbFailWritesForTest(c.error, 2);
        EXPECT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
        EXPECT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
        EXPECT_EQ(fcbWriteSequential(fcb, record), c.result);
        // Cleared before the close, so that the close itself is not made to fail and the next case
        // starts without it.
        fcbFailWritesForTest(0, 0);
        // The refused record must not be counted, or the close would set the file to a length that
        // was never written.
        EXPECT_EQ(fcb.fileSize, 2u * kRecordSize);
        EXPECT_TRUE(fcbClose(fcb));
        EXPECT_EQ(drives.readFile("FULL.DAT"), std::string(2 * kRecordSize, 'x'));
    }
}

// Gathered writes leave the file a record-by-record writer leaves, at every size
// around the gathering's 64 records and with a failure anywhere in it; a file opened
// meanwhile writes each record at once.
TEST(FcbFiles, GatheredWritesLeaveWhatRecordByRecordWritesLeave) {
    for (const size_t records :
         {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
        SCOPED_TRACE(records);
        TempDrives drives;
        Fcb fcb = named("GATHER.DAT");
        ASSERT_TRUE(fcbCreate(fcb));
        fcbGatherWrites(fcb);
        Fcb other = named("OTHER.DAT");
        ASSERT_TRUE(fcbCreate(other));
        fcbGatherWrites(other);  // the first file has the gathering
        // With 0 records this is empty, and the test then checks a gathering that is closed
        // without a write.
        const std::string data = pattern(records * kRecordSize);
        uint8_t record[kRecordSize];
        for (size_t r = 0; r < records; ++r) {
            std::memcpy(record, data.data() + r * kRecordSize, kRecordSize);
            ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
            ASSERT_EQ(fcbWriteSequential(other, record), kWriteOk);
            EXPECT_EQ(drives.readFile("OTHER.DAT").size(), (r + 1) * kRecordSize)
                << "written at once";
        }
        // The trim reaches a record that may still be waiting in memory, so the close has to write
        // what is gathered and then cut. With no records the subtraction would wrap below zero.
        if (records > 0) fcb.fileSize -= 100;  // a trim of the last record
        EXPECT_TRUE(fcbClose(fcb));
        EXPECT_TRUE(fcbClose(other));
        EXPECT_EQ(drives.readFile("GATHER.DAT"),
                  data.substr(0, records > 0 ? data.size() - 100 : 0));
    }
    // The counts put the failure at the first record, inside the first batch, at its last record,
    // right after it and inside the second batch.
    for (const int good : {0, 5, 63, 64, 70}) {
        SCOPED_TRACE(testing::Message() << "failure after " << good << " records");
        TempDrives drives;
        Fcb fcb = named("FULL.DAT");
        ASSERT_TRUE(fcbCreate(fcb));
        fcbGatherWrites(fcb);
        fcbFailWritesForTest(ENOSPC, good);
        uint8_t record[kRecordSize];
        std::memset(record, 'g', kRecordSize);
        FcbWriteResult result = kWriteOk;
        int written = 0;
        while (written < 100 && (result = fcbWriteSequential(fcb, record)) == kWriteOk) ++written;
        const bool closed = fcbClose(fcb);
        fcbFailWritesForTest(0, 0);
        // The failure shows at the write that sent the records, or at the close.
        EXPECT_TRUE(result == kWriteDiskFull || !closed);
        // Up to 63 records may be accepted after the last good one before the failure shows. With
        // 64 good records the first batch is stored, the next 63 are only gathered and the 128th
        // write sends them and fails, so written is 127 = 64 + 63.
        EXPECT_FALSE(result == kWriteDiskFull && written > good + 63);
        // The reason is still known after the close and after the injected failure has been
        // cleared.
        EXPECT_STREQ(fcbFailureText(), std::strerror(ENOSPC));
        // With 5 good records the file holds exactly 5, although the whole batch was sent at once.
        EXPECT_EQ(drives.readFile("FULL.DAT"),
                  std::string(static_cast<size_t>(good) * kRecordSize, 'g'))
            << "the records that reached the disk, and nothing after them";
    }
}

// Every record fcbReadSequential gives for the file, each with its result, as text.
std::string readAllRecords(const char* name, bool ahead, Fcb* other = nullptr) {
    // Each record is preceded by F for a full or P for a partial one, so comparing two texts
    // compares the results as well as the bytes.
    Fcb fcb = named(name);
    EXPECT_TRUE(fcbOpen(fcb));
    if (ahead) fcbReadAhead(fcb);
    std::string out;
    uint8_t record[kRecordSize];
    for (FcbReadResult r; (r = fcbReadSequential(fcb, record)) != kReadEnd;) {
        out += r == kReadOk ? 'F' : 'P';
        out.append(reinterpret_cast<char*>(record), kRecordSize);
        // Reads the other file between two records of this one, so that state shared by the two
        // would mix up their data.
        if (other) fcbReadSequential(*other, record);  // another file's reads between
    }
    EXPECT_TRUE(fcbClose(fcb));
    return out;
}

TEST(FcbFiles, ReadAheadGivesTheRecordsRecordReadsGive) {
    // The amount read ahead at a time; the sizes below lie on and around its multiples.
    const size_t batch = 64 * kRecordSize;
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, batch - 1, batch, batch + 1,
          2 * batch - 128, 2 * batch + 127, 3 * batch + 200}) {
        SCOPED_TRACE(size);
        TempDrives drives;
        drives.writeFile("AHEAD.DAT", pattern(size));
        drives.writeFile("OTHER.DAT", pattern(size + 300));
        // Reading record by record gives the reference that both runs with reading ahead must
        // equal.
        const std::string expected = readAllRecords("AHEAD.DAT", false);
        // Each record takes one letter more than its bytes: a size of batch + 1 gives 65 records,
        // so 65 * (kRecordSize + 1).
        EXPECT_EQ(expected.size(), (size + kRecordSize - 1) / kRecordSize * (kRecordSize + 1));
        EXPECT_EQ(readAllRecords("AHEAD.DAT", true), expected);
        // A second file opened meanwhile reads record by record, and the same.
        Fcb other = named("OTHER.DAT");
        ASSERT_TRUE(fcbOpen(other));
        // The other file asks for reading ahead before AHEAD.DAT does, and both stay open
        // together, yet the records must come out the same.
        fcbReadAhead(other);
        EXPECT_EQ(readAllRecords("AHEAD.DAT", true, &other), expected);
        EXPECT_TRUE(fcbClose(other));
    }
}

TEST(FcbFiles, ReadAheadFollowsARecordPlacedAnewAndAWrite) {
    TempDrives drives;
    // Enough records for record 256 to exist, which lies far outside the first 64.
    drives.writeFile("R.DAT", pattern(300 * kRecordSize));
    const std::string data = pattern(300 * kRecordSize);
    Fcb fcb = named("R.DAT");
    ASSERT_TRUE(fcbOpen(fcb));
    fcbReadAhead(fcb);
    uint8_t record[kRecordSize];
    // A failed ASSERT returns from the lambda only, and the test goes on with the next record.
    auto expectRecord = [&](size_t n) {
        ASSERT_EQ(fcbReadSequential(fcb, record), kReadOk);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kRecordSize),
                  data.substr(n * kRecordSize, kRecordSize))
            << "record " << n;
    };
    expectRecord(0);
    expectRecord(1);
    // Block 2 times 128 records gives 256.
    fcb.currentBlock = 2;  // record 256, past what was read ahead
    fcb.currentRecord = 0;
    expectRecord(256);
    fcb.currentBlock = 0;  // and back before it
    fcb.currentRecord = 5;
    expectRecord(5);
    std::memset(record, 'w', kRecordSize);
    // The read of record 5 left the position at 6, so the write lands there, on a record that may
    // already have been read ahead.
    ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);  // record 6
    // Steps back to the record just written, which must now replace any older copy in memory.
    fcb.currentRecord = 6;
    ASSERT_EQ(fcbReadSequential(fcb, record), kReadOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), kRecordSize),
              std::string(kRecordSize, 'w'))
        << "what was written, not what was read ahead";
    EXPECT_TRUE(fcbClose(fcb));
}

TEST(FcbSearch, WildcardsMatchInNameOrder) {
    TempDrives drives;
    for (const char* name :
         {"b.txt", "A.TXT", "AB.TXT", "A.DOC", "ZZ", "readme.md", "ABCDEFGH.XYZ"})
        drives.writeFile(name, "");
    // Names that do not fit 8.3, or are no regular files, are never seen.
    for (const char* name : {"longfilename.txt", "a.b.c", ".hidden", "trail.", "x y.txt",
                             "ABCD.TEXT", "plus+.txt", "PRN"})
        drives.writeFile(name, "");
    mkdir(drives.path("DIR.SUB").c_str(), 0755);

    // A pattern ending in a bare dot asks for an empty extension, so "*." finds only ZZ. An exact
    // name finds neither the directory nor the file called PRN.
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    } cases[] = {
        {"*.*", {"A.DOC", "A.TXT", "AB.TXT", "ABCDEFGH.XYZ", "B.TXT", "README.MD", "ZZ"}},
        {"????????.???", {"A.DOC", "A.TXT", "AB.TXT", "ABCDEFGH.XYZ", "B.TXT", "README.MD", "ZZ"}},
        {"A*.TXT", {"A.TXT", "AB.TXT"}},
        {"?.TXT", {"A.TXT", "B.TXT"}},
        {"*.", {"ZZ"}},
        {"*.T?T", {"A.TXT", "AB.TXT", "B.TXT"}},
        {"a.*", {"A.DOC", "A.TXT"}},
        {"B.TXT", {"B.TXT"}},
        {"NONE.*", {}},
        {"DIR.SUB", {}},
        {"PRN", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(searchAll(c.pattern), c.found);
    }
}

TEST(FcbSearch, ResultNamesTheDriveAndKeepsToIt) {
    TempDrives drives(2);
    drives.writeFile("ONE.TXT", "", 1);
    drives.writeFile("TWO.TXT", "", 2);
    drives.writeFile("THREE.TXT", "", 2);

    Fcb fcb = named("*.TXT");
    uint8_t result[12];
    ASSERT_TRUE(fcbSearchFirst(fcb, result));
    // The FCB says 0 for the default drive, while the result names the drive really searched, 1.
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 1), 11), "ONE     TXT");

    // A search begun on the default drive stays on it when the default changes.
    Fcb onB = named("*.TXT");
    // The default changes after the FCB was filled but before the first search, and it is the
    // first search that settles the drive.
    ASSERT_TRUE(selectDrive(2));
    ASSERT_TRUE(fcbSearchFirst(onB, result));
    EXPECT_EQ(result[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 1), 11), "THREE   TXT");
    ASSERT_TRUE(selectDrive(1));
    // The default drive is 1 again, yet the search goes on with the files of drive 2.
    ASSERT_TRUE(fcbSearchNext(onB, result));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 1), 11), "TWO     TXT");
    EXPECT_FALSE(fcbSearchNext(onB, result));
    // Asking again after the end gives the end again and does not start over.
    EXPECT_FALSE(fcbSearchNext(onB, result));

    EXPECT_EQ(searchAll("*.*", 2), (std::vector<std::string>{"THREE.TXT", "TWO.TXT"}));
    EXPECT_EQ(searchAll("*.*", 7), std::vector<std::string>{});  // no such drive
}

// The position is kept by name and not by count. With A.TXT gone and 0.TXT added, the next name
// after A.TXT is still B.TXT; 0.TXT sorts before the position and is not reported.
TEST(FcbSearch, NextAfterFilesChangeStillMovesOn) {
    TempDrives drives;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) drives.writeFile(name, "");
    Fcb fcb = named("*.TXT");
    uint8_t result[12];
    ASSERT_TRUE(fcbSearchFirst(fcb, result));
    // The file found goes, another appears before the position, one after it goes.
    unlink(drives.path("A.TXT").c_str());
    unlink(drives.path("C.TXT").c_str());
    drives.writeFile("0.TXT", "");
    ASSERT_TRUE(fcbSearchNext(fcb, result));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 1), 11), "B       TXT");
    ASSERT_TRUE(fcbSearchNext(fcb, result));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result + 1), 11), "D       TXT");
    EXPECT_FALSE(fcbSearchNext(fcb, result));
}

TEST(FcbDelete, RemovesEveryMatchAndNothingElse) {
    struct Case {
        const char* pattern;
        // True when at least one file was removed.
        bool any;
        std::vector<std::string> left;
    } cases[] = {
        {"*.TXT", true, {"DIR.TXT", "KEEP.DOC", "LONGNAME.TEXT", "PRN"}},
        {"?.TXT", true, {"AB.TXT", "DIR.TXT", "KEEP.DOC", "LONGNAME.TEXT", "PRN", "ab.txt"}},
        {"ab.txt", true, {"DIR.TXT", "KEEP.DOC", "LONGNAME.TEXT", "PRN", "a.txt"}},
        {"*.*", true, {"DIR.TXT", "LONGNAME.TEXT", "PRN"}},
        {"NONE.*",
         false,
         {"AB.TXT", "DIR.TXT", "KEEP.DOC", "LONGNAME.TEXT", "PRN", "a.txt", "ab.txt"}},
        {"PRN",
         false,
         {"AB.TXT", "DIR.TXT", "KEEP.DOC", "LONGNAME.TEXT", "PRN", "a.txt", "ab.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // New drives for each case, since the case before has deleted files.
        TempDrives drives;
        for (const char* name : {"a.txt", "AB.TXT", "ab.txt", "KEEP.DOC", "LONGNAME.TEXT", "PRN"})
            drives.writeFile(name, "");
        mkdir(drives.path("DIR.TXT").c_str(), 0755);
        EXPECT_EQ(fcbDelete(named(c.pattern)), c.any);
        // Sorted by byte, so names in capitals come before those in lower case.
        EXPECT_EQ(drives.list(), c.left);
    }
}

// The parse stops at the first character that can't belong to a name and returns how far it came.
// Parts that are too long are cut but still count as read: VERYLONGNAME.TEXT gives VERYLONG and
// TEX with all 17 characters used.
TEST(FcbParseName, FillsDriveNameAndExtension) {
    struct Case {
        const char* text;
        uint8_t driveBefore;
        uint8_t drive;
        const char* key;
        // Characters taken from the text, leading blanks and the drive included: two blanks, a tab
        // and name.ext make 11.
        int used;
    } cases[] = {
        {"B:report.txt", 0, 2, "REPORT  TXT", 12},
        {"report.txt", 3, 3, "REPORT  TXT", 10},
        {"README", 0, 0, "README     ", 6},
        {"REPORT.", 0, 0, "REPORT     ", 7},
        {"*.c", 0, 0, "????????C  ", 3},
        {"ab*.t*", 0, 0, "AB??????T??", 6},
        {"x?y.z", 0, 0, "X?Y     Z  ", 5},
        {"VERYLONGNAME.TEXT", 0, 0, "VERYLONGTEX", 17},
        {"  \tname.ext rest", 0, 0, "NAME    EXT", 11},
        {"a/b", 0, 0, "A          ", 1},
        {"../x", 0, 0, "           ", 1},
        {"dir\\file", 0, 0, "DIR        ", 3},
        {"c:", 0, 3, "           ", 2},
        {"$&#@!%'()-{}_^~`", 0, 0, "$&#@!%'(   ", 16},
        {"", 4, 4, "           ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fcb fcb;
        // Old contents, so that a parse that leaves part of the name or extension unset is
        // noticed; an empty text must still give blanks.
        std::memcpy(fcb.name, "OLDNAME ", 8);
        std::memcpy(fcb.ext, "OLD", 3);
        fcb.drive = c.driveBefore;
        EXPECT_EQ(fcbParseName(c.text, fcb), c.used);
        EXPECT_EQ(fcb.drive, c.drive);
        EXPECT_EQ(key(fcb), c.key);
    }
}

// Here a directory counts as an existing name, although it can't be opened as a file, and a name
// with a wildcard never does.
TEST(FcbNames, ExistenceAndTextForms) {
    TempDrives drives;
    drives.writeFile("here.txt", "");
    mkdir(drives.path("SUBDIR").c_str(), 0755);
    struct Case {
        const char* name;
        bool exists;
        const char* text;
    } cases[] = {
        {"HERE.TXT", true, "HERE.TXT"},  {"SUBDIR", true, "SUBDIR"},
        {"SUBDIR.", true, "SUBDIR"},     {"NOT.TXT", false, "NOT.TXT"},
        {"HE?E.TXT", false, "HE?E.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fcb fcb = named(c.name);
        EXPECT_EQ(fcbNameExists(fcb), c.exists);
        EXPECT_EQ(fcbNameText(fcb), c.text);
    }
    // The name alone, with or without a trailing dot, is the printer. An extension or a drive
    // number makes it something else, though an open of PRN on drive 1 is still refused.
    EXPECT_TRUE(fcbIsPrinter(named("PRN")));
    EXPECT_TRUE(fcbIsPrinter(named("prn.")));
    EXPECT_FALSE(fcbIsPrinter(named("PRN.TXT")));
    EXPECT_FALSE(fcbIsPrinter(named("PRN", 1)));
}

}  // namespace

namespace {

// The time is only noted when it is set and takes effect at the close, after the last write, which
// would otherwise change it.
TEST(FcbTimes, AFileGetsTheTimeOfChangeItWasGivenWhenItCloses) {
    TempDrives drives;
    Fcb fcb = named("STAMP.BIN");
    ASSERT_TRUE(fcbCreate(fcb));
    const LocalTime when{2020, 9, 13, 12, 26, 41};
    EXPECT_TRUE(fcbSetModifiedOnClose(fcb, when));
    // No time that is not one is taken.
    EXPECT_FALSE(fcbSetModifiedOnClose(fcb, LocalTime{2020, 13, 1, 0, 0, 0}));
    // Hours run from 0 to 23. A refused time also leaves the one accepted before in force, as the
    // values read back below show.
    EXPECT_FALSE(fcbSetModifiedOnClose(fcb, LocalTime{2020, 1, 1, 24, 0, 0}));
    uint8_t record[kRecordSize];
    std::memset(record, 'x', kRecordSize);
    ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
    fcb.fileSize = 100;  // the trim happens at the close, after the time
    ASSERT_TRUE(fcbClose(fcb));

    Fcb back = named("STAMP.BIN");
    ASSERT_TRUE(fcbOpen(back));
    LocalTime read{};
    ASSERT_TRUE(fcbModifiedTime(back, &read));
    EXPECT_EQ(read.year, 2020);
    EXPECT_EQ(read.month, 9);
    EXPECT_EQ(read.day, 13);
    EXPECT_EQ(read.hour, 12);
    EXPECT_EQ(read.minute, 26);
    EXPECT_EQ(read.second, 41);
    // The trim and the time must both survive the close: the record was cut to 100 bytes without
    // moving the time of change.
    EXPECT_EQ(back.fileSize, 100u);
    EXPECT_TRUE(fcbClose(back));
    EXPECT_FALSE(fcbModifiedTime(back, &read)) << "a closed file has no time to read";
}

}  // namespace
