// An event-driven TCP connection.
//
// Ttcp_connection is what the device link (TCP mode) and the HTTP client use:
// connect to a host and port (or adopt a socket accepted by Ttcp_server),
// send one caller buffer at a time, receive in chunks of up to
// TCP_CONNECTION_RX_SIZE bytes, disconnect. The work is done by a worker
// (Ttcp_worker); Ttcp_connection_posix is the real one, with two threads.
// The worker posts the TCP_CONNECTION_* codes to itself; Ttcp_connection
// forwards each to its owner with itself as the source.
//
// States: idle -> connect()/connect_accept() -> connecting ->
// TCP_CONNECTION_CONNECTED -> connected -> disconnect(), a send failure or the
// peer closing -> closing -> TCP_CONNECTION_DISCONNECTED -> idle. A connect
// that fails returns to idle with TCP_CONNECTION_ERROR only.
//
// Events, in the order they can occur:
//   TCP_CONNECTION_CONNECTED     the connect (or the adoption) succeeded
//   TCP_CONNECTION_ERROR         a connect failed (name not resolved, refused,
//                                no answer within 30 s) or was abandoned by
//                                disconnect(), a request was made in the
//                                wrong state, or a send failed or was
//                                abandoned (the buffer is released with it)
//   TCP_CONNECTION_DATA_SENT     every byte of the send buffer was handed to
//                                the system
//   TCP_CONNECTION_DATA_ARRIVAL  bytes were received (rxLength(), rxData())
//   TCP_CONNECTION_RX_END        the peer closed the connection or receiving
//                                failed; TCP_CONNECTION_DISCONNECTED follows
//   TCP_CONNECTION_DISCONNECTED  the socket has been closed
// A disconnect() asked for by this side gives TCP_CONNECTION_DISCONNECTED
// only, never TCP_CONNECTION_RX_END. A send failure gives TCP_CONNECTION_ERROR
// and then TCP_CONNECTION_DISCONNECTED.
//
// Buffer ownership: the buffer given to sendData() is not copied; it belongs
// to the connection until TCP_CONNECTION_DATA_SENT or TCP_CONNECTION_ERROR
// and must stay valid and untouched until then. The received bytes belong to
// the consumer from TCP_CONNECTION_DATA_ARRIVAL until dataHasBeenRead(); no
// further TCP_CONNECTION_DATA_ARRIVAL comes before that call, however much
// the peer sends meanwhile.
//
// Thread use: every operation is called on the loop thread; events reach the
// owner there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Event_resource.h"

// Event codes of the TCP connection.
enum : uint8_t {
  TCP_CONNECTION_CONNECTED = 1,
  TCP_CONNECTION_ERROR = 2,
  TCP_CONNECTION_DATA_SENT = 3,
  TCP_CONNECTION_DATA_ARRIVAL = 4,
  TCP_CONNECTION_RX_END = 5,
  TCP_CONNECTION_DISCONNECTED = 6,
};

// Connection states, as reported by Ttcp_worker::state().
enum : uint8_t {
  TCP_STATE_IDLE = 0,
  TCP_STATE_CONNECTING = 1,
  TCP_STATE_CONNECTED = 2,
  TCP_STATE_CLOSING = 3,
};

// Largest chunk handed over by one TCP_CONNECTION_DATA_ARRIVAL.
constexpr size_t TCP_CONNECTION_RX_SIZE = 1024;
// Longest host text accepted by connect() (characters, without the NUL).
constexpr size_t TCP_CONNECTION_HOST_MAX = 511;

// Verbose bits read by the connection.
enum : uint32_t {
  TCP_VERBOSE_REJECT = 1u << 9,  // rejected sendData calls
  TCP_VERBOSE_TRACE = 1u << 10,  // requests, thread activity, data dumps
};

// The text of a TCP_CONNECTION_* code, "" for others.
const char* tcpConnectionEventText(uint8_t code);

// The platform side of a connection (see above). Implementations post the
// TCP_CONNECTION_* codes to themselves; the base forwards each to the owner
// (the Ttcp_connection).
class Ttcp_worker : public TeventResource {
 public:
  // Starts connecting to host:port. Returns false when started; true when
  // refused, after posting TCP_CONNECTION_ERROR: not idle, a null host or
  // one longer than TCP_CONNECTION_HOST_MAX, a port outside 1..65535, or the
  // worker's threads could not be started.
  virtual bool connect(const char* host, int port) = 0;
  // Adopts a connected socket (accepted elsewhere). The worker owns the
  // socket in every case: when refused (true returned, as for connect()) it
  // is shut down and closed at once.
  virtual bool connect_accept(int socket) = 0;
  // Closes the connection when it is connected (TCP_CONNECTION_DISCONNECTED
  // follows). Asked while connecting, it abandons the connect: nothing stays
  // open, and TCP_CONNECTION_ERROR ends the attempt (or, when the connect
  // completed just before, TCP_CONNECTION_CONNECTED and then
  // TCP_CONNECTION_DISCONNECTED). Either way the connection is idle once
  // that last event is posted. Otherwise nothing.
  virtual void disconnect() = 0;
  // disconnect(), then ends the worker's threads (waiting for them). A later
  // connect() starts them again.
  void terminate() override = 0;
  // Starts sending data[0 .. length - 1] (not copied, see above). False when
  // accepted; true when rejected after posting TCP_CONNECTION_ERROR: null
  // data, length 0, a send in progress, or the worker not started. A send
  // accepted while connecting goes out once connected; one that finds the
  // connection not connected (the connect failed, or it was closed) ends
  // with TCP_CONNECTION_ERROR, so the next send is accepted again.
  virtual bool sendData(const uint8_t* data, size_t length) = 0;
  virtual bool isConnected() const = 0;
  virtual uint8_t state() const = 0;
  // The bytes of the last arrival; valid from TCP_CONNECTION_DATA_ARRIVAL
  // until dataHasBeenRead(). 0 when none are held.
  virtual size_t rxLength() const = 0;
  virtual const uint8_t* rxData() const = 0;
  // Releases the received bytes; the next receive starts.
  virtual void dataHasBeenRead() = 0;
  // Why the last connect() failed, for the user: the address and what went
  // wrong with the system's reason ("127.0.0.1:5000 refused the connection
  // (Connection refused)", "host \"x.invalid\" not found (Name or service
  // not known)"). Set before the TCP_CONNECTION_ERROR that ends the
  // attempt; empty once a connection is made. Any thread.
  std::string lastError() const;

  // The TCP_CONNECTION_* texts.
  const char* eventText(uint8_t code) override { return tcpConnectionEventText(code); }
  // Forwards the worker's own events to the owner.
  void OnNotification(TeventResource* source, uint8_t code) override;

 protected:
  // Sets lastError() (from any thread).
  void setLastError(std::string text);

 private:
  mutable std::mutex errorMutex_;  // guards lastError_ (written by the worker's threads)
  std::string lastError_;          // why the last connect failed
};

class Ttcp_connection : public TeventResource {
 public:
  // With the real worker (Ttcp_connection_posix). Its threads start on the
  // first connect() or connect_accept(), not here, so connection objects
  // that are never used cost no threads.
  Ttcp_connection();
  // With the given worker (may be null: every request is then refused).
  explicit Ttcp_connection(std::unique_ptr<Ttcp_worker> worker);
  // Ends the worker's threads (closing an open socket) before the worker is
  // destroyed.
  ~Ttcp_connection() override;

  Ttcp_worker* worker() const { return worker_.get(); }

  // As Ttcp_worker::connect. The worker takes this connection's verbose
  // word first. Trace (verbose bit 10) "connect(%s, %d)". Without a worker:
  // true, nothing posted.
  bool connect(const char* host, int port);
  // As Ttcp_worker::connect_accept; trace (bit 10) "connect_accept(%u)".
  // Without a worker the socket is closed and true returned.
  bool connect_accept(int socket);
  void disconnect();
  // Slot 0: disconnect and end the worker's threads.
  void terminate() override;
  bool sendData(const uint8_t* data, size_t length);
  bool isConnected() const;
  uint8_t state() const;
  size_t rxLength() const;
  const uint8_t* rxData() const;
  void dataHasBeenRead();
  // The worker's lastError(); "no TCP worker" without one.
  std::string lastError() const;

  // "TCP_CONNECTION_CONNECTED" .. "TCP_CONNECTION_DISCONNECTED".
  const char* eventText(uint8_t code) override { return tcpConnectionEventText(code); }
  // Forwards the worker's events to the owner with this connection as
  // source.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  std::unique_ptr<Ttcp_worker> worker_;  // does the socket work; may be null
};
