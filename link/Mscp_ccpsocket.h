// Tmscp_ccpSocket: reliable request/answer exchanges with one device service
// (one port of one peer address) over the frame dispatcher.
//
// Requester side. The socket first synchronises a sequence number with the
// device (an INIT exchange), then sends one request at a time and resends it
// on the tick until an answer with the matching sequence number arrives. An
// answer may come in parts (PART_FIRST, PART ..., then a final answer; the
// socket asks for each next part with NEXT), or as PENDING followed later by
// a late final answer that the socket acknowledges (LATE ACK).
//
//   state                    meaning
//   CLOSED                   no synchronised number; the next request starts
//                            with an INIT exchange
//   WAIT_INIT_ACK            INIT sent, waiting for its answer
//   WAIT_REQ_ACK             request (or NEXT) sent, waiting for its answer
//   READY                    synchronised and idle; falls back to CLOSED after
//                            the ready hold without traffic
//   BUSY                     a final answer arrived; the owner reads it and
//                            calls endAnswer()
//   REQUEST_MODE_WAIT_LATE   the device answered PENDING; waiting for the late
//                            final answer up to the late wait
//
// The sequence number starts at 20 and is never reset; it advances once per
// INIT exchange and once per answer accepted with the current number. While
// waiting for a request's answer a NEXT carries the advanced number; while
// waiting for a late answer it carries the number of the part just received
// (the number advances afterwards).
//
// Responder side (minimal): the device's INIT is answered by the socket
// itself; a new request from the device (the responder number + 1) is kept as
// deviceRequest() and reported with CCPSOCKET_REQUEST_ARRIVAL; a repeated
// request (the same number) is answered again with the last responder answer.
//
// Events to the owner are synchronous OnNotification(socket, code) calls,
// always the last thing the socket does for the frame or tick that caused
// them (so the owner may send the next request from inside its handler):
//   CCPSOCKET_ACK_TIMEOUT      no answer after all retransmissions, or the late
//                              wait ran out (the socket is CLOSED)
//   CCPSOCKET_ANSWER_ARRIVAL   a final answer: answerFrame(), answerData() and
//                              answerLength() hold it; BUSY until endAnswer()
//   CCPSOCKET_REQUEST_ARRIVAL  the device sent a new request: deviceRequest()
//   CCPSOCKET_PENDING_ARRIVAL  the device answered PENDING
//
// The tick: the owner calls OnTimer() once per second. With the defaults an
// unanswered request is retransmitted 4 times, 3 ticks apart, and
// CCPSOCKET_ACK_TIMEOUT follows 3 ticks after the last retransmission.
//
// Traces (verbose bits): 3 "Re-Transmit"; 8 requests, rejections and received
// frames; 9 every tick; 10 every control frame sent and received frames.
//
// Received frames are checked before their arguments are read: a frame must
// hold at least 7 bytes and all the bytes its length byte announces.
//
// Loop thread only. No allocation: every frame record and the answer buffer
// are members. A bound socket registers with its dispatcher; it unregisters
// when rebound, unbound or destroyed, so the dispatcher must outlive the
// binding (unbind first when the dispatcher goes away earlier).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/Event_resource.h"
#include "link/Ccp_format.h"
#include "link/Mlp_dispatcher_interface.h"
#include "link/Mlp_format.h"

// Events of the socket to its owner.
enum : uint8_t {
  CCPSOCKET_ACK_TIMEOUT = 0,
  CCPSOCKET_ANSWER_ARRIVAL = 1,
  CCPSOCKET_REQUEST_ARRIVAL = 2,
  CCPSOCKET_PENDING_ARRIVAL = 3,
};

class Tmscp_ccpSocket : public TeventResource {
 public:
  // Requester states.
  enum State : uint8_t {
    CLOSED = 0,
    WAIT_INIT_ACK = 1,
    WAIT_REQ_ACK = 2,
    READY = 3,
    BUSY = 4,
    REQUEST_MODE_WAIT_LATE = 5,
  };
  // Responder states.
  enum Responder_state : uint8_t {
    RESPONDER_CLOSED = 0,     // no INIT received from the device yet
    RESPONDER_READY = 1,      // synchronised with the device's requests
    RESPONDER_ANSWERING = 2,  // an answer to the device is outstanding; answerSent()
                              // returns to READY (the socket never enters it itself)
  };

  // The arguments of all parts of one answer: at most this many bytes minus
  // one are kept.
  static constexpr size_t kAnswerCapacity = 2000;
  // The first sequence number of a new socket.
  static constexpr uint8_t kFirstSequenceNumber = 20;
  // The most argument bytes a request can carry (length byte L = n + 2).
  static constexpr size_t kMaxArguments = MLP_MAX_PAYLOAD - 2;

  Tmscp_ccpSocket() = default;
  // Unregisters from the dispatcher it is bound to.
  ~Tmscp_ccpSocket() override;

  // Binds the socket to a dispatcher, a port and a peer: unregisters from the
  // previous binding first, then registers for (port, peer). A negative peer
  // means any peer (learned from the first INIT the device sends); other
  // values use their low byte. A registration that the dispatcher refuses
  // (another object already takes these frames) is logged as an error. The
  // requester is left CLOSED; the sequence number is kept. With a null
  // dispatcher the socket is left unbound.
  void bind(Tmlp_dispatcher_interface* dispatcher, uint8_t port, int peer);
  // Unregisters from the dispatcher and forgets it; the requester is left
  // CLOSED. Nothing when not bound.
  void unbind();

  // This end's address written into frames (0 unless set).
  void setSourceAddress(uint8_t address) { sourceAddress_ = address; }
  // Ticks READY stays valid without traffic (default 10).
  void setReadyHold(uint8_t ticks) { readyHold_ = ticks; }
  // Retransmissions leave this many ticks plus one apart (default 2).
  void setRetransmitInterval(uint8_t ticks) { retransmitInterval_ = ticks; }
  // Retransmissions before giving up (default 4).
  void setRetransmitCount(uint8_t count) { retransmitCount_ = count; }
  // Ticks to wait for a late final answer after PENDING (default 20; 0 gives
  // up at the next tick).
  void setLateWait(uint32_t ticks) { lateWait_ = ticks; }

  // Sends a request. The caller has filled the type (frame byte 4, below
  // 0xF0) and n argument bytes from frame byte 6; the socket fills the
  // addresses, the length, the port and the sequence number, and seals the
  // frame (so `frame` is changed). Accepted only in CLOSED (an INIT exchange
  // runs first) and READY (sent at once); otherwise, and when n exceeds
  // kMaxArguments, the request is rejected and only traced. The answer data
  // are emptied in every case; a null frame does nothing else.
  void sendRequest(Tframe_record* frame, size_t n);
  // One tick: retransmissions and their timeout, the ready hold, the late
  // wait.
  void OnTimer();
  // The owner has read the answer: BUSY becomes READY. Nothing otherwise.
  void endAnswer();
  // The application answered the device's request: ANSWERING becomes READY.
  void answerSent();

  // The request as sendRequest() sealed it. Its sequence number is the one
  // current at that call: after an INIT exchange the request leaves with the
  // next number (the type and the arguments are the same).
  const Tframe_record& lastRequest() const { return lastRequest_; }
  // The last final answer frame, as received.
  const Tframe_record& answerFrame() const { return answerFrame_; }
  // The arguments of all parts of the current answer, answerLength() bytes.
  const uint8_t* answerData() const { return answerData_.data(); }
  uint16_t answerLength() const { return answerLength_; }
  // The last request received from the device.
  const Tframe_record& deviceRequest() const { return deviceRequest_; }

  // The state text used in traces, padded to 13 characters: "CLOSED       ",
  // "WAIT_INIT_ACK", "WAIT_REQ_ACK ", "READY        ", "BUSY         ",
  // "REQUEST_MODE_WAIT_LATE".
  const char* stateName() const;
  // "CCPSOCKET_ACK_TIMEOUT", "CCPSOCKET_ANSWER_ARRIVAL",
  // "CCPSOCKET_REQUEST_ARRIVAL", "CCPSOCKET_PENDING_ARRIVAL"; "" otherwise.
  const char* eventText(uint8_t code) override;

  // Only (dispatcher, MLP_EVENT_MSG_ARRIVAL) is handled: the frame is taken
  // from the dispatcher, handled as a request (type below 0xF0) or an answer,
  // and released.
  void OnNotification(TeventResource* source, uint8_t code) override;

  // Inspection.
  State state() const { return state_; }
  uint8_t sequenceNumber() const { return sequenceNumber_; }
  uint8_t peerAddress() const { return peerAddress_; }
  bool anyPeer() const { return anyPeer_; }
  uint8_t port() const { return port_; }
  Tmlp_dispatcher_interface* dispatcher() const { return dispatcher_; }
  Responder_state responderState() const { return responderState_; }
  // Retransmissions (of requests and INITs) sent since construction.
  uint32_t retransmissions() const { return retransmissions_; }
  uint8_t responderSequenceNumber() const { return responderSequenceNumber_; }

 private:
  // The answer side of a received frame (type 0xF0 and above).
  void answerReceived(const Tframe_record& frame);
  // The request side of a received frame (type below 0xF0).
  void requestReceived(const Tframe_record& frame);
  // The table of answers with the current sequence number. Returns the event
  // for the owner, or -1 for none.
  int acceptAnswer(const Tframe_record& frame);
  // Adds the frame's arguments to the answer data, unless they would fill it.
  void appendArguments(const Tframe_record& frame);
  // A control frame (length 2): header, type and sequence number, sealed.
  void buildControl(Tframe_record& frame, uint8_t type, uint8_t number) const;
  // Sends INIT with the current number.
  void sendInit();
  // Sends NEXT with `number`; when `retransmit` it also becomes the
  // retransmission frame and the retransmission count restarts.
  void sendNext(uint8_t number, bool retransmit);
  // Stamps the current number into the retransmission frame and sends it.
  void sendRetransmissionFrame();
  // Hands a sealed frame to the dispatcher (nothing when not bound).
  void send(const Tframe_record& frame);
  // The hex dump of a frame.
  static void dump(const Tframe_record& frame);
  // The peer value registered with the dispatcher.
  int16_t registeredPeer() const { return anyPeer_ ? -1 : static_cast<int16_t>(peerAddress_); }

  uint8_t peerAddress_ = 255;                        // device address: destination of requests, source of answers
  bool anyPeer_ = true;                              // the peer is learned from the device's first INIT
  uint8_t sourceAddress_ = 0;                        // this end's address written into frames
  uint8_t port_ = 0;                                 // the service's port
  uint8_t readyHold_ = 10;                           // ticks READY stays valid without traffic
  uint8_t retransmitInterval_ = 2;                   // ticks between retransmissions (plus one)
  uint8_t retransmitCount_ = 4;                      // retransmissions before giving up
  Tmlp_dispatcher_interface* dispatcher_ = nullptr;  // where frames go; not owned
  State state_ = CLOSED;                             // requester state
  uint8_t sequenceNumber_ = kFirstSequenceNumber;    // number of the current exchange; never reset
  bool requestAfterInit_ = false;                    // a request waits for the INIT exchange
  uint8_t readyTimer_ = 0;                           // ticks left in READY
  uint8_t retransmitTimer_ = 0;                      // ticks left before the next retransmission
  uint8_t retransmissionsLeft_ = 0;                  // retransmissions still allowed
  uint32_t retransmissions_ = 0;                     // retransmissions sent since construction
  Tframe_record lastRequest_;                        // the request as sent
  Tframe_record retransmissionFrame_;                // what the tick resends: the request or the last NEXT
  Tframe_record answerFrame_;                        // the last final answer, as received
  std::array<uint8_t, kAnswerCapacity> answerData_{};  // arguments of all parts of the answer
  uint16_t answerLength_ = 0;                        // bytes in answerData_
  uint8_t lateSequenceNumber_ = 0;                   // number of the late answer to acknowledge
  bool lateAcknowledge_ = false;                     // late answers with that number are acknowledged
  uint32_t lateTimer_ = 0;                           // ticks left in REQUEST_MODE_WAIT_LATE
  uint32_t lateWait_ = 20;                           // ticks to wait for a late answer
  Responder_state responderState_ = RESPONDER_CLOSED;  // responder side state
  uint8_t responderSequenceNumber_ = 0;              // number of the device's current request
  Tframe_record responderAnswer_;                    // the last answer sent to the device's requests
  Tframe_record deviceRequest_;                      // the last request received from the device
  Tframe_record control_;                            // scratch record for INIT, NEXT and LATE ACK
};
