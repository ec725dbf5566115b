#include "transport/Tcp_connection_posix.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "core/Lib_time.h"
#include "core/Log.h"

namespace {

// Socket timing is real time whatever clock the program runs on.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left until deadlineMs for poll(); 0 when it has passed.
int remainingMs(int64_t deadlineMs) {
  const int64_t left = deadlineMs - steadyMs();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Why a resolution failed, in the resolver's words.
std::string resolverText(int status, int err) {
  if (status == EAI_SYSTEM) return std::strerror(err);
  return gai_strerror(status);
}

// Why a connection attempt failed: the address, what went wrong and the
// system's reason.
std::string connectFailure(const std::string& address, int err) {
  const std::string reason = std::string(" (") + std::strerror(err) + ")";
  switch (err) {
    case ECONNREFUSED:
      return address + " refused the connection" + reason;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return address + " is unreachable" + reason;
    case ETIMEDOUT:
      return address + " did not answer" + reason;
    default:
      return address + " cannot be reached" + reason;
  }
}

// One name resolution run by a helper thread. The helper and the transmit
// thread share it; whichever lets go last frees it, so the transmit thread
// may give up waiting without leaving anything behind.
struct Tresolve_job {
  std::string host;              // name to resolve
  std::string service;           // port as decimal text
  Twake_fd done;                 // signalled when the resolution has ended
  std::mutex mutex;              // guards the members below
  bool finished = false;         // getaddrinfo() has returned
  addrinfo* result = nullptr;    // its answer, null when it failed
  std::string failure;           // why it failed, for the user

  ~Tresolve_job() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

}  // namespace

Ttcp_connection_posix::Ttcp_connection_posix() = default;

Ttcp_connection_posix::~Ttcp_connection_posix() {
  stopThreads();
  int adopted = adoptedSocket_.exchange(-1);
  socketClose(adopted);
  std::lock_guard<std::mutex> lock(socketMutex_);
  socketClose(socket_);
}

void Ttcp_connection_posix::request(std::atomic<bool>& flag, Twake_fd& wake) {
  flag.store(true);
  wake.signal();
}

bool Ttcp_connection_posix::startThreads() {
  if (txRunning_.load() && rxRunning_.load()) return true;
  // A thread that is still joinable has ended (or is ending): collect both.
  stopThreads();
  if (!txWake_.valid() || !rxWake_.valid()) return false;
  txStop_ = false;
  connectRequest_ = false;
  sendRequest_ = false;
  disconnectRequest_ = false;
  rxStop_ = false;
  rxInterrupt_ = false;
  readRequest_ = false;
  busy_ = false;
  txWake_.drain();
  rxWake_.drain();
  if (tracing()) print_message2("start_thread()");
  try {
    txRunning_ = true;
    txThread_ = std::thread(&Ttcp_connection_posix::runTx, this);
    rxRunning_ = true;
    rxThread_ = std::thread(&Ttcp_connection_posix::runRx, this);
  } catch (const std::system_error&) {
    if (!txThread_.joinable()) txRunning_ = false;
    if (!rxThread_.joinable()) rxRunning_ = false;
    stopThreads();
    return false;
  }
  if (tracing()) {
    print_message2("std::thread(%u)", static_cast<uint32_t>(std::hash<std::thread::id>()(txThread_.get_id())));
    print_message2("std::thread(%u)", static_cast<uint32_t>(std::hash<std::thread::id>()(rxThread_.get_id())));
  }
  return true;
}

void Ttcp_connection_posix::stopThreads() {
  if (txThread_.joinable()) {
    request(txStop_, txWake_);
    txThread_.join();
  }
  if (rxThread_.joinable()) {
    request(rxStop_, rxWake_);
    rxThread_.join();
  }
  txRunning_ = false;
  rxRunning_ = false;
}

bool Ttcp_connection_posix::connect(const char* host, int port) {
  traceBits_ = verbose;
  const bool hostOk = host != nullptr && strlen(host) <= TCP_CONNECTION_HOST_MAX;
  const bool idle = state_.load() == TCP_STATE_IDLE;
  const bool portOk = port >= 1 && port <= 65535;
  if (!idle || !hostOk || !portOk || !startThreads()) {
    if (!idle) {
      setLastError("a connection is already open or being made");
    } else if (!hostOk) {
      setLastError(host == nullptr ? "no host given" : "host name too long");
    } else if (!portOk) {
      setLastError("TCP port " + std::to_string(port) + " is outside 1..65535");
    } else {
      setLastError("the connection's threads cannot be started");
    }
    postEvent(this, TCP_CONNECTION_ERROR);
    return true;
  }
  host_ = host;
  port_ = port;
  setLastError("");
  // A disconnect asked before is for a connection that has ended (the state
  // is idle): it must not abandon this one.
  disconnectRequest_ = false;
  state_ = TCP_STATE_CONNECTING;
  request(connectRequest_, txWake_);
  return false;
}

bool Ttcp_connection_posix::connect_accept(int socket) {
  traceBits_ = verbose;
  if (state_.load() != TCP_STATE_IDLE || !socketPrepare(socket) || !startThreads()) {
    // Posted before the close, so the refusal is told before anything the
    // close causes.
    postEvent(this, TCP_CONNECTION_ERROR);
    socketClose(socket);
    return true;
  }
  adoptedSocket_ = socket;
  disconnectRequest_ = false;
  state_ = TCP_STATE_CONNECTING;
  request(connectRequest_, txWake_);
  return false;
}

void Ttcp_connection_posix::disconnect() {
  if (txRunning_.load()) request(disconnectRequest_, txWake_);
}

void Ttcp_connection_posix::terminate() {
  disconnect();
  stopThreads();
}

bool Ttcp_connection_posix::sendData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || busy_.load() || !txRunning_.load()) {
    if (traceBits_.load() & TCP_VERBOSE_REJECT) {
      print_message2("Ttcp_connection_posix::sendData %x %d %d", static_cast<const void*>(data), length,
                     busy_.load());
    }
    postEvent(this, TCP_CONNECTION_ERROR);
    return true;
  }
  sendData_ = data;
  sendLength_ = length;
  busy_ = true;
  request(sendRequest_, txWake_);
  return false;
}

void Ttcp_connection_posix::dataHasBeenRead() {
  if (tracing()) print_message2("Ttcp_connection_posix::dataHasBeenRead");
  rxLength_ = 0;
  request(readRequest_, rxWake_);
}

// ---------------------------------------------------------------------------
// Transmit thread

void Ttcp_connection_posix::runTx() {
  for (;;) {
    if (!txStop_ && !connectRequest_ && !sendRequest_ && !disconnectRequest_) txWake_.wait(-1);
    txWake_.drain();
    if (tracing()) {
      const unsigned status = txStop_ ? 0 : connectRequest_ ? 1 : sendRequest_ ? 2 : disconnectRequest_ ? 3 : 4;
      print_message2("Ttcp_connection_posix::run_tx - wait_status=%u", status);
    }

    if (txStop_.exchange(false)) {
      bool open = false;
      {
        std::lock_guard<std::mutex> lock(socketMutex_);
        open = socket_ >= 0;
      }
      if (open) {
        closeSocket();
        if (tracing()) print_message2("Ttcp_connection_posix::run_tx(1) - TCP_CONNECTION_DISCONNECTED");
        postEvent(this, TCP_CONNECTION_DISCONNECTED);
      }
      // Requests that can no longer be carried out end with an error, so no
      // caller waits for an outcome that never comes.
      if (connectRequest_.exchange(false) || state_.load() == TCP_STATE_CONNECTING) {
        int adopted = adoptedSocket_.exchange(-1);
        socketClose(adopted);
        state_ = TCP_STATE_IDLE;
        postEvent(this, TCP_CONNECTION_ERROR);
      }
      if (sendRequest_.exchange(false)) {
        busy_ = false;
        postEvent(this, TCP_CONNECTION_ERROR);
      }
      disconnectRequest_ = false;
      break;
    }
    if (connectRequest_.exchange(false) && state_.load() == TCP_STATE_CONNECTING) doConnect();
    if (sendRequest_.exchange(false)) doSend();
    if (disconnectRequest_.exchange(false) && state_.load() == TCP_STATE_CONNECTED) {
      if (tracing()) print_message2("Ttcp_connection_posix::run_tx - hStopTxEvent");
      closeSocket();
      if (tracing()) print_message2("tcp_connection_posix::run_tx(3) - TCP_CONNECTION_DISCONNECTED");
      postEvent(this, TCP_CONNECTION_DISCONNECTED);
    }
  }
  if (tracing()) print_message2("Ttcp_connection_posix::run_tx - terminated");
  txRunning_ = false;
}

void Ttcp_connection_posix::doConnect() {
  int fd = adoptedSocket_.exchange(-1);
  if (fd < 0 && !connectAbandoned()) fd = openSocket();
  // A disconnect asked while connecting abandons the connection, even one
  // that has just been made: it must not come up after its user gave up.
  if (fd >= 0 && connectAbandoned()) {
    if (tracing()) print_message2("Ttcp_connection_posix::run_tx - connect abandoned");
    socketClose(fd);
    fd = -1;
  }
  if (fd < 0 && connectAbandoned()) setLastError("the connection was abandoned");
  if (fd < 0) {
    state_ = TCP_STATE_IDLE;
    postEvent(this, TCP_CONNECTION_ERROR);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = fd;
  }
  state_ = TCP_STATE_CONNECTED;
  postEvent(this, TCP_CONNECTION_CONNECTED);
  request(readRequest_, rxWake_);
}

addrinfo* Ttcp_connection_posix::resolveHost(int64_t deadlineMs, std::string& why) {
  const std::string service = std::to_string(port_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* result = nullptr;
  // A numeric address needs no resolver.
  if (getaddrinfo(host_.c_str(), service.c_str(), &hints, &result) == 0) return result;
  const std::string host = "host \"" + host_ + "\"";
  if (host_.empty()) {
    why = "no host given";
    return nullptr;
  }

  auto job = std::make_shared<Tresolve_job>();
  if (!job->done.valid()) {
    why = host + " cannot be looked up: no wake-up event (" + std::strerror(errno) + ")";
    return nullptr;
  }
  job->host = host_;
  job->service = service;
  try {
    std::thread([job] {
      addrinfo byName{};
      byName.ai_family = AF_UNSPEC;
      byName.ai_socktype = SOCK_STREAM;
      byName.ai_flags = AI_NUMERICSERV;
      addrinfo* answer = nullptr;
      const int status = getaddrinfo(job->host.c_str(), job->service.c_str(), &byName, &answer);
      const int err = errno;
      if (status != 0) answer = nullptr;
      {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->result = answer;
        if (status != 0) job->failure = resolverText(status, err);
        job->finished = true;
      }
      job->done.signal();
    }).detach();
  } catch (const std::system_error& e) {
    why = host + " cannot be looked up (" + e.code().message() + ")";
    return nullptr;
  }

  for (;;) {
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      if (job->finished) {
        addrinfo* answer = job->result;
        job->result = nullptr;
        if (answer == nullptr) why = host + " not found (" + job->failure + ")";
        return answer;
      }
    }
    if (connectAbandoned()) {
      why = "the connection was abandoned";
      return nullptr;
    }
    const int timeout = remainingMs(deadlineMs);
    if (timeout == 0) {
      why = host + " not found within " + std::to_string(kConnectLimitMs / 1000) + " s";
      return nullptr;
    }
    pollfd p[2] = {{job->done.readFd(), POLLIN, 0}, {txWake_.readFd(), POLLIN, 0}};
    const int rc = poll(p, 2, timeout);
    if (rc < 0 && errno != EINTR) {
      why = host + " cannot be looked up (" + std::strerror(errno) + ")";
      return nullptr;
    }
    if (rc > 0 && (p[1].revents & POLLIN)) txWake_.drain();
  }
}

int Ttcp_connection_posix::openSocket() {
  const int64_t deadline = steadyMs() + kConnectLimitMs;
  std::string why;
  addrinfo* list = resolveHost(deadline, why);
  if (list == nullptr) {
    setLastError(why);
    return -1;
  }
  const std::string address = host_ + ":" + std::to_string(port_);
  // The reason of the last address tried (the one the user is told).
  why = address + " cannot be reached";
  int connected = -1;
  for (addrinfo* ai = list; ai != nullptr && connected < 0; ai = ai->ai_next) {
    if (connectAbandoned()) {
      why = "the connection was abandoned";
      break;
    }
    if (remainingMs(deadline) == 0) {
      why = address + " did not answer within " + std::to_string(kConnectLimitMs / 1000) + " s";
      break;
    }
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = address + ": no socket (" + std::strerror(errno) + ")";
      continue;
    }
    bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    int error = ok ? 0 : errno;
    if (!ok && (error == EINPROGRESS || error == EINTR)) {
      const int ready = waitSocket(fd, POLLOUT, deadline, true);
      if (ready == 1) {
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        ok = error == 0;
      } else if (ready == 0) {
        error = ETIMEDOUT;
      } else {
        error = errno;
      }
    }
    if (ok) {
      connected = fd;
    } else {
      why = error == ETIMEDOUT && remainingMs(deadline) == 0
                ? address + " did not answer within " + std::to_string(kConnectLimitMs / 1000) + " s"
                : connectFailure(address, error);
      if (connectAbandoned()) why = "the connection was abandoned";
      close(fd);
    }
  }
  freeaddrinfo(list);
  if (connected < 0) setLastError(why);
  return connected;
}

int Ttcp_connection_posix::waitSocket(int fd, short events, int64_t deadlineMs, bool abortOnDisconnect) {
  for (;;) {
    if (txStop_.load() || (abortOnDisconnect && disconnectRequest_.load())) return 0;
    int timeout = -1;
    if (deadlineMs >= 0) {
      timeout = remainingMs(deadlineMs);
      if (timeout == 0) return 0;
    }
    pollfd p[2] = {{fd, events, 0}, {txWake_.readFd(), POLLIN, 0}};
    const int rc = poll(p, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents & POLLIN) txWake_.drain();  // the flags are looked at above
    // Errors and hang-ups count as ready: the caller's next call reports them.
    if (p[0].revents != 0 && !txStop_.load() && !(abortOnDisconnect && disconnectRequest_.load())) return 1;
  }
}

void Ttcp_connection_posix::doSend() {
  if (state_.load() != TCP_STATE_CONNECTED) {
    // Nothing can be sent: give the buffer back at once.
    busy_ = false;
    postEvent(this, TCP_CONNECTION_ERROR);
    return;
  }
  const uint8_t* data = sendData_;
  const size_t length = sendLength_;
  if (tracing()) {
    print_message2("");
    print_message2("********* TCP TX  **** %d @%s ", length, nowText());
    hexDump(data, length, 16);
  }
  int fd;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    fd = socket_;
  }
  enum { kSending, kDone, kFailed, kAbandoned } outcome = kSending;
  size_t sent = 0;
  while (outcome == kSending) {
    if (sent == length) {
      outcome = kDone;
      break;
    }
    const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = waitSocket(fd, POLLOUT, -1, true);
      if (ready == 0) outcome = kAbandoned;
      if (ready < 0) outcome = kFailed;
    } else {
      outcome = kFailed;
    }
  }
  busy_ = false;  // the caller's buffer is no longer touched
  if (outcome == kDone) {
    postEvent(this, TCP_CONNECTION_DATA_SENT);
    return;
  }
  if (outcome == kFailed) disconnectRequest_ = true;  // handled later in this pass
  postEvent(this, TCP_CONNECTION_ERROR);
}

void Ttcp_connection_posix::closeSocket() {
  state_ = TCP_STATE_CLOSING;
  request(rxInterrupt_, rxWake_);
  {
    std::unique_lock<std::mutex> lock(socketMutex_);
    // Shutting down wakes a receive in progress; the receive thread lets go
    // of the socket before it is closed, so its number is never reused under
    // it.
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    socketFree_.wait(lock, [this] { return !rxUsingSocket_; });
    if (socket_ >= 0) {
      close(socket_);
      socket_ = -1;
    }
  }
  state_ = TCP_STATE_IDLE;
}

// ---------------------------------------------------------------------------
// Receive thread

void Ttcp_connection_posix::runRx() {
  for (;;) {
    if (!rxStop_ && !rxInterrupt_ && !readRequest_) rxWake_.wait(-1);
    rxWake_.drain();
    if (tracing()) {
      const unsigned status = rxStop_ ? 0 : rxInterrupt_ ? 1 : readRequest_ ? 2 : 3;
      print_message2("Ttcp_connection_posix::run_rx - wait_status=%u", status);
    }
    if (rxStop_.exchange(false)) break;
    rxInterrupt_ = false;
    if (readRequest_.exchange(false) && state_.load() == TCP_STATE_CONNECTED) doRead();
  }
  if (tracing()) print_message2("Ttcp_connection_posix::run_rx - terminated");
  rxRunning_ = false;
}

void Ttcp_connection_posix::doRead() {
  rxLength_ = 0;
  int fd;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (state_.load() != TCP_STATE_CONNECTED || socket_ < 0 || rxInterrupt_.load() || rxStop_.load()) return;
    fd = socket_;
    rxUsingSocket_ = true;
  }
  // Closing on this side (disconnect, stop) is silent: only the peer's end
  // of stream or a failure is reported.
  auto closingHere = [this] { return rxStop_.load() || rxInterrupt_.load(); };
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {rxWake_.readFd(), POLLIN, 0}};
    const int rc = poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0 && (p[1].revents & POLLIN)) rxWake_.drain();
    if (closingHere()) break;
    if (rc > 0 && p[0].revents == 0) continue;  // woken for something else
    ssize_t n = -1;
    if (rc > 0) {
      n = recv(fd, rxBuffer_, sizeof(rxBuffer_), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    }
    if (n > 0) {
      rxLength_ = static_cast<size_t>(n);
      if (tracing()) {
        print_message2("");
        print_message2("********* TCP RX  **** %d @%s ", n, nowText());
        hexDump(rxBuffer_, static_cast<size_t>(n), 16);
      }
      // Read requests made before this arrival are stale: only a
      // dataHasBeenRead() after it may start the next receive.
      readRequest_ = false;
      postEvent(this, TCP_CONNECTION_DATA_ARRIVAL);
    } else if (!closingHere()) {
      postEvent(this, TCP_CONNECTION_RX_END);
      request(disconnectRequest_, txWake_);
    }
    break;
  }
  // The events above are posted before the socket is let go, so they reach
  // the owner before the TCP_CONNECTION_DISCONNECTED of the close.
  std::lock_guard<std::mutex> lock(socketMutex_);
  rxUsingSocket_ = false;
  socketFree_.notify_all();
}
