// TCP on the loopback address for tests of lines over the network: a listener on a
// port the system picks (so tests running at once never collide), a connection to a
// port, and a free port for a program that is to listen itself.
#pragma once

#include <string>

/// A port of 127.0.0.1 that was free a moment ago: bound and let go, for a program
/// that binds it itself. (Ports are handed out in turn, so another test is not given
/// it again soon.)
int freeLoopbackPort();

/// Connects to 127.0.0.1:`port`, trying again until `timeoutMs` passes; the socket
/// (blocking), or -1.
int connectLoopback(int port, int timeoutMs = 3000);

/// Writes all of `bytes` to the socket; false when it has gone.
bool sendAll(int fd, const std::string& bytes);
/// Reads what arrives within `ms` (up to `limit` bytes, returning as soon as there are
/// that many); stops early at the end of the connection.
std::string receiveFor(int fd, int ms, size_t limit = static_cast<size_t>(-1));

/// A listening socket on 127.0.0.1 and a port the system chose.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int port() const { return port_; }
    /// The next connection (a blocking socket), or -1 when none came within `timeoutMs`.
    int accept(int timeoutMs = 3000);

  private:
    int fd_ = -1;
    int port_ = 0;
};
