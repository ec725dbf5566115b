// A substitute device reachable over TCP: listens on a port and carries one
// PC connection at a time on a Tdevice_link.
//
// listen() starts a Ttcp_server; each accepted connection is adopted by the
// listener's own Ttcp_connection, which the link uses as its channel (the
// link is attached at construction). While a PC is connected, further
// connections are refused (closed at once); once it has gone, the next one
// is taken.
//
// The link must outlive the listener, or be attached elsewhere first; the
// listener detaches the link from its connection when it goes away.
//
// Loop thread only; the server's and the connection's threads reach it
// through events.
#pragma once

#include <cstdint>

#include "core/Event_resource.h"
#include "transport/Tcp_connection.h"
#include "transport/Tcp_server.h"

class Tdevice_link;

class Tdevice_tcp_listener : public TeventResource {
 public:
  // Attaches `link` to the listener's connection.
  explicit Tdevice_tcp_listener(Tdevice_link& link);
  // Stops listening, closes the connection (joining the threads) and
  // detaches the link when it still uses the connection.
  ~Tdevice_tcp_listener() override;

  // Listens on bindAddress:port (port 0: a free port, see localPort()).
  // Returns 0 or the TCP_SERVER_LISTEN_* bits.
  uint32_t listen(int port, const char* bindAddress = "127.0.0.1");
  uint16_t localPort() const { return server_.localPort(); }
  // Stops listening; a PC connected now stays connected.
  void close() { server_.close(); }
  // Disconnects the PC connected now, if any.
  void dropConnection() { connection_.disconnect(); }

  bool pcConnected() const { return connection_.isConnected(); }
  // Connections taken and refused since construction.
  uint64_t accepted() const { return accepted_; }
  uint64_t refused() const { return refused_; }

  // The server's events: takes or refuses new connections.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  Tdevice_link& link_;            // carries the frames of the connection
  Ttcp_server server_;            // the listening socket
  Ttcp_connection connection_;    // the PC connection in use
  uint64_t accepted_ = 0;         // connections adopted
  uint64_t refused_ = 0;          // connections closed at once
};
