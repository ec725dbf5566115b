// An event-driven TCP server: listens on a port and hands the connections it
// accepts to Ttcp_connection objects.
//
// listen() opens the listening socket and starts an accept thread (in the
// worker, Ttcp_server_posix). Each connection the thread accepts is put at
// the end of the pending list and announced with TCP_SERVER_NEW_CONNECTION;
// the owner then calls acceptInto() with the connection object that is to
// carry it (or with null to refuse it). The worker posts the TCP_SERVER_*
// codes to itself; Ttcp_server forwards each to its owner with itself as the
// source.
//
// Events:
//   TCP_SERVER_NEW_CONNECTION  a connection was accepted and is pending
//   TCP_SERVER_ERROR           accepting failed: for lack of resources (the
//                              server keeps listening and retries), or for
//                              good (TCP_SERVER_DISCONNECTED follows)
//   TCP_SERVER_CONNECTED       listening has started (after listen())
//   TCP_SERVER_DISCONNECTED    listening has ended (close(), terminate(), or
//                              the accept failure above)
// (Code 11 is not used.)
//
// Pending sockets: at most TCP_SERVER_PENDING_MAX are kept; a connection
// accepted while the list is full is closed at once (no event), so a flood of
// clients cannot use up the process's descriptors. Pending sockets survive
// close(); the destructor closes those left.
//
// Thread use: every operation is called on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Event_resource.h"

class Ttcp_connection;
class Ttcp_server_posix;

// Event codes of the TCP server.
enum : uint8_t {
  TCP_SERVER_NEW_CONNECTION = 10,
  TCP_SERVER_ERROR = 12,
  TCP_SERVER_CONNECTED = 13,
  TCP_SERVER_DISCONNECTED = 14,
};

// Bits of the listen() result; 0 is success.
enum : uint32_t {
  TCP_SERVER_LISTEN_NO_WORKER = 0x01,    // no worker
  TCP_SERVER_LISTEN_BUSY = 0x02,         // already listening (close() first)
  TCP_SERVER_LISTEN_BAD_PORT = 0x04,     // port outside 0..65535
  TCP_SERVER_LISTEN_BAD_ADDRESS = 0x08,  // the bind address is not a numeric IPv4 or IPv6 address
  TCP_SERVER_LISTEN_SOCKET = 0x10,       // the socket could not be created or set up
  TCP_SERVER_LISTEN_BIND = 0x20,         // bind() or listen() failed (port in use, no permission)
  TCP_SERVER_LISTEN_THREAD = 0x40,       // the wake-up eventfd or the accept thread could not be created
};

// Most accepted connections kept waiting for acceptInto().
constexpr size_t TCP_SERVER_PENDING_MAX = 16;

// The text of a TCP_SERVER_* code, "" for others.
const char* tcpServerEventText(uint8_t code);

class Ttcp_server : public TeventResource {
 public:
  // With the real worker; not listening.
  Ttcp_server();
  // Stops listening and closes the pending sockets.
  ~Ttcp_server() override;

  // Starts listening on bindAddress:port (port 0: a free port chosen by the
  // system, see localPort()). A null or empty bindAddress listens on every
  // IPv4 interface. Returns 0 (TCP_SERVER_CONNECTED follows) or the
  // TCP_SERVER_LISTEN_* bits (nothing posted).
  uint32_t listen(int port, const char* bindAddress = "127.0.0.1");
  // The port listened on; 0 when not listening.
  uint16_t localPort() const;
  bool isListening() const;
  // Stops listening (joins the accept thread, closes the listening socket).
  // TCP_SERVER_DISCONNECTED follows when it was listening.
  void close();
  // Slot 0: close().
  void terminate() override;

  // Takes the first pending socket. With a connection it is handed to
  // connection->connect_accept() (which owns it from then on, see there);
  // with null it is shut down and closed. Nothing when none is pending.
  void acceptInto(Ttcp_connection* connection);
  // Sockets waiting for acceptInto().
  size_t pendingCount() const;

  // "TCP_SERVER_NEW_CONNECTION", "TCP_SERVER_ERROR", "TCP_SERVER_CONNECTED",
  // "TCP_SERVER_DISCONNECTED".
  const char* eventText(uint8_t code) override { return tcpServerEventText(code); }
  // Forwards the worker's events to the owner with this server as source.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  std::unique_ptr<Ttcp_server_posix> worker_;  // the listening socket and thread
};
