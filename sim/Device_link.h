// The device end of the link framing: a substitute device's byte channel to
// the PC.
//
// Tdevice_link takes bytes from one channel, turns them back into frames with
// a Tlink_decoder and hands each complete frame to its frame handler; frames
// given to sendFrame() are stuffed ("$", escaped bytes, "!") and written to
// the same channel. Three kinds of channel can carry the bytes, one at a time:
//   - a Tserial_resource (an end of a Tserial_sim_line, a real port, or the
//     master side of a pseudo-terminal through Tpty_port);
//   - a Ttcp_connection (one accepted by Tdevice_tcp_listener);
//   - a Tdevice_pipe, an in-process channel such as the telephone-line side
//     of the substitute modem (Tmodem_sim).
// The link does not own the channel; attaching makes the link the owner of
// the channel's events. The channel must outlive its use by the link or be
// detached first (attachNone()). A TCP connection sends straight from the
// link's buffer, so detaching (or destroying) the link while such a send is
// in progress terminates the connection (its threads are joined) first.
//
// Receiving. Any byte outside "$" .. "!" is ignored, so the PC's leading
// 0xFF wake-up byte and modem texts do no harm. Frames longer than
// MLP_MAX_FRAME bytes wrap in the decoder and then fail the frame layer's
// checks (Tdevice_mlp).
// The frame handler runs synchronously while the chunk is being decoded; the
// frame bytes are valid only during the call. The channel's receive buffer is
// released after the whole chunk has been decoded.
//
// Sending. sendFrame() encodes at once and queues the bytes; they leave one
// send at a time, the next when the channel reports the previous one sent.
// Serial sends are cut into pieces of at most SERIAL_MAX_SIZE bytes. A send
// the channel refuses (port closed, connection down) loses everything queued:
// the PC side repairs lost frames by retransmission. The queue holds at most
// kQueueLimit bytes; a frame that does not fit is dropped (and counted).
// A connection made or lost on the channel (SERIAL_CONNECTED /
// SERIAL_DISCONNECTED, TCP_CONNECTION_CONNECTED / TCP_CONNECTION_DISCONNECTED,
// pipeReset()) empties the decoder and the queue.
//
// Thread use: loop thread only (worker threads reach it through events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/Event_resource.h"
#include "link/Link_format.h"

class Tserial_resource;
class Ttcp_connection;
class Tdevice_link;

// An in-process byte channel towards the PC (for example the line side of
// a substitute modem). The pipe delivers bytes from the PC with
// Tdevice_link::pipeReceive() and says a call started or ended with
// Tdevice_link::pipeReset().
class Tdevice_pipe {
 public:
  Tdevice_pipe() = default;
  // Detaches from the link that uses this pipe, if any.
  virtual ~Tdevice_pipe();
  Tdevice_pipe(const Tdevice_pipe&) = delete;
  Tdevice_pipe& operator=(const Tdevice_pipe&) = delete;

  // Takes a copy of `length` bytes for the PC. False when taken (the link
  // sends its next bytes at once), true when refused (no call in progress,
  // no room); refused bytes are lost.
  virtual bool pipeSend(const uint8_t* data, size_t length) = 0;

  // The link that receives from this pipe; null when none.
  Tdevice_link* pipeLink() const { return pipeLink_; }

 private:
  friend class Tdevice_link;
  Tdevice_link* pipeLink_ = nullptr;  // set by Tdevice_link::attachPipe
};

class Tdevice_link : public TeventResource {
 public:
  // Most bytes waiting to be sent; a frame that would exceed it is dropped.
  static constexpr size_t kQueueLimit = 16 * 1024;

  // Called with each complete frame (bytes valid during the call only).
  using Tframe_handler = std::function<void(const uint8_t* frame, size_t length)>;

  Tdevice_link();
  // Detaches from the channel (it is not closed).
  ~Tdevice_link() override;

  // Uses a serial port (already open or opened later by the caller). The
  // link becomes the owner of the port's events. Replaces the channel in use.
  void attachSerial(Tserial_resource* port);
  // Uses a TCP connection (connected or adopted later by the caller).
  void attachTcp(Ttcp_connection* connection);
  // Uses an in-process pipe. A pipe used by another link is taken over.
  void attachPipe(Tdevice_pipe* pipe);
  // Uses no channel: frames are refused until the next attach.
  void attachNone();

  // The serial port or TCP connection in use; null for a pipe or none.
  const TeventResource* channel() const;
  // The pipe in use; null when the channel is not a pipe.
  const Tdevice_pipe* pipe() const { return pipe_; }

  // Who receives complete frames; an empty handler drops them.
  void setFrameHandler(Tframe_handler handler) { frameHandler_ = std::move(handler); }
  // Framing of outgoing frames; "mscp" after construction. Incoming frames
  // are decoded as "mscp" whatever is set here, except that "none" makes
  // every received chunk one frame.
  void setEncapsulation(Tencapsulation encapsulation);
  Tencapsulation encapsulation() const { return encapsulation_; }

  // Encodes n frame bytes and queues them. Returns false when queued; true
  // when not (no channel, null or empty frame, a frame longer than
  // MLP_FRAME_CAPACITY, or no room in the queue).
  bool sendFrame(const uint8_t* frame, size_t length);
  // True while bytes wait or are being sent.
  bool sending() const { return busy_ || !queue_.empty(); }
  // Bytes waiting in the queue (not counting a send in progress).
  size_t queuedBytes() const { return queuedBytes_; }

  // Pipe side: bytes from the PC, and a call that started or ended.
  void pipeReceive(const uint8_t* data, size_t length);
  void pipeReset();

  // Counters since construction.
  uint64_t framesReceived() const { return framesReceived_; }
  uint64_t framesSent() const { return framesSent_; }   // frames queued by sendFrame
  uint64_t framesDropped() const { return framesDropped_; }  // refused by sendFrame or lost in the queue

  // "name" and "encapsulation" ("mscp", "mscp_wakeup", "none").
  void set(const char* name, const char* value) override;
  // Events of the attached channel (arrivals, sends, connection changes).
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  enum class Tkind { kNone, kSerial, kTcp, kPipe };

  void detachChannel();
  // Feeds one received chunk to the decoder, handing up complete frames.
  void decode(const uint8_t* data, size_t length);
  // Starts the next send when the channel is free.
  void pump();
  // The channel refused or failed a send: everything queued is lost.
  void dropQueue();
  // Empties decoder and queue (a new connection).
  void reset();

  Tkind kind_ = Tkind::kNone;             // channel in use
  Tserial_resource* serial_ = nullptr;    // when kind_ is kSerial
  Ttcp_connection* tcp_ = nullptr;        // when kind_ is kTcp
  Tdevice_pipe* pipe_ = nullptr;          // when kind_ is kPipe
  Tlink_decoder decoder_;                 // incoming framing
  Tencapsulation encapsulation_ = Tencapsulation::kMscp;  // outgoing framing
  Tframe_handler frameHandler_;           // receives complete frames
  std::deque<std::vector<uint8_t>> queue_;  // encoded frames waiting, oldest first
  size_t frontSent_ = 0;                  // bytes of queue_.front() already handed to the channel
  size_t queuedBytes_ = 0;                // bytes in queue_ not yet handed to the channel
  std::vector<uint8_t> inFlight_;         // the piece being sent (the TCP connection does not copy)
  bool inFlightEndsFrame_ = false;        // inFlight_ is the last piece of its frame
  bool busy_ = false;                     // a send is in progress
  uint64_t framesReceived_ = 0;           // frames handed to the handler
  uint64_t framesSent_ = 0;               // frames accepted by sendFrame
  uint64_t framesDropped_ = 0;            // frames refused or lost
};
