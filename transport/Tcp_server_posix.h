// The listening side of Ttcp_server: a POSIX listening socket and an accept
// thread.
//
// The thread waits in poll() on the listening socket and on a wake-up
// eventfd; every connection it accepts goes to the end of the pending list
// (or is closed when the list is full) and TCP_SERVER_NEW_CONNECTION is
// posted. Transient accept failures (the client gave up, interrupted calls)
// are ignored; a lack of descriptors or memory posts TCP_SERVER_ERROR and
// retries after a short pause; any other failure posts TCP_SERVER_ERROR and
// ends listening (TCP_SERVER_DISCONNECTED).
//
// The worker posts its codes to itself and forwards them to its owner (the
// Ttcp_server). The public operations are called on the loop thread; the
// pending list is shared with the accept thread under a mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/Event_resource.h"
#include "transport/Lib_socket.h"

class Ttcp_server_posix final : public TeventResource {
 public:
  Ttcp_server_posix() = default;
  // close(), then closes every pending socket.
  ~Ttcp_server_posix() override;

  // As Ttcp_server::listen, without the no-worker bit.
  uint32_t listen(int port, const char* bindAddress);
  // Stops the accept thread and closes the listening socket;
  // TCP_SERVER_DISCONNECTED is posted when listening had not already ended.
  void close();
  void terminate() override { close(); }
  bool isListening() const { return listening_.load(); }
  uint16_t localPort() const { return listenSocket_ >= 0 ? socketLocalPort(listenSocket_) : 0; }

  // Takes the first pending socket (the caller owns it). -1 when none.
  int takePending();
  size_t pendingCount() const;

  const char* eventText(uint8_t code) override;
  // Forwards the worker's own events to the owner.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // The accept thread body.
  void run();
  // Posts TCP_SERVER_DISCONNECTED once per listen().
  void announceEnd();

  int listenSocket_ = -1;              // the listening socket; opened and closed on the loop thread
  std::thread thread_;                 // the accept thread; joinable until joined by close()
  Twake_fd wake_;                      // wakes the accept thread
  std::atomic<bool> stop_{false};      // close() asks the thread to end
  std::atomic<bool> listening_{false};  // listening and TCP_SERVER_DISCONNECTED not yet posted

  mutable std::mutex pendingMutex_;    // guards pending_
  std::deque<int> pending_;            // accepted sockets waiting for takePending(), oldest first
};
