#include "machine/device_return.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/clock.h"
#include "line/serial_driver.h"

namespace {

const SerialDevice& currentDevice() { return drv.lines[drv.current].device; }

// The directory that holds the current port's device.
std::string deviceDirectory() {
    const std::string path = currentDevice().path;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What an inotify descriptor holds is read and dropped: any change means "look
// again". True when the watch itself has ended (its directory went or moved).
bool drainEvents(int fd) {
    alignas(inotify_event) char events[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = read(fd, events, sizeof events);
        if (n <= 0) return ended;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->mask & (IN_IGNORED | IN_MOVE_SELF)) ended = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

}  // namespace

bool serialLineIsDevice() { return currentDevice().kind == LineKind::kTty; }

bool serialDeviceMissing() {
    if (!serialLineIsDevice() || currentDevice().path[0] == '\0') return false;
    struct stat st;
    return stat(currentDevice().path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

DeviceWatch::DeviceWatch() { inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

DeviceWatch::~DeviceWatch() {
    if (inotify_ >= 0) close(inotify_);
}

void DeviceWatch::arm() {
    if (inotify_ < 0 || watch_ >= 0) return;
    // A device node or a link to one that appears, is renamed into place or changes
    // its permissions (the system makes it first and gives it its group after).
    watch_ = inotify_add_watch(inotify_, deviceDirectory().c_str(),
                               IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
}

DeviceWait DeviceWatch::wait(int timeoutMs) {
    if (hostTerminalTerminateRequested()) return DeviceWait::kInterrupted;
    if (keyHeld()) return DeviceWait::kKey;
    arm();
    conFlush();
    pollfd p[2] = {{keyboardFd(), POLLIN, 0}, {watch_ >= 0 ? inotify_ : -1, POLLIN, 0}};
    // A signal ends the poll (n < 0): the caller looks again, and sees a request to end.
    const int n =
        waitAtMost(timeoutMs, [&](long long ms) { return poll(p, 2, static_cast<int>(ms)); });
    if (hostTerminalTerminateRequested()) return DeviceWait::kInterrupted;
    // A directory that went itself (the last adapter of its kind) is watched again
    // once it is back; meanwhile the looks once a second find the device.
    if (n > 0 && p[1].revents != 0 && drainEvents(inotify_)) {
        inotify_rm_watch(inotify_, watch_);
        watch_ = -1;
    }
    if (n > 0 && p[0].revents != 0) return DeviceWait::kKey;
    return DeviceWait::kLook;
}
