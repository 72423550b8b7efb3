// The far end of a serial line for tests: a pseudo-terminal pair whose slave the
// driver opens as port 1 (DROVIK_PORT1) while the test holds the master, writing what
// the partner sends and reading what the program sent.
//
//   class MyTest : public SerialLineFixture {};
//   TEST_F(MyTest, X) {
//       ASSERT_TRUE(serialOpen());
//       partner().send("\x01# Y>\r");
//       EXPECT_EQ(partner().receive(6), "...");
//   }
//
// Every read has a time-out, so a broken driver fails a test instead of hanging it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/console_fixture.h"

class PtyLine {
  public:
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    /// The slave device the driver opens.
    const std::string& devicePath() const { return path_; }
    int master() const { return master_; }
    /// Writes bytes as the partner would send them.
    void send(std::string_view bytes);
    /// Reads exactly `n` bytes, or what came within `timeoutMs` when fewer arrive.
    std::string receive(size_t n, int timeoutMs = 2000);
    /// Reads up to and including `last`, or what came within `timeoutMs`.
    std::string receiveThrough(char last, int timeoutMs = 2000);
    /// Everything that arrives within `ms` (to see that nothing more comes).
    std::string receiveFor(int ms);
    /// Closes the master: the driver's side of the line hangs up.
    void hangUp();

  private:
    int master_ = -1;
    std::string path_;
};

/// Console capture and a key pipe (ConsoleFixture), settings at their start-up values,
/// and a fresh pseudo-terminal behind port 1. The driver is released after each test.
class SerialLineFixture : public ConsoleFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    PtyLine& partner() { return *line_; }
    /// Replaces the line with a fresh pseudo-terminal (the old one is closed).
    void newLine();

  private:
    PtyLine* line_ = nullptr;
};

/// True while received bytes wait on the driver's side of the line: in the kernel's
/// buffer of the current port's device or in the ring.
bool inputWaitsOnLine();
/// Waits, a millisecond at a time, until `done` holds or `timeoutMs` passes (on the
/// host's clock, also while the program's clock is fake).
bool eventually(const std::function<bool()>& done, int timeoutMs = 2000);
/// Bytes written as hexadecimal pairs ("01 23 20"), for readable comparisons.
std::string hexBytes(std::string_view bytes);
/// The bytes given as numbers: bytesOf({0xFF, 'a', 0}).
std::string bytesOf(std::initializer_list<int> values);
/// CPU time this process has used, in milliseconds.
double processCpuMs();
