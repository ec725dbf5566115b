// For tests: a loopback TCP listener towards which a connect stays pending.
//
// The listener has a backlog of 0 and never accepts; it is filled with
// connections of its own until the handshake of one more hangs (the system
// then drops new handshakes), so a connect to port() neither completes nor
// fails for a long while. hanging() is false on a system that completes
// every loopback handshake anyway; a test then has nothing to show and
// skips.
//
// Header only, plain POSIX sockets; loop thread of the test only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

class Tfull_listener {
 public:
  Tfull_listener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < kMaxFillers && !hanging_; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      fillers_.push_back(fd);
      const sockaddr_in to = loopback(port_);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      pollfd p{fd, POLLOUT, 0};
      hanging_ = poll(&p, 1, kHandshakeWaitMs) == 0;
    }
  }
  ~Tfull_listener() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  Tfull_listener(const Tfull_listener&) = delete;
  Tfull_listener& operator=(const Tfull_listener&) = delete;

  // A connect to port() stays pending.
  bool hanging() const { return hanging_; }
  // The listening port on 127.0.0.1 (0 when it could not be set up).
  int port() const { return port_; }

 private:
  static constexpr int kMaxFillers = 16;        // connections tried before giving up
  static constexpr int kHandshakeWaitMs = 200;  // a handshake not done by then hangs

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  int listener_ = -1;         // listening with a backlog of 0, never accepting
  int port_ = 0;              // its port
  std::vector<int> fillers_;  // the connections that fill its queue
  bool hanging_ = false;      // the last filler's handshake hangs
};
