// Runs a transfer command of the program in this process against a scripted partner:
// the program opens the slave of a pseudo-terminal pair as its port 1, the partner's
// script runs in a thread on the master side. Console output is captured and keys go
// to the keyboard through a pipe (ConsoleFixture); the drives are fresh directories.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmdline/parser.h"
#include "console/screen_model.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/encoding.h"
#include "packet/progress.h"
#include "settings/settings.h"
#include "support/console_fixture.h"
#include "support/packet_partner.h"
#include "support/temp_drives.h"

/// A sink of progress that notes the counts a machine tells it, in order ("packets 2",
/// "retries 1"), and nothing else.
struct CountRecorder : Progress {
    std::vector<std::string> told;
    void fileStarted(StatusDisplay&) override {}
    void fileMoved(StatusDisplay&, uint32_t, uint32_t) override {}
    void fileNamed(int, const uint8_t*, int) override {}
    void fileHeading(const char*) override {}
    void error(std::string_view) override {}
    void warning(std::string_view, std::string_view, std::string_view) override {}
    void packetsCounted(uint16_t n) override { told.push_back("packets " + std::to_string(n)); }
    void retriesCounted(uint16_t n) override { told.push_back("retries " + std::to_string(n)); }
};

class TransferFixture : public ConsoleFixture {
  protected:
    static constexpr int kRetriesRow = 9;
    static constexpr size_t kRetriesColumn = 22;

    void SetUp() override {
        ConsoleFixture::SetUp();
        drives_ = std::make_unique<TempDrives>(2);
        setenv("DROVIK_PORT1", line.devicePath().c_str(), 1);
        serialReleaseAll();
        // Waits are timed, one second, so that a script that falls silent makes the
        // program give up instead of waiting for ever.
        sessionFlags.timerOn = 1;
        activeParams.sendTimeout = 1;
        defaultParams.sendTimeout = 1;
        sessionFlags.bellAfterTransfer = 0;
    }

    void TearDown() override {
        if (script_.joinable()) script_.join();
        serialReleaseAll();
        drives_.reset();
        ConsoleFixture::TearDown();
    }

    /// Runs `handler` on a command line whose operands are `operands` (ending with CR;
    /// keys typed after it are left for the command), as the command loop would: a
    /// command keyword is parsed first. The partner's `script` runs in its thread
    /// meanwhile; returns when both have ended, true unless the command failed (the
    /// outcome the loop follows with "?Not confirmed"); the outcome is kept in `outcome`. Keys the
    /// script types come after the command line.
    bool runCommand(const std::function<CommandOutcome()>& handler, std::string_view operands,
                    std::function<void()> script = {}) {
        typeKeys(operands.empty() || operands[0] == '\r' ? "x" : "x ");
        typeKeys(operands);
        // The line collects before the partner starts, so that nothing the partner
        // sends first is lost to the program's opening of the line.
        EXPECT_TRUE(serialOpen());
        if (script) script_ = std::thread(std::move(script));
        static constexpr KeywordEntry kCommand[] = {{"X", 0}};
        const bool result = promptedParse("", [&] {
            uint16_t value = 0;
            if (!parseKeyword(makeKeywordTable(kCommand), nullptr, false, value)) return false;
            outcome = handler();
            return outcome != CommandOutcome::kFailed;
        });
        if (script_.joinable()) script_.join();
        return result;
    }

    /// What became of the command runCommand ran last.
    CommandOutcome outcome = CommandOutcome::kFailed;

    /// The number of retries the status screen shows now, as the user reads it from
    /// its field; 0 while the field holds no number.
    int retriesShown() const {
        ScreenModel shown;
        shown.feed(output());
        const std::string row = shown.screen().rowText(kRetriesRow);
        const size_t digits = row.find_first_of("0123456789", kRetriesColumn);
        return digits == std::string::npos ? 0 : std::atoi(row.c_str() + digits);
    }

    /// The next packet of the program, which must be of type `type`.
    partner::Packet expectPacket(char type, int timeoutMs = 3000) {
        auto p = line.receive(timeoutMs);
        EXPECT_TRUE(p.has_value()) << "no packet, expected " << type;
        if (!p) return {};
        EXPECT_EQ(p->type, type) << "data " << p->data;
        return *p;
    }

    TempDrives& drives() { return *drives_; }

    partner::PacketLine line;

  private:
    std::unique_ptr<TempDrives> drives_;
    std::thread script_;
};
