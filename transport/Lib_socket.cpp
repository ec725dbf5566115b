/*
 * POSIX bodies of the socket helpers: ignoring SIGPIPE, setting descriptor flags, closing, reading
 * the local port, and an eventfd-based wake counter. signal() adds 1 to the counter, and drain()
 * reads it back to zero in one read.
 */
#include "transport/Lib_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// signal() returns SIG_ERR when the disposition could not be changed.
Tsocket_lib::Tsocket_lib() { started_ = signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

bool socketPrepare(int fd) {
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  const int fdFlags = fcntl(fd, F_GETFD);
  if (fdFlags < 0 || fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) < 0) return false;
  return true;
}

void socketClose(int& fd) {
  if (fd < 0) return;
  // shutdown() acts on the socket itself, so the peer sees the end even while another copy of the
  // descriptor stays open.
  shutdown(fd, SHUT_RDWR);
  close(fd);
  fd = -1;
}

uint16_t socketLocalPort(int fd) {
  if (fd < 0) return 0;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

// The counter starts at 0; non-blocking mode makes drain() return at once when nothing was
// signalled.
Twake_fd::Twake_fd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Twake_fd::~Twake_fd() {
  if (fd_ >= 0) close(fd_);
}

void Twake_fd::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached in practice) is still readable, so a
  // failed write loses nothing.
  ssize_t written;
  do {
    written = write(fd_, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

void Twake_fd::drain() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  ssize_t got;
  do {
    // A read returns the whole count and resets it, so any number of signals is cleared at once;
    // EAGAIN when already zero ends the loop.
    got = read(fd_, &value, sizeof(value));
  } while (got < 0 && errno == EINTR);
}

bool Twake_fd::wait(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // A timeout gives 0, so false.
  return rc > 0;
}
