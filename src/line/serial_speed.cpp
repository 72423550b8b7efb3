// Speeds through termios2: the kernel's own structure, which carries the rate as a
// number beside the Bnnn code, so that BOTHER can ask for any rate.
#include "line/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "host/retry.h"

namespace {

// The kernel's constants of the rates that have one. B134 is the traditional code of
// 134.5 baud; 45.5 and 2000 baud have none and go through BOTHER by their number.
struct SpeedCode {
    int tenths;
    unsigned code;
};
constexpr SpeedCode kSpeedCodes[] = {
    {500, B50},         {750, B75},         {1100, B110},       {1345, B134},
    {1500, B150},       {3000, B300},       {6000, B600},       {12000, B1200},
    {18000, B1800},     {24000, B2400},     {48000, B4800},     {96000, B9600},
    {192000, B19200},   {384000, B38400},   {576000, B57600},   {1152000, B115200},
    {2304000, B230400}, {4608000, B460800}, {9216000, B921600},
};

unsigned speedCode(int tenths) {
    for (const SpeedCode& c : kSpeedCodes)
        if (c.tenths == tenths) return c.code;
    return BOTHER;
}

bool inTable(int index) { return index >= 0 && index < kSpeedCount; }

int ioctlRetry(int fd, unsigned long request, void* arg) {
    return retryEintr([&] { return ioctl(fd, request, arg); });
}

}  // namespace

static_assert(sizeof(termios2) <= sizeof(SavedLineSettings::bytes),
              "termios2 must fit the saved copy");

int speedTenths(int index) { return inTable(index) ? kLineSpeeds[index].tenths : 0; }

const char* speedText(int index) { return inTable(index) ? kLineSpeeds[index].text : "?"; }

const char* speedField(int index) { return inTable(index) ? kLineSpeeds[index].field : "Unk "; }

bool speedMatches(int index, int rate) {
    if (!inTable(index) || rate <= 0) return false;
    long wanted = kLineSpeeds[index].tenths;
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
    const int tenths = kLineSpeeds[index].tenths;
    // Output speed in CBAUD; an input field of 0 means "the same as output". The
    // number, whole baud rounded, is what BOTHER asks for.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= speedCode(tenths);
    t.c_ispeed = static_cast<unsigned>((tenths + 5) / 10);
    t.c_ospeed = t.c_ispeed;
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
