// Process-wide set-up of the socket library, and small socket helpers shared
// by the TCP connection and server.
//
// On this platform sockets need no library start-up. What remains is the
// broken-pipe signal: writing to a TCP socket whose peer has gone raises
// SIGPIPE, which ends the process by default. Every send of this program uses
// MSG_NOSIGNAL, but a library or a write() elsewhere might not, so the program
// holds one Tsocket_lib for its whole life and its constructor sets SIGPIPE to
// be ignored for the whole process. The setting is not undone at
// destruction: other threads may still be writing then.
//
// All helpers are thread-safe and never throw.
#pragma once

#include <cstdint>
#include <string>

class Tsocket_lib {
 public:
  // Ignores SIGPIPE process-wide.
  Tsocket_lib();
  // Nothing to clean up.
  ~Tsocket_lib() = default;

  Tsocket_lib(const Tsocket_lib&) = delete;
  Tsocket_lib& operator=(const Tsocket_lib&) = delete;

  // True when SIGPIPE is ignored (the constructor succeeded).
  bool started() const { return started_; }

 private:
  bool started_ = false;  // the SIGPIPE disposition was set to "ignore"
};

// Puts fd into non-blocking mode and marks it close-on-exec. False on
// failure (a bad descriptor).
bool socketPrepare(int fd);

// Shuts both directions of fd down and closes it; sets fd to -1. Nothing for
// a negative fd.
void socketClose(int& fd);

// The local port of a bound socket, 0 when it cannot be read.
uint16_t socketLocalPort(int fd);

// A wake-up counter for worker threads that wait in poll(): signal() from any
// thread makes readFd() readable until drain() is called by the waiting
// thread. Backed by an eventfd.
class Twake_fd {
 public:
  Twake_fd();
  ~Twake_fd();

  Twake_fd(const Twake_fd&) = delete;
  Twake_fd& operator=(const Twake_fd&) = delete;

  // False when the eventfd could not be created.
  bool valid() const { return fd_ >= 0; }
  // The descriptor to poll for POLLIN; -1 when not valid.
  int readFd() const { return fd_; }
  // Makes readFd() readable. Any thread.
  void signal();
  // Clears the readable state. Called by the waiting thread before it looks
  // at the request flags, so that no signal is lost.
  void drain();
  // Waits until readable or timeoutMs have passed (-1: no limit). True when
  // readable.
  bool wait(int timeoutMs);

 private:
  int fd_ = -1;  // the eventfd, -1 when its creation failed
};
