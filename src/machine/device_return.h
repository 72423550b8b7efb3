// A line's device that comes and goes (a USB adapter unplugged and plugged in again):
// whether the current port's device is there, and a wait for it to come back that
// blocks in poll() on the keyboard and on the directory that holds the device
// (inotify), looking again at least once a second, so it never spins.
#pragma once

/// True when the current port's line is a terminal device, not a line over the
/// network (the kind its variable named at the last open).
bool serialLineIsDevice();
/// True when the current port's line is a terminal device whose path names nothing
/// now (also a link to nothing).
bool serialDeviceMissing();

enum class DeviceWait {
    kLook,         ///< the device's directory changed, or the time-out passed: look again
    kKey,          ///< a key can be read (or the keyboard has closed)
    kInterrupted,  ///< the program has been asked to end
};

/// Watches the directory of the current port's device while it lives.
class DeviceWatch {
  public:
    DeviceWatch();
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    /// Blocks until the directory changes, a key can be read, a signal arrives or
    /// `timeoutMs` passes. The console is flushed first.
    DeviceWait wait(int timeoutMs);

  private:
    /// Watches the directory, unless it does already (it may come back itself).
    void arm();

    int inotify_ = -1;
    int watch_ = -1;
};
