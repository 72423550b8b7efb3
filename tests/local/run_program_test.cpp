// Another program running while the serial line is collecting, and the line of the
// MS-DOS 1 listing.
#include "local/run_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/fcb.h"
#include "line/serial_port.h"
#include "local/local_commands.h"
#include "machine/line_open.h"
#include "support/serial_line.h"

namespace {

class RunWhileCollecting : public SerialLineFixture {};

TEST_F(RunWhileCollecting, TheLineGoesOnCollectingAndHoldsThePartnerWhileAProgramRuns) {
    ASSERT_TRUE(serialOpen());
    // The partner sends more than the ring's XOFF threshold while the program runs;
    // nobody on the program's thread reads the line meanwhile.
    const std::string burst(kXoffThreshold + 100, 'a');
    std::atomic<bool> sent{false};
    std::thread partnerThread([&] {
        sleepMilliseconds(200);
        partner().send(burst);
        sent = true;
    });
    const char line[] = "/bin/sleep 1";
    EXPECT_TRUE(runCommandLine(line, static_cast<int>(std::strlen(line))));
    partnerThread.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(serialWaiting(), static_cast<int>(burst.size()));
    EXPECT_EQ(partner().receiveFor(300), "\x13") << "XOFF while the other program ran";
    // And the line works as before afterwards.
    EXPECT_EQ(serialReadChar(), 'a');
    ASSERT_TRUE(serialSendChar('z', 13));
    EXPECT_EQ(partner().receive(1), "z");
    EXPECT_EQ(output(), "\r\n");  // the line break before the program, nothing else
}

TEST(Dos1Listing, LineOfOneFile) {
    auto dosDate = [](int year, int month, int day) {
        return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    };
    auto dosTime = [](int hour, int minute) {
        return static_cast<uint16_t>((hour << 11) | (minute << 5));
    };
    const struct {
        const char* name;
        uint32_t size;
        uint16_t date;
        uint16_t time;
        const char* line;
    } cases[] = {
        {"REPORT.TXT", 1234, dosDate(1984, 3, 5), dosTime(14, 7),
         "\r\nREPORT   TXT\t 1234\t  3-05-84\t 2:07p"},
        {"A", 0, dosDate(1999, 12, 31), dosTime(0, 30), "\r\nA           \t 0\t 12-31-99\t12:30a"},
        {"B.C", 4294967295u, dosDate(2005, 1, 9), dosTime(12, 5),
         "\r\nB        C  \t 4294967295\t  1-09-05\t12:05p"},
        {"X.Y", 7, dosDate(2024, 10, 1), dosTime(23, 59),
         "\r\nX        Y  \t 7\t 10-01-24\t11:59p"},
        {"X.Y", 7, dosDate(1980, 1, 1), dosTime(11, 0), "\r\nX        Y  \t 7\t  1-01-80\t11:00a"},
    };
    for (const auto& c : cases) {
        Fcb fcb;
        fcbParseName(c.name, fcb);
        fcb.fileSize = c.size;
        fcb.date = c.date;
        fcb.time = c.time;
        EXPECT_EQ(dos1ListingLine(fcb), c.line) << c.name;
    }
}

}  // namespace
