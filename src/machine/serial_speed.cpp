// Speeds through termios2: the kernel's own structure, which carries the rate as a
// number beside the Bnnn code, so that BOTHER can ask for any rate.
#include "machine/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace {

// The kernel's constant for a rate of the table; BOTHER for the rates that have none
// (45.5 and 2000 baud), which then go by their number. B134 is the traditional code
// of 134.5 baud.
unsigned speedCode(int tenths) {
    switch (tenths) {
        case 500:
            return B50;
        case 750:
            return B75;
        case 1100:
            return B110;
        case 1345:
            return B134;
        case 1500:
            return B150;
        case 3000:
            return B300;
        case 6000:
            return B600;
        case 12000:
            return B1200;
        case 18000:
            return B1800;
        case 24000:
            return B2400;
        case 48000:
            return B4800;
        case 96000:
            return B9600;
        case 192000:
            return B19200;
        case 384000:
            return B38400;
        case 576000:
            return B57600;
        case 1152000:
            return B115200;
        case 2304000:
            return B230400;
        case 4608000:
            return B460800;
        case 9216000:
            return B921600;
        default:
            return BOTHER;
    }
}

bool inTable(int index) { return index >= 0 && index < kSpeedCount; }

int ioctlRetry(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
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
