// The one channel through which a transfer tells how it goes. The file layer and the
// machines report to the sink in the transfer's record; the program's sink is the
// status screen, which keeps what it has shown of the transfer in the record's
// StatusDisplay.
#pragma once

#include <cstdint>
#include <string_view>

#include "packet/status_screen.h"

class Progress {
  public:
    virtual ~Progress() = default;
    /// A new file: nothing of its counts is shown yet.
    virtual void fileStarted(StatusDisplay& shown) = 0;
    /// The file has moved on to `transferred` bytes; `percentUnit` is a hundredth of
    /// its length, 0 when that is unknown.
    virtual void fileMoved(StatusDisplay& shown, uint32_t transferred, uint32_t percentUnit) = 0;
    /// The name an incoming file is stored under: "D:" first when `drive` (1 = A) is
    /// not 0, then `name` up to its NUL or `room` characters.
    virtual void fileNamed(int drive, const uint8_t* name, int room) = 0;
    /// The heading of a file whose data goes to the console: its name on a line of
    /// its own.
    virtual void fileHeading(const char* name) = 0;
    /// What went wrong with the file.
    virtual void error(std::string_view text) = 0;
    /// A warning about the file, said in parts one after the other.
    virtual void warning(std::string_view first, std::string_view second = {},
                         std::string_view third = {}) = 0;
    /// The machine takes its next step with `packets` packets exchanged so far. Told at
    /// each step of a machine that shows the count: not in remote mode, and not by a
    /// receive whose data goes to the console.
    virtual void packetsCounted(uint16_t packets) = 0;
    /// The retries of the transfer stand at `retries`: as it starts, and after each.
    virtual void retriesCounted(uint16_t retries) = 0;
};

/// The status screen as a transfer's sink of progress.
Progress& statusScreenProgress();
