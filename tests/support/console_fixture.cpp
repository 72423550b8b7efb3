/*
 * Puts the program's state back to its start-up values, then swaps the keyboard for a pipe and the
 * console for a string, and undoes this after the test.
 */
#include "support/console_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "console/console.h"
#include "console/keyboard.h"
#include "support/program_state.h"

void ConsoleFixture::SetUp() {
    resetProgramState();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    keyRead_ = fds[0];
    keyWrite_ = fds[1];
    keyboardUseFd(keyRead_);
    captured_.clear();
    consoleCaptureForTest(&captured_);
}

void ConsoleFixture::TearDown() {
    consoleCaptureForTest(nullptr);
    keyboardUseFd(0);
    closeKeyboard();
    if (keyRead_ >= 0) close(keyRead_);
    keyRead_ = -1;
    resetProgramState();
}

void ConsoleFixture::typeKeys(std::string_view keys) {
    ASSERT_GE(keyWrite_, 0) << "keyboard already closed";
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(keyWrite_, keys.data() + done, keys.size() - done);
        ASSERT_GT(n, 0) << "cannot feed keys";
        done += static_cast<size_t>(n);
    }
}

void ConsoleFixture::feedKeys(std::string_view keys) {
    typeKeys(keys);
    closeKeyboard();
}

// Once the write end is closed, a reader finds end of file after the last key. The -1 lets
// feedKeys, a test and TearDown each call this.
void ConsoleFixture::closeKeyboard() {
    if (keyWrite_ >= 0) close(keyWrite_);
    keyWrite_ = -1;
}

std::string ConsoleFixture::takeOutput() {
    std::string s;
    s.swap(captured_);
    return s;
}
