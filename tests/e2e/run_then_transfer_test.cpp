// File transfers right after RUN, on both sides, with the line already in use before
// the program ran: the line stays open while another program runs and works as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/transfer_e2e.h"

namespace {

TEST(RunThenTransfer, FilesGoAcrossAfterProgramsHaveRun) {
    e2e::Side a, b;
    const std::string one = e2e::randomBytes(3000, 7), two = e2e::randomBytes(500, 8);
    b.drive.write("ONE.BIN", one);
    b.drive.write("TWO.BIN", two);
    partner::LineRelay relay(a.line.master(), b.line.master(), partner::Faults{});
    const std::string common = std::string(e2e::kFastLine) + ", ";
    ASSERT_TRUE(a.start(common + "run /bin/true, receive, run /bin/true, receive"))
        << a.program.error();
    ASSERT_TRUE(a.program.waitFor("Receiving: In progress", 5000)) << visible(a.program.output());
    ASSERT_TRUE(b.start(common + "run /bin/true, send one.bin, run /bin/true, send two.bin"))
        << b.program.error();
    EXPECT_TRUE(e2e::waitAll({&a.program, &b.program}, 60000));
    EXPECT_EQ(b.program.waitExit(1000), 0);
    EXPECT_EQ(a.program.waitExit(1000), 0);
    relay.stop();
    EXPECT_TRUE(a.read("ONE.BIN") == one) << a.read("ONE.BIN").size() << " bytes";
    EXPECT_TRUE(a.read("TWO.BIN") == two) << a.read("TWO.BIN").size() << " bytes";
    EXPECT_EQ(e2e::count(b.program.output(), e2e::stateWord("Completed")), 2)
        << visible(b.program.output().substr(
               b.program.output().size() > 600 ? b.program.output().size() - 600 : 0));
}

}  // namespace
