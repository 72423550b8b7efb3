#include "line/modem_lines.h"

#include <sys/ioctl.h>

#include <mutex>

#include "host/clock.h"
#include "line/net_line.h"
#include "line/serial_driver.h"
#include "line/serial_port.h"

namespace {

// One step of a change on a terminal device; false when the device has no such line.
bool setDeviceLine(int fd, ModemLine line, bool on) {
    int bits = line == ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// One step on an rfc2217 line: the server's SET-CONTROL command. Driver's lock held.
void askServerLine(SerialDevice& device, ModemLine line, bool on) {
    using namespace telnet;
    if (line == ModemLine::kDtr) {
        netAskControl(device, on ? kControlDtrOn : kControlDtrOff);
    } else {
        netAskControl(device, on ? kControlRtsOn : kControlRtsOff);
    }
}

// Whether the current port's line can take the change at all.
bool hasModemLines(SerialDevice& device) {
    if (device.kind == LineKind::kTty) {
        int bits = 0;
        return ioctl(device.fd, TIOCMGET, &bits) == 0;
    }
    std::lock_guard<std::mutex> g(drv.lock);
    return device.kind == LineKind::kRfc2217 && device.telnet.comPortAgreed();
}

bool setLine(SerialDevice& device, ModemLine line, bool on) {
    if (device.kind == LineKind::kTty) return setDeviceLine(device.fd, line, on);
    std::lock_guard<std::mutex> g(drv.lock);
    askServerLine(device, line, on);
    return true;
}

}  // namespace

ModemResult serialModemLine(ModemLine line, ModemChange change) {
    SerialDevice& device = drv.lines[drv.current].device;
    if (device.fd < 0) return ModemResult::kNotAvailable;
    if (serialLineGone()) return ModemResult::kLineGone;
    if (!hasModemLines(device)) return ModemResult::kNotAvailable;
    bool done = true;
    if (change == ModemChange::kPulse) {
        done = setLine(device, line, false);
        if (done) sleepMilliseconds(kModemPulseMs);
        done = setLine(device, line, true) && done;
    } else {
        done = setLine(device, line, change == ModemChange::kRaise);
    }
    return done ? ModemResult::kDone : ModemResult::kNotAvailable;
}
