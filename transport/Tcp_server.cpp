/*
 * Ttcp_server wraps a Ttcp_server_posix worker that it creates in its constructor. Each call is
 * passed on to that worker, with a fallback result when the worker pointer is empty. The worker's
 * notifications are relayed to the server's owner. acceptInto() pulls the next pending socket from
 * the worker and either hands it to a connection or closes it.
 */
#include "transport/Tcp_server.h"

#include "transport/Lib_socket.h"
#include "transport/Tcp_connection.h"
#include "transport/Tcp_server_posix.h"

const char* tcpServerEventText(uint8_t code) {
  switch (code) {
    case TCP_SERVER_NEW_CONNECTION: return "TCP_SERVER_NEW_CONNECTION";
    case TCP_SERVER_ERROR: return "TCP_SERVER_ERROR";
    case TCP_SERVER_CONNECTED: return "TCP_SERVER_CONNECTED";
    case TCP_SERVER_DISCONNECTED: return "TCP_SERVER_DISCONNECTED";
    default: return "";
  }
}

// Attaching makes this server the worker's owner, so the worker's codes reach OnNotification()
// below.
Ttcp_server::Ttcp_server() : worker_(std::make_unique<Ttcp_server_posix>()) { worker_->attach(this, true); }

Ttcp_server::~Ttcp_server() {
  // End the accept thread while this object is still whole.
  if (worker_) {
    worker_->close();
    worker_->detach(this);
  }
}

uint32_t Ttcp_server::listen(int port, const char* bindAddress) {
  if (!worker_) return TCP_SERVER_LISTEN_NO_WORKER;
  return worker_->listen(port, bindAddress);
}

uint16_t Ttcp_server::localPort() const { return worker_ ? worker_->localPort() : 0; }

bool Ttcp_server::isListening() const { return worker_ ? worker_->isListening() : false; }

void Ttcp_server::close() {
  if (worker_) worker_->close();
}

void Ttcp_server::terminate() { close(); }

void Ttcp_server::acceptInto(Ttcp_connection* connection) {
  if (!worker_) return;
  int socket = worker_->takePending();
  // A negative socket means none is pending, so nothing is handed over or closed.
  if (socket < 0) return;
  if (connection != nullptr) {
    connection->connect_accept(socket);
  } else {
    // Refusing closes the socket here, which the client sees as its connection ending.
    socketClose(socket);
  }
}

size_t Ttcp_server::pendingCount() const { return worker_ ? worker_->pendingCount() : 0; }

void Ttcp_server::OnNotification(TeventResource* source, uint8_t code) {
  // Only codes whose source is this server's own worker are forwarded; any other source is
  // ignored.
  if (source != nullptr && source == worker_.get()) notifyOwner(code);
}
