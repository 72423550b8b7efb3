// A test fixture for code that talks to the user: console output is captured into a
// string and keys are fed to the keyboard through a pipe. The program's state is put
// back to its start-up values (resetProgramState) before and after each test.
//
//   class MyTest : public ConsoleFixture {};
//   TEST_F(MyTest, X) {
//       feedKeys("set timer on\r");      // typed, then the keyboard is closed
//       ...run the code...
//       EXPECT_EQ(output(), "...");      // every console byte since SetUp
//   }
//
// feedKeys closes the keyboard after the keys, so code that wants more keys than the
// test gave gets KeyboardClosedError from the parser (ParseEnd::kKeysRanOut) instead of
// waiting for ever. typeKeys leaves it open, for tests that add keys as they go;
// call closeKeyboard() before the code under test may read past them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cmdline/parser.h"

/// How a parse run by ConsoleFixture::runParse ended.
enum class ParseEnd { kSucceeded, kFailed, kKeysRanOut };

class ConsoleFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Puts keys on the keyboard and closes it.
    void feedKeys(std::string_view keys);
    /// Puts keys on the keyboard; it stays open.
    void typeKeys(std::string_view keys);
    /// No more keys will come: reads past the typed keys find the keyboard closed.
    void closeKeyboard();

    /// Feeds `keys` (closing the keyboard after them), then runs `body` (returning
    /// bool) under promptedParse(prompt, body), as the command loop does. A parse that
    /// wants more keys than were given ends as kKeysRanOut.
    template <class Body>
    ParseEnd runParse(const char* prompt, std::string_view keys, Body body) {
        feedKeys(keys);
        try {
            return promptedParse(prompt, body) ? ParseEnd::kSucceeded : ParseEnd::kFailed;
        } catch (const KeyboardClosedError&) {
            return ParseEnd::kKeysRanOut;
        }
    }

    /// Everything written to the console since SetUp (or the last takeOutput).
    const std::string& output() const { return captured_; }
    /// Returns the captured output and starts afresh.
    std::string takeOutput();

  private:
    std::string captured_;
    int keyRead_ = -1;
    int keyWrite_ = -1;
};
