#include "line/serial_lend.h"

#include <fcntl.h>

#include <mutex>

#include "line/serial_driver.h"
#include "line/serial_port.h"
#include "line/serial_speed.h"

namespace {

/// The line lent, and what is put back when it returns.
struct Lent {
    int index = -1;  ///< -1: no line is lent
    bool wasCollecting = false;
    int fileFlags = 0;
    SavedLineSettings settings;
};

Lent lent;

bool collecting(int index) {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.collecting == index && !drv.lines[index].gone;
}

// Collection of line `index` runs again, with what the ring holds and what arrives
// from now on (serialOpen would discard both).
void collectAgain(int index) {
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.collecting = index;
    }
    readerCollectionChanged();
}

}  // namespace

LendResult serialLendLine(int* fd, char* why, size_t whySize, LineNotes& notes) {
    const int index = drv.current;
    const bool wasCollecting = collecting(index);
    if (!wasCollecting && !serialOpenQuietly(why, whySize, notes)) return LendResult::kNotOpened;
    SerialDevice& device = drv.lines[index].device;
    if (device.kind == LineKind::kRfc2217) {
        if (!wasCollecting) serialClose();
        return LendResult::kTelnet;
    }
    // The reader thread reads the device only under the lock and only while it is
    // collected, so from here on the program has it alone.
    serialClose();
    lent.index = index;
    lent.wasCollecting = wasCollecting;
    lent.fileFlags = fcntl(device.fd, F_GETFL);
    if (lent.fileFlags >= 0) fcntl(device.fd, F_SETFL, lent.fileFlags & ~O_NONBLOCK);
    lent.settings = SavedLineSettings{};
    if (device.kind == LineKind::kTty) saveLineSettings(device.fd, &lent.settings);
    *fd = device.fd;
    return LendResult::kLent;
}

void serialTakeLineBack() {
    if (lent.index < 0) return;
    const SerialDevice& device = drv.lines[lent.index].device;
    // A program may change the terminal settings of its standard input (raw mode, its
    // own flow control); the line gets its own back, speed included.
    if (lent.settings.valid) restoreLineSettings(device.fd, lent.settings);
    if (lent.fileFlags >= 0) fcntl(device.fd, F_SETFL, lent.fileFlags);
    if (lent.wasCollecting) collectAgain(lent.index);
    lent.index = -1;
}
