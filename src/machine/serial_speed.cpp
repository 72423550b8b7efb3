// Speeds through termios2: the kernel's own structure, which carries the rate as a
// number beside the Bnnn code, so that BOTHER can ask for any rate.
#include "machine/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "host/retry.h"

namespace {

struct SpeedEntry {
    int tenths;     // the table's rate in tenths of a baud
    unsigned code;  // the Bnnn constant, or BOTHER
    unsigned rate;  // the whole-baud rate asked for with BOTHER
    const char* text;
};

// B134 is the traditional code of 134.5 baud and B1800 exists on Linux; 45.5 and
// 2000 baud have no constant and go through BOTHER.
const SpeedEntry kSpeeds[kSpeedCount] = {
    {455, BOTHER, 46, "45.5"},
    {500, B50, 50, "50"},
    {750, B75, 75, "75"},
    {1100, B110, 110, "110"},
    {1345, B134, 134, "134.5"},
    {1500, B150, 150, "150"},
    {3000, B300, 300, "300"},
    {6000, B600, 600, "600"},
    {12000, B1200, 1200, "1200"},
    {18000, B1800, 1800, "1800"},
    {20000, BOTHER, 2000, "2000"},
    {24000, B2400, 2400, "2400"},
    {48000, B4800, 4800, "4800"},
    {96000, B9600, 9600, "9600"},
    {192000, B19200, 19200, "19200"},
    {384000, B38400, 38400, "38400"},
};

bool inTable(int index) { return index >= 0 && index < kSpeedCount; }

int ioctlRetry(int fd, unsigned long request, void* arg) {
    return retryEintr([&] { return ioctl(fd, request, arg); });
}

}  // namespace

static_assert(sizeof(termios2) <= sizeof(SavedLineSettings::bytes),
              "termios2 must fit the saved copy");

int speedTenths(int index) { return inTable(index) ? kSpeeds[index].tenths : 0; }

const char* speedText(int index) { return inTable(index) ? kSpeeds[index].text : "?"; }

bool speedMatches(int index, int rate) {
    if (!inTable(index) || rate <= 0) return false;
    long wanted = kSpeeds[index].tenths;
    long diff = static_cast<long>(rate) * 10 - wanted;
    if (diff < 0) diff = -diff;
    return diff * 50 <= wanted;
}

SpeedResult setLineSpeed(int fd, int index) {
    SpeedResult result;
    if (!inTable(index)) {
        result.error = EINVAL;
        return result;
    }
    termios2 t;
    if (ioctlRetry(fd, TCGETS2, &t) < 0) {
        result.error = errno;
        return result;
    }
    const SpeedEntry& e = kSpeeds[index];
    // Output speed in CBAUD; an input field of 0 means "the same as output".
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= e.code;
    t.c_ispeed = e.rate;
    t.c_ospeed = e.rate;
    if (ioctlRetry(fd, TCSETS2, &t) < 0) {
        result.error = errno;
        return result;
    }
    result.set = true;
    result.rate = lineSpeed(fd);
    return result;
}

int lineSpeed(int fd) {
    termios2 t;
    if (ioctlRetry(fd, TCGETS2, &t) < 0) return -1;
    return static_cast<int>(t.c_ospeed);
}

bool saveLineSettings(int fd, SavedLineSettings* saved) {
    termios2 t;
    saved->valid = false;
    if (ioctlRetry(fd, TCGETS2, &t) < 0) return false;
    std::memcpy(saved->bytes, &t, sizeof t);
    saved->valid = true;
    return true;
}

bool restoreLineSettings(int fd, const SavedLineSettings& saved) {
    if (!saved.valid) return false;
    termios2 t;
    std::memcpy(&t, saved.bytes, sizeof t);
    return ioctlRetry(fd, TCSETS2, &t) == 0;
}
