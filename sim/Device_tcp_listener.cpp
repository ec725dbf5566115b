/*
 * Adopts incoming TCP connections, one at a time, into a single Ttcp_connection that the link uses
 * as its channel, and counts every other connection as refused.
 */
#include "sim/Device_tcp_listener.h"

#include "sim/Device_link.h"

Tdevice_tcp_listener::Tdevice_tcp_listener(Tdevice_link& link) : link_(link) {
  set("name", "device tcp listener");
  server_.set("name", "device tcp server");
  connection_.set("name", "device tcp connection");
  server_.attach(this);
  link_.attachTcp(&connection_);
}

Tdevice_tcp_listener::~Tdevice_tcp_listener() {
  server_.close();
  // End the connection's threads while the link may still hear of it, then
  // let go of the link.
  connection_.terminate();
  if (link_.channel() == &connection_) link_.attachNone();
  server_.detach(this);
}

uint32_t Tdevice_tcp_listener::listen(int port, const char* bindAddress) {
  return server_.listen(port, bindAddress);
}

void Tdevice_tcp_listener::OnNotification(TeventResource* source, uint8_t code) {
  if (source != &server_ || code != TCP_SERVER_NEW_CONNECTION) return;
  bool taken = false;
  // Each notification drains every pending connection. At most one is adopted, and only while the
  // connection is idle; the rest go to acceptInto(nullptr).
  while (server_.pendingCount() > 0) {
    if (!taken && connection_.state() == TCP_STATE_IDLE) {
      taken = true;
      ++accepted_;
      server_.acceptInto(&connection_);
    } else {
      ++refused_;
      server_.acceptInto(nullptr);
    }
  }
}
