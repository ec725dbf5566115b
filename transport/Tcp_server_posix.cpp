/*
 * Runs the listening half of a TCP server. listen() parses the bind address, opens a non-blocking
 * listening socket and starts run() on its own thread. run() polls that socket and the wake
 * descriptor and queues each accepted socket in pending_, which the loop thread empties with
 * takePending(). Events are posted to this object, and OnNotification passes them on to the owner.
 * close() sets stop_, signals wake_ and joins the thread before it closes the listening socket, so
 * the thread never polls a closed descriptor. listening_ makes TCP_SERVER_DISCONNECTED go out once
 * per listen(), whether close() or a failure in run() ends it.
 */
#include "transport/Tcp_server_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "transport/Tcp_server.h"

namespace {

// Accept failures that concern one client only; the next accept may work.
bool transientAcceptError(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// Failures for lack of descriptors or memory: worth a retry after a pause.
bool resourceAcceptError(int error) {
  // These four mean the process or system is short of something, so run() pauses and tries again
  // instead of giving up.
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Milliseconds run() waits on wake_ after a shortage before the next accept.
constexpr int kRetryPauseMs = 100;

}  // namespace

// Pending sockets were accepted but never taken, so this object still owns them. The thread is
// joined first, so none can be added while they are closed.
Ttcp_server_posix::~Ttcp_server_posix() {
  close();
  std::lock_guard<std::mutex> lock(pendingMutex_);
  for (int& socket : pending_) socketClose(socket);
  pending_.clear();
}

const char* Ttcp_server_posix::eventText(uint8_t code) { return tcpServerEventText(code); }

void Ttcp_server_posix::OnNotification(TeventResource* source, uint8_t code) {
  if (source == this) notifyOwner(code);
}

uint32_t Ttcp_server_posix::listen(int port, const char* bindAddress) {
  // A second listen() while a socket is open is refused; the open socket is not replaced.
  if (listenSocket_ >= 0) return TCP_SERVER_LISTEN_BUSY;
  // Port 0 passes this check, so the system chooses the port, which localPort() then reports.
  if (port < 0 || port > 65535) return TCP_SERVER_LISTEN_BAD_PORT;

  sockaddr_storage address{};
  socklen_t addressLength = 0;
  // With no address, or an empty one, the socket binds IPv4 on every interface.
  if (bindAddress == nullptr || bindAddress[0] == '\0') {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    addressLength = sizeof(sockaddr_in);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // IPv4 text is tried first, then IPv6. v4 and v6 alias the same zeroed storage, and only the
    // family that parsed gets its family and port fields set.
    if (inet_pton(AF_INET, bindAddress, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      addressLength = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, bindAddress, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      addressLength = sizeof(sockaddr_in6);
    } else {
      return TCP_SERVER_LISTEN_BAD_ADDRESS;
    }
  }

  // Without a working wake descriptor, close() could not interrupt the thread, so listening is
  // refused before any socket is made.
  if (!wake_.valid()) return TCP_SERVER_LISTEN_THREAD;
  // Non-blocking, so an accept() after poll() returns EAGAIN instead of blocking when the client
  // has already gone.
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TCP_SERVER_LISTEN_SOCKET;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    ::close(fd);
    return TCP_SERVER_LISTEN_SOCKET;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return TCP_SERVER_LISTEN_BIND;
  }

  listenSocket_ = fd;
  // stop_ and any leftover wake signal from an earlier close() are cleared before the thread
  // starts; otherwise the new thread would end at once.
  stop_ = false;
  wake_.drain();
  // Set before the thread exists, so a failure inside run() can still post TCP_SERVER_DISCONNECTED
  // through announceEnd().
  listening_ = true;
  try {
    thread_ = std::thread(&Ttcp_server_posix::run, this);
  } catch (const std::system_error&) {
    // Thread creation failed, so the socket and the flag are undone. No DISCONNECTED is posted,
    // since CONNECTED never was.
    listening_ = false;
    ::close(listenSocket_);
    listenSocket_ = -1;
    return TCP_SERVER_LISTEN_THREAD;
  }
  postEvent(this, TCP_SERVER_CONNECTED);
  return 0;
}

void Ttcp_server_posix::close() {
  if (thread_.joinable()) {
    stop_ = true;
    wake_.signal();
    thread_.join();
  }
  if (listenSocket_ >= 0) {
    ::close(listenSocket_);
    listenSocket_ = -1;
  }
  announceEnd();
}

void Ttcp_server_posix::announceEnd() {
  // exchange makes the post happen once, even when both run() and close() get here.
  if (listening_.exchange(false)) postEvent(this, TCP_SERVER_DISCONNECTED);
}

int Ttcp_server_posix::takePending() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (pending_.empty()) return -1;
  const int socket = pending_.front();
  pending_.pop_front();
  return socket;
}

size_t Ttcp_server_posix::pendingCount() const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return pending_.size();
}

void Ttcp_server_posix::run() {
  bool reportedShortage = false;  // one TCP_SERVER_ERROR per run of resource failures
  while (!stop_.load()) {
    // The second entry lets close() interrupt a poll that has no timeout.
    pollfd p[2] = {{listenSocket_, POLLIN, 0}, {wake_.readFd(), POLLIN, 0}};
    const int rc = poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      postEvent(this, TCP_SERVER_ERROR);
      break;
    }
    // The wake signal is consumed before stop_ is checked, so no signal from close() is left
    // behind for a later listen().
    if (p[1].revents & POLLIN) wake_.drain();
    if (stop_.load()) break;
    // Error and hang-up bits also lead to accept(), and its failure then decides what happens.
    if ((p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;

    int socket = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      const int error = errno;
      if (transientAcceptError(error)) continue;
      if (!resourceAcceptError(error)) {
        postEvent(this, TCP_SERVER_ERROR);
        break;
      }
      if (!reportedShortage) {
        reportedShortage = true;
        postEvent(this, TCP_SERVER_ERROR);
      }
      // Wait a little (or for close()) before trying again.
      wake_.wait(kRetryPauseMs);
      continue;
    }
    // A successful accept ends the shortage, so the next shortage is reported again.
    reportedShortage = false;
    bool kept = false;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      // When TCP_SERVER_PENDING_MAX sockets are already waiting, the new one is closed at once and
      // no event is posted.
      if (pending_.size() < TCP_SERVER_PENDING_MAX) {
        pending_.push_back(socket);
        kept = true;
      }
    }
    if (kept) {
      postEvent(this, TCP_SERVER_NEW_CONNECTION);
    } else {
      socketClose(socket);
    }
  }
  // Ending by failure: tell the owner; close() then only collects the thread.
  if (!stop_.load()) announceEnd();
}
