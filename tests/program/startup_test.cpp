// Start-up pieces that can be checked in the test process: the command tail and the
// first data budget. The whole start-up runs in tests/e2e.
#include "program/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "packet/encoding.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "support/console_fixture.h"
#include "support/pty_harness.h"
#include "transfer/transfer_common.h"

namespace {

class StartupTest : public ConsoleFixture {
  protected:
    static std::string delivered() {
        std::string got;
        while (takeDepth() > 0) got.push_back(static_cast<char>(readTakeChar()));
        return got;
    }
};

TEST_F(StartupTest, ArgumentsAreJoinedByBlanks) {
    std::vector<std::string> args = {"drovik", "set", "speed 9600,", "connect"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(commandTail(static_cast<int>(argv.size()), argv.data()), "set speed 9600, connect");
    EXPECT_EQ(commandTail(1, argv.data()), "");
}

TEST_F(StartupTest, TailRunsItsCommandsThenExit) {
    const std::string exitLine = "\rexit\r\r";  // the appended CR "exit" CR, then the source's end
    struct Case {
        std::string tail;
        std::string delivered;  // empty: nothing pushed
        std::string printed;
    } cases[] = {
        {" set speed 9600, connect", "set speed 9600\r connect" + exitLine, ""},
        {"set speed 9600,connect", "set speed 9600\rconnect" + exitLine, ""},
        {"\t version", "version" + exitLine, ""},
        {"", "", ""},
        {"    ", "", ""},
        {std::string(122, 'v'), std::string(122, 'v') + exitLine, ""},
        // Too long for the source buffer: none of it runs, only the EXIT.
        {std::string(123, 'v'), exitLine, kLineTooLong},
        {"  " + std::string(122, 'v'), std::string(122, 'v') + exitLine, ""},
    };
    for (const Case& c : cases) {
        pushCommandTail(c.tail);
        EXPECT_EQ(takeDepth(), c.delivered.empty() ? 0 : 1) << visible(c.tail);
        EXPECT_EQ(visible(delivered()), visible(c.delivered)) << visible(c.tail);
        EXPECT_EQ(takeOutput(), c.printed) << visible(c.tail);
    }
}

// With -i the prompt follows the tail: no EXIT is appended, the source's end ends the
// last command; a tail too long runs nothing and leaves the prompt.
TEST_F(StartupTest, InteractiveTailEndsWithoutExit) {
    struct Case {
        std::string tail;
        std::string delivered;  // empty: nothing pushed
        std::string printed;
    } cases[] = {
        {" set speed 9600, connect", "set speed 9600\r connect\r", ""},
        {"version", "version\r", ""},
        {"   ", "", ""},
        {std::string(122, 'v'), std::string(122, 'v') + "\r", ""},
        {std::string(123, 'v'), "", kLineTooLong},
    };
    for (const Case& c : cases) {
        pushCommandTail(c.tail, false);
        EXPECT_EQ(takeDepth(), c.delivered.empty() ? 0 : 1) << visible(c.tail);
        EXPECT_EQ(visible(delivered()), visible(c.delivered)) << visible(c.tail);
        EXPECT_EQ(takeOutput(), c.printed) << visible(c.tail);
    }
}

TEST_F(StartupTest, DataBudgetFollowsThePacketSettings) {
    struct Case {
        uint8_t packetSize, blockCheck, eightBitQuote, repeat, budget;
    } cases[] = {
        {94, 1, 'Y', '~', 88},  // the start-up values
        {94, 3, 'Y', '~', 86}, {94, 1, 'N', 0, 90}, {94, 1, '&', '~', 87}, {94, 2, '&', 0, 88},
        {40, 1, 'Y', '~', 34}, {5, 3, '&', '~', 1},  // never wraps round below 1
    };
    for (const Case& c : cases) {
        activeParams.sendPacketSize = c.packetSize;
        activeParams.blockCheck = c.blockCheck;
        activeParams.eightBitQuote = c.eightBitQuote;
        Transfer t;
        t.record.repeatPrefix = c.repeat;
        transferState.maxDataLength = 0;
        computeMaxDataLength(t);
        EXPECT_EQ(transferState.maxDataLength, c.budget)
            << int(c.packetSize) << " " << int(c.blockCheck);
    }
}

}  // namespace
