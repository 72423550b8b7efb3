// What an exchange agreed stays in force after the command that made it: STATUS shows
// it, and the next exchange starts from it.
#include <gtest/gtest.h>

#include <functional>

#include "support/pty_harness.h"
#include "transfer/client.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_fixture.h"

namespace {

class KeptParamsTest : public TransferFixture {};

// Runs three commands in turn against a scripted partner that asks for packets of at most 40, then
// reads activeParams once the command has returned.
TEST_F(KeptParamsTest, EachTransferCommandLeavesWhatItAgreed) {
    // The partner lambdas below capture this and init40 by reference, so both must outlive the
    // table.
    partner::PartnerConfig asks40;
    asks40.maxLength = 40;
    partner::InitFields init40;
    init40.maxLength = 40;
    const struct {
        const char* name;
        CommandOutcome (*command)();
        const char* operands;
        std::function<void(partner::PacketLine&)> partner;
    } cases[] = {
        {"send", sendCommand, "a.txt\r",
         [&](partner::PacketLine& l) { partner::partnerReceive(l, asks40, 10000); }},
        {"receive", receiveCommand, "\r",
         [&](partner::PacketLine& l) {
             partner::partnerSend(l, {{"B.TXT", "b"}}, asks40, 10000);
         }},
        {"remote", remoteCommand, "space\r",
         [&](partner::PacketLine& l) {
             // This partner is scripted by hand: it answers the first packet with the limit of 40
             // and the second with an empty acknowledgement, both numbered 0.
             l.setCheckType(1);
             auto i = l.receive(3000);
             ASSERT_TRUE(i.has_value());
             l.send('Y', 0, partner::buildInitData(init40));
             auto g = l.receive(3000);
             ASSERT_TRUE(g.has_value());
             l.send('Y', 0, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is renewed by hand between cases, because a 40 left by one command would let
        // the next pass without agreeing anything; the check for 94 guards this.
        TearDown();
        SetUp();
        drives().writeFile("A.TXT", "a");
        ASSERT_EQ(activeParams.sendPacketSize, 94);
        EXPECT_TRUE(runCommand(c.command, c.operands, [&] { c.partner(line); }));
        EXPECT_EQ(outcome, CommandOutcome::kSucceeded);
        EXPECT_EQ(activeParams.sendPacketSize, 40);
    }
}

}  // namespace
