/*
 * Ttcp_connection is a thin front over a replaceable Ttcp_worker that does the socket work. Each
 * request is forwarded to the worker, and a missing worker answers as a refusal: true for connect
 * and send, idle, empty and null for queries. Events travel one way. The worker posts a code to
 * itself, its OnNotification hands it to its owner, and the connection's OnNotification passes it
 * on with itself as the source. The last error text sits behind a mutex because the worker's
 * threads write it while the loop thread reads it.
 */
#include "transport/Tcp_connection.h"

#include <unistd.h>

#include <utility>

#include "core/Log.h"
#include "transport/Tcp_connection_posix.h"

// Any code outside the six, such as 0 or 7, gives "".
const char* tcpConnectionEventText(uint8_t code) {
  switch (code) {
    case TCP_CONNECTION_CONNECTED: return "TCP_CONNECTION_CONNECTED";
    case TCP_CONNECTION_ERROR: return "TCP_CONNECTION_ERROR";
    case TCP_CONNECTION_DATA_SENT: return "TCP_CONNECTION_DATA_SENT";
    case TCP_CONNECTION_DATA_ARRIVAL: return "TCP_CONNECTION_DATA_ARRIVAL";
    case TCP_CONNECTION_RX_END: return "TCP_CONNECTION_RX_END";
    case TCP_CONNECTION_DISCONNECTED: return "TCP_CONNECTION_DISCONNECTED";
    default: return "";
  }
}

std::string Ttcp_worker::lastError() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

void Ttcp_worker::setLastError(std::string text) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastError_ = std::move(text);
}

void Ttcp_worker::OnNotification(TeventResource* source, uint8_t code) {
  // Our own posts come back here on the loop thread; hand them up.
  if (source == this) notifyOwner(code);
}

Ttcp_connection::Ttcp_connection() : Ttcp_connection(std::make_unique<Ttcp_connection_posix>()) {}

Ttcp_connection::Ttcp_connection(std::unique_ptr<Ttcp_worker> worker) : worker_(std::move(worker)) {
  // Attaching makes this connection the worker's owner, so the worker's notifyOwner calls arrive
  // at OnNotification below.
  if (worker_) worker_->attach(this, true);
}

Ttcp_connection::~Ttcp_connection() {
  // End the threads while this object is still whole; the worker's own
  // destructor would do it too, but only after our part is gone.
  if (worker_) {
    worker_->terminate();
    worker_->detach(this);
  }
}

bool Ttcp_connection::connect(const char* host, int port) {
  if (verbose & TCP_VERBOSE_TRACE) print_message2("connect(%s, %d)", host ? host : "(null)", port);
  // True means refused, the same as the worker's refusal, but nothing is posted, so no event will
  // follow.
  if (!worker_) return true;
  // Copied on every connect, so a verbose change made between connects takes effect at the next
  // one.
  worker_->verbose = verbose;
  return worker_->connect(host, port);
}

bool Ttcp_connection::connect_accept(int socket) {
  if (verbose & TCP_VERBOSE_TRACE) print_message2("connect_accept(%u)", socket);
  if (!worker_) {
    // The caller has handed the socket over, so it is closed here rather than leaked; a negative
    // value means there is no socket to close.
    if (socket >= 0) close(socket);
    return true;
  }
  worker_->verbose = verbose;
  return worker_->connect_accept(socket);
}

void Ttcp_connection::disconnect() {
  if (worker_) worker_->disconnect();
}

void Ttcp_connection::terminate() {
  if (worker_) worker_->terminate();
}

bool Ttcp_connection::sendData(const uint8_t* data, size_t length) {
  if (!worker_) return true;
  return worker_->sendData(data, length);
}

bool Ttcp_connection::isConnected() const { return worker_ ? worker_->isConnected() : false; }

uint8_t Ttcp_connection::state() const { return worker_ ? worker_->state() : static_cast<uint8_t>(TCP_STATE_IDLE); }

size_t Ttcp_connection::rxLength() const { return worker_ ? worker_->rxLength() : 0; }

const uint8_t* Ttcp_connection::rxData() const { return worker_ ? worker_->rxData() : nullptr; }

void Ttcp_connection::dataHasBeenRead() {
  if (worker_) worker_->dataHasBeenRead();
}

void Ttcp_connection::OnNotification(TeventResource* source, uint8_t code) {
  // Only the worker's events are ours to pass on, with this connection as
  // their source.
  if (source != nullptr && source == worker_.get()) notifyOwner(code);
}

std::string Ttcp_connection::lastError() const { return worker_ ? worker_->lastError() : "no TCP worker"; }
