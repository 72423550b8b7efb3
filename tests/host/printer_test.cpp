#include "host/printer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fcb.h"
#include "support/temp_drives.h"

namespace {

// Sets DROVIK_PRINTER for one test and ends the destination afterwards.
class PrinterTest : public ::testing::Test {
  protected:
    void use(const std::string& destination) {
        if (destination.empty())
            unsetenv("DROVIK_PRINTER");
        else
            setenv("DROVIK_PRINTER", destination.c_str(), 1);
    }
    void TearDown() override {
        printerClose();
        unsetenv("DROVIK_PRINTER");
    }
    TempDrives drives;
};

Fcb printerFcb() {
    Fcb fcb;
    fcbParseName("PRN", fcb);
    return fcb;
}

// Sends `data` to the printer as a receiver does: whole records, the size trimmed to
// the data, the close; then a form feed after the file.
void printThroughFcb(const std::string& data) {
    Fcb fcb = printerFcb();
    ASSERT_TRUE(fcbCreate(fcb));
    EXPECT_TRUE(fcb.isDevice);
    uint8_t record[kRecordSize];
    for (size_t at = 0; at < data.size(); at += kRecordSize) {
        std::memset(record, 0, kRecordSize);
        std::memcpy(record, data.data() + at, std::min<size_t>(kRecordSize, data.size() - at));
        ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
    }
    fcb.fileSize = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(fcbClose(fcb));
    ASSERT_TRUE(printerOut('\f'));
}

TEST_F(PrinterTest, DestinationGetsExactlyTheDataOfEachFile) {
    struct Case {
        const char* name;
        bool command;
    } cases[] = {{"file", false}, {"command", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = drives.path(std::string("out-") + c.name);
        use(c.command ? "|cat >> '" + out + "'" : out);
        std::string first(300, 'a');
        first += '\x1a';
        printThroughFcb(first);
        printThroughFcb("");
        printThroughFcb(std::string(128, 'b'));
        ASSERT_TRUE(printerClose());
        EXPECT_EQ(drives.readFile(std::string("out-") + c.name),
                  first + "\f" + "\f" + std::string(128, 'b') + "\f");
    }
}

TEST_F(PrinterTest, AFileDestinationIsAppendedTo) {
    drives.writeFile("LOG.PRN", "before\n");
    use(drives.path("LOG.PRN"));
    printThroughFcb("after\n");
    EXPECT_TRUE(printerClose());
    EXPECT_EQ(drives.readFile("LOG.PRN"), "before\nafter\n\f");
}

TEST_F(PrinterTest, UnsetGoesToTheDefaultFileInTheCurrentDirectory) {
    use("");
    EXPECT_EQ(printerDestination(), kDefaultPrinterFile);
    printThroughFcb("text");
    EXPECT_TRUE(printerClose());
    EXPECT_EQ(drives.readFile(kDefaultPrinterFile), "text\f");
}

TEST_F(PrinterTest, FailuresAreReportedNotFatal) {
    uint8_t record[kRecordSize] = {'x'};

    // A full device: the held first record goes out with the second write, or with
    // the close when there is no second one.
    use("/dev/full");
    Fcb full = printerFcb();
    ASSERT_TRUE(fcbCreate(full));
    EXPECT_EQ(fcbWriteSequential(full, record), kWriteOk);
    EXPECT_EQ(fcbWriteSequential(full, record), kWriteDiskFull);
    fcbClose(full);
    Fcb last = printerFcb();
    ASSERT_TRUE(fcbCreate(last));
    EXPECT_EQ(fcbWriteSequential(last, record), kWriteOk);
    last.fileSize = 10;
    EXPECT_FALSE(fcbClose(last));
    EXPECT_FALSE(printerOut('\f'));
    printerClose();

    // A command that goes away: the writes fail, the program lives on.
    use("|true");
    Fcb gone = printerFcb();
    ASSERT_TRUE(fcbCreate(gone));
    FcbWriteResult r = kWriteOk;
    for (int i = 0; i < 4000 && r == kWriteOk; ++i) r = fcbWriteSequential(gone, record);
    EXPECT_EQ(r, kWriteError);
    fcbClose(gone);
    printerClose();

    // A command that fails is reported when the destination ends.
    use("|cat >/dev/null; exit 3");
    EXPECT_EQ(printerOpen(), 0);
    EXPECT_TRUE(printerOut('x'));
    EXPECT_FALSE(printerClose());

    // A path that cannot be opened refuses the create.
    use(drives.path("no/such/dir/out"));
    Fcb nowhere = printerFcb();
    EXPECT_FALSE(fcbCreate(nowhere));
    EXPECT_EQ(printerOpen(), ENOENT);
}

}  // namespace
