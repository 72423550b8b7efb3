// The program against the independent partner over a line that delays, drops and
// damages characters: a file either arrives byte for byte and is reported
// "Completed", or the transfer is reported "Failed" and what was stored is a part of
// the file as far as it came; never a damaged file reported complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_e2e.h"

namespace {

using e2e::Side;

// The seed drives the relay's faults and the random file contents alike. checkType is text because
// it is pasted into the program's command; the partner takes its first character.
struct NoiseCase {
    const char* name;
    double drop;
    double damage;
    unsigned seed;
    const char* checkType;
    bool mayFail;  // so noisy that giving up is expected now and then
};
// Found by googletest through the parameter's type; without it a failure would show the struct as
// raw bytes.
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class TransferNoise : public ::testing::TestWithParam<NoiseCase> {
  protected:
    // The relay is in place before run starts the program, so the noise covers the whole transfer.
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    void SetUp() override {
        partnerSide_ = open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(partnerSide_, 0);
        const NoiseCase& c = GetParam();
        partner::Faults f;
        f.drop = c.drop;
        f.damage = c.damage;
        f.maxDelayMs = 2;
        f.seed = c.seed;
        relay = std::make_unique<partner::LineRelay>(a.line.master(), partnerSide_, f);
        config.checkType = c.checkType[0];
        config.retryMs = 1500;
        config.maxTries = 30;
    }
    // Runs even after a failed assertion in SetUp, hence the checks for a null relay and a
    // descriptor of -1. The relay stops before its descriptor is closed; otherwise it could go on
    // using a number that is closed or already given to another file.
    void TearDown() override {
        a.program.kill();
        if (relay) relay->stop();
        if (partnerSide_ >= 0) close(partnerSide_);
    }

    // Runs the program with `commands` and the partner's `script` side by side; its
    // exit status is kept in `exitStatus`.
    void run(const std::string& commands, const char* waitText,
             const std::function<void()>& script) {
        // A failed ASSERT here returns from run alone: the test body goes on, with exitStatus
        // still -1.
        ASSERT_TRUE(a.start(std::string(e2e::kFastLine) + ", set block-check-type " +
                            GetParam().checkType + ", " + commands))
            << a.program.error();
        // A receiving program must be ready before the partner's first packet, so the partner
        // thread starts after this text. The send test passes null and starts the partner at once.
        if (waitText) {
            ASSERT_TRUE(a.program.waitFor(waitText, 5000)) << visible(a.program.output());
        }
        // The script has its own thread because this one is busy in waitAll. The partner's limit
        // of 110000 ms ends before the 120000 ms here, so a stuck partner gives up first. The join
        // comes before the caller reads the result that the script fills in.
        std::thread partnerThread(script);
        EXPECT_TRUE(e2e::waitAll({&a.program}, 120000));
        partnerThread.join();
        exitStatus = a.program.waitExit(1000);
    }

    // Called again for the comparison after a send, so equal seeds must give equal bytes.
    // NOISE2.TXT is 3000 + 7 = 3007 bytes, with a long run of one character and line ends that
    // must arrive unchanged.
    std::vector<partner::FileToSend> files() const {
        const unsigned seed = GetParam().seed;
        return {{"NOISE1.BIN", e2e::randomBytes(20000, seed)},
                {"NOISE2.TXT", std::string(3000, 'n') + "\r\nend\r\n"},
                {"NOISE3.BIN", e2e::randomBytes(9000, seed + 1)}};
    }

    // Members are destroyed in reverse order, so the relay goes before the lines it joins.
    Side a;
    partner::PacketLine line;
    partner::PartnerConfig config;
    std::unique_ptr<partner::LineRelay> relay;
    int exitStatus = -1;

  private:
    int partnerSide_ = -1;
};

TEST_P(TransferNoise, ReceivedFilesAreWholeOrTheTransferFailed) {
    const auto sent = files();
    partner::PartnerResult result;
    run("receive", "Receiving: In progress",
        [&] { result = partner::partnerSend(line, sent, config, 110000); });
    const std::string& out = a.program.output();
    const bool completed = out.find(e2e::stateWord("Completed")) != std::string::npos;
    const bool failed = out.find(e2e::stateWord("Failed")) != std::string::npos;
    // Fails when both words are in the output as well as when neither is; the message shows the
    // last 400 characters.
    ASSERT_TRUE(completed != failed)
        << visible(out.substr(out.size() > 400 ? out.size() - 400 : 0));
    EXPECT_EQ(exitStatus, completed ? 0 : 1) << "the exit status says how the transfer ended";
    if (!GetParam().mayFail) {
        EXPECT_TRUE(completed) << "partner: " << result.error << "\n" << visible(out);
    }
    for (const auto& f : sent) {
        if (completed) {
            const std::string got = a.read(f.name);
            // Serves the failure message: the index of the first differing byte, or the shorter
            // length when one text is the start of the other.
            size_t at = 0;
            while (at < got.size() && at < f.data.size() && got[at] == f.data[at]) ++at;
            EXPECT_TRUE(a.exists(f.name) && got == f.data)
                << f.name << ": " << got.size() << " bytes of " << f.data.size()
                << ", first difference at " << at;
        } else if (a.exists(f.name)) {
            // An abort keeps the whole records written so far, nothing else.
            const std::string part = a.read(f.name);
            // An empty part passes, since a transfer may fail before the first record is stored.
            EXPECT_LE(part.size(), f.data.size());
            EXPECT_TRUE(f.data.compare(0, part.size(), part) == 0)
                << f.name << " holds damaged data";
        }
    }
    // Without a fault on the line the checks above would prove nothing about recovery.
    EXPECT_GT(relay->dropped() + relay->damaged(), 0) << "the line was not noisy";
}

TEST_P(TransferNoise, SentFilesAreWholeOrTheTransferFailed) {
    // The files must be on the drive before run, because the program looks up noise*.* once it
    // gets the command.
    for (const auto& f : files()) a.drive.write(f.name, f.data);
    partner::PartnerResult result;
    run("send noise*.*", nullptr, [&] { result = partner::partnerReceive(line, config, 110000); });
    const std::string& out = a.program.output();
    const bool completed = out.find(e2e::stateWord("Completed")) != std::string::npos;
    const bool failed = out.find(e2e::stateWord("Failed")) != std::string::npos;
    ASSERT_TRUE(completed != failed)
        << visible(out.substr(out.size() > 400 ? out.size() - 400 : 0));
    EXPECT_EQ(exitStatus, completed ? 0 : 1) << "the exit status says how the transfer ended";
    if (!GetParam().mayFail) {
        EXPECT_TRUE(completed) << "partner: " << result.error << "\n" << visible(out);
    }
    if (completed) {
        // The partner may still have lost the last acknowledgment; its files are whole.
        ASSERT_EQ(result.files.size(), files().size()) << result.error;
        // The size check above keeps result.files[i] in range. Files are compared by position, so
        // the group must also arrive in the order NOISE1, NOISE2, NOISE3.
        for (size_t i = 0; i < files().size(); ++i) {
            EXPECT_EQ(result.files[i].name, files()[i].name);
            EXPECT_TRUE(result.files[i].data == files()[i].data) << files()[i].name;
        }
    }
}

// Five cases through two tests make ten transfers. A zero rate leaves one kind of fault on its
// own. VeryNoisyType3 has rates of 0.004 against 0.0003 in BothType3, about 13 times as high, and
// is the one case allowed to fail.
INSTANTIATE_TEST_SUITE_P(Noise, TransferNoise,
                         ::testing::Values(NoiseCase{"DropsType3", 0.0005, 0, 11, "3", false},
                                           NoiseCase{"DamageType3", 0, 0.0005, 12, "3", false},
                                           NoiseCase{"BothType2", 0.0003, 0.0003, 13, "2", false},
                                           NoiseCase{"BothType3", 0.0003, 0.0003, 14, "3", false},
                                           NoiseCase{"VeryNoisyType3", 0.004, 0.004, 15, "3",
                                                     true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
