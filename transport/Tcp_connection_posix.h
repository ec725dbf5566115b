// The real TCP connection worker: POSIX sockets driven by two threads.
//
// Transmit thread: connects, sends, disconnects and stops. Connecting
// resolves the host with getaddrinfo() (every address it gives is tried in
// turn) and connects without blocking; name resolution and connecting
// together are limited to 30 s. A numeric address is resolved at once; a
// name is resolved by a short-lived helper thread so that the transmit
// thread can still be stopped while the resolver waits for an answer. A
// disconnect() or a stop asked while connecting abandons the connect at
// once: the socket being connected (or the adopted one) is closed, even when
// its connect has just completed, and TCP_CONNECTION_ERROR ends the attempt.
// Only a disconnect that comes after TCP_CONNECTION_CONNECTED was posted
// closes the connection the usual way (TCP_CONNECTION_DISCONNECTED).
// Sending hands the whole buffer to the system, continuing after partial
// sends (MSG_NOSIGNAL, so a peer that has gone never raises SIGPIPE), and
// posts TCP_CONNECTION_DATA_SENT when every byte is out. A send that fails
// closes the connection (TCP_CONNECTION_ERROR, then
// TCP_CONNECTION_DISCONNECTED). A send still waiting for the peer to take
// data when disconnect() or terminate() is asked is abandoned with
// TCP_CONNECTION_ERROR, so a stalled peer can never block closing.
//
// Receive thread: once armed (at connect, and by each dataHasBeenRead()) it
// waits for bytes, receives up to TCP_CONNECTION_RX_SIZE of them, keeps them
// in the receive buffer and posts TCP_CONNECTION_DATA_ARRIVAL, then waits for
// the next dataHasBeenRead(). End of stream or a receive error posts
// TCP_CONNECTION_RX_END and asks the transmit thread to disconnect.
//
// Requests reach the threads as flags plus a wake-up eventfd per thread;
// each thread waits in poll() on its eventfd and, while connecting, sending
// or receiving, on the socket too, so a stop or a disconnect is seen at
// once. Requests are handled in the order stop, connect, send, disconnect.
// The socket is closed only by the transmit thread, after the receive
// thread has let go of it.
//
// Threads start on the first connect()/connect_accept() and run until
// terminate() or destruction (trace lines "start_thread()" and
// "std::thread(%u)" with verbose bit 10). terminate() and the destructor
// stop and join both; every wait of the threads watches its eventfd, so the
// join returns promptly.
//
// Traces (verbose bit 10 unless noted) follow the verbose word as it was at
// the last connect() or connect_accept() (the threads read that copy, never
// the word itself), and are printed by the threads themselves: the wake-up
// status, "********* TCP TX  **** %d @%s " and
// "********* TCP RX  **** %d @%s " each after an empty line and followed by
// a hex dump, the closing lines, "Ttcp_connection_posix::run_tx - terminated"
// and "Ttcp_connection_posix::run_rx - terminated". A rejected sendData()
// traces "Ttcp_connection_posix::sendData %x %d %d" (data, length, busy) with
// verbose bit 9.
//
// Thread use: the public operations are called on the loop thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "transport/Lib_socket.h"
#include "transport/Tcp_connection.h"

class Ttcp_connection_posix final : public Ttcp_worker {
 public:
  // Time allowed for resolving the host and connecting.
  static constexpr int kConnectLimitMs = 30000;

  Ttcp_connection_posix();
  // terminate(): closes an open socket (TCP_CONNECTION_DISCONNECTED is
  // posted and purged with this object) and joins the threads.
  ~Ttcp_connection_posix() override;

  bool connect(const char* host, int port) override;
  bool connect_accept(int socket) override;
  void disconnect() override;
  void terminate() override;
  bool sendData(const uint8_t* data, size_t length) override;
  bool isConnected() const override { return state_.load() == TCP_STATE_CONNECTED; }
  uint8_t state() const override { return state_.load(); }
  size_t rxLength() const override { return rxLength_.load(); }
  const uint8_t* rxData() const override { return rxBuffer_; }
  // Trace (bit 10) "Ttcp_connection_posix::dataHasBeenRead"; the received
  // length becomes 0 and the next receive starts.
  void dataHasBeenRead() override;

  // True while both threads run.
  bool threadsRunning() const { return txRunning_.load() && rxRunning_.load(); }

 private:
  // Starts both threads when they are not running. False on failure.
  bool startThreads();
  // Stops and joins both threads.
  void stopThreads();

  // Transmit thread.
  void runTx();
  // Connects (or takes the adopted socket) and posts the outcome.
  void doConnect();
  // Opens a connected socket to host_:port_ within the time limit. -1 when
  // it failed (lastError() says why) or a stop was asked for.
  int openSocket();
  // The addresses of host_:port_, or null when the name does not resolve
  // before deadlineMs (steady clock) or a stop is asked for; `why` then
  // tells which. Free with freeaddrinfo().
  struct addrinfo* resolveHost(int64_t deadlineMs, std::string& why);
  // Waits until fd is ready for `events` or the wake-up is signalled with
  // stop (or disconnect, when abortOnDisconnect) asked, until deadlineMs on
  // the monotonic clock (-1: no limit). 1 ready, 0 aborted or timed out,
  // -1 poll error.
  int waitSocket(int fd, short events, int64_t deadlineMs, bool abortOnDisconnect);
  // Sends the whole send buffer and posts the outcome.
  void doSend();
  // Closes the connected socket: interrupts the receive thread, waits until
  // it has let go of the socket, closes it. State ends idle.
  void closeSocket();

  // Receive thread.
  void runRx();
  // One receive on the connected socket (armed by a read request).
  void doRead();

  // True when the connect under way is to be given up: stop or disconnect
  // asked.
  bool connectAbandoned() const { return txStop_.load() || disconnectRequest_.load(); }
  // Raises a request flag and wakes the thread that handles it.
  void request(std::atomic<bool>& flag, Twake_fd& wake);
  // True when the trace bits hold verbose bit 10.
  bool tracing() const { return (traceBits_.load() & TCP_VERBOSE_TRACE) != 0; }

  std::thread txThread_;                 // connect, send, disconnect; joinable until joined
  std::thread rxThread_;                 // receive; joinable until joined
  std::atomic<bool> txRunning_{false};   // the transmit thread runs
  std::atomic<bool> rxRunning_{false};   // the receive thread runs
  Twake_fd txWake_;                      // wakes the transmit thread
  Twake_fd rxWake_;                      // wakes the receive thread

  // Requests to the transmit thread.
  std::atomic<bool> txStop_{false};         // end the thread
  std::atomic<bool> connectRequest_{false};  // connect (state connecting)
  std::atomic<bool> sendRequest_{false};     // send the send buffer
  std::atomic<bool> disconnectRequest_{false};  // close the connection
  // Requests to the receive thread.
  std::atomic<bool> rxStop_{false};          // end the thread
  std::atomic<bool> rxInterrupt_{false};     // the connection is being closed
  std::atomic<bool> readRequest_{false};     // start the next receive

  std::atomic<uint32_t> traceBits_{0};   // copy of verbose taken by connect(), read by the threads
  std::atomic<uint8_t> state_{TCP_STATE_IDLE};  // TCP_STATE_*
  std::string host_;                     // host of the pending connect; written before connectRequest_
  int port_ = 0;                         // port of the pending connect
  std::atomic<int> adoptedSocket_{-1};   // socket given to connect_accept, until the transmit thread takes it

  std::mutex socketMutex_;               // guards socket_ and rxUsingSocket_
  std::condition_variable socketFree_;   // signalled when rxUsingSocket_ becomes false
  int socket_ = -1;                      // the connected socket, -1 when none; closed only by the transmit thread
  bool rxUsingSocket_ = false;           // the receive thread is waiting on or reading socket_

  const uint8_t* sendData_ = nullptr;    // the caller's buffer being sent; written before sendRequest_
  size_t sendLength_ = 0;                // bytes in sendData_
  std::atomic<bool> busy_{false};        // a send is outstanding (the buffer is the worker's)

  std::atomic<size_t> rxLength_{0};      // bytes in rxBuffer_, 0 when released
  uint8_t rxBuffer_[TCP_CONNECTION_RX_SIZE] = {};  // last received chunk; the consumer's until dataHasBeenRead()
};
