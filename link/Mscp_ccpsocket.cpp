/*
 * Runs both sides of a sequenced request/answer exchange over a frame dispatcher. The requester
 * sends one request at a time, resends it from OnTimer() until an answer with the current sequence
 * number arrives, and gathers partial or late answers into answerData_. The responder answers the
 * device's INIT and reports the device's new requests. Frames arrive through OnNotification(),
 * which sends answer types to answerReceived() and acceptAnswer() and the rest to
 * requestReceived(). Outgoing frames are built in member records and handed to the dispatcher by
 * send(), and each owner event is raised as the last step of its handler.
 */
#include "link/Mscp_ccpsocket.h"

#include <cstring>

#include "core/Log.h"

namespace {

constexpr uint32_t kTraceInfo = 1u << 3;       // "Re-Transmit"
constexpr uint32_t kTraceRequests = 1u << 8;   // requests, rejections, received frames
constexpr uint32_t kTraceTicks = 1u << 9;      // every tick
constexpr uint32_t kTraceControl = 1u << 10;   // control frames sent, received frames

// True when the frame holds a whole CCP packet: the header, a type, a
// sequence number, and every byte its length byte announces.
bool wholePacket(const Tframe_record& frame) {
  // The count must fit the record's storage, so later reads of the length byte and the arguments
  // stay inside bytes.
  if (frame.count < CCP_MIN_FRAME || frame.count > frame.bytes.size()) return false;
  const size_t length = frame.payloadLength();
  // The length byte covers the type, the sequence number and the arguments, so it is at least 2.
  // For example, L = 4 (two arguments) needs a count of at least 9.
  return length >= 2 && length + 5 <= frame.count;
}

}  // namespace

Tmscp_ccpSocket::~Tmscp_ccpSocket() {
  // Unbinding first removes this object from the dispatcher before its fields are reset.
  unbind();
  peerAddress_ = 255;
  port_ = 0;
  responderState_ = RESPONDER_CLOSED;
}

void Tmscp_ccpSocket::bind(Tmlp_dispatcher_interface* dispatcher, uint8_t port, int peer) {
  // Unregisters with the old port and peer before they are overwritten, because registeredPeer()
  // reads the fields that are replaced below.
  if (dispatcher_ != nullptr) dispatcher_->unregisterSocket(this, port_, registeredPeer());
  dispatcher_ = dispatcher;
  port_ = port;
  // A negative peer means any peer, shown as address 255. Other values keep their low byte, so 300
  // becomes 44.
  if (peer < 0) {
    peerAddress_ = 255;
    anyPeer_ = true;
  } else {
    peerAddress_ = static_cast<uint8_t>(peer);
    anyPeer_ = false;
  }
  if (dispatcher_ != nullptr && dispatcher_->registerSocket(this, port_, registeredPeer())) {
    print_message2("ERROR : %s : port %d peer %d is already registered", name(), port_, registeredPeer());
  }
  // The requester restarts CLOSED, so the next request runs an INIT exchange first.
  // sequenceNumber_ is kept.
  state_ = CLOSED;
  readyTimer_ = 0;
  lateAcknowledge_ = false;
  lateTimer_ = 0;
}

void Tmscp_ccpSocket::unbind() {
  if (dispatcher_ == nullptr) return;
  dispatcher_->unregisterSocket(this, port_, registeredPeer());
  dispatcher_ = nullptr;
  state_ = CLOSED;
  readyTimer_ = 0;
  lateAcknowledge_ = false;
  lateTimer_ = 0;
}

void Tmscp_ccpSocket::sendRequest(Tframe_record* frame, size_t n) {
  // The answer data are emptied before any check, so even a rejected request clears them.
  answerLength_ = 0;
  if (frame == nullptr) return;
  // Only CLOSED and READY may start a request. Any other state still owns retransmissionFrame_ and
  // the timers.
  if (state_ != CLOSED && state_ != READY) {
    if (verbose & kTraceRequests) print_message2("ERROR : Tmscp_ccpSocket::sendRequest Rejected (%d)", state_);
    return;
  }
  if (n > kMaxArguments) {
    print_message2("ERROR : %s : sendRequest, %d argument bytes do not fit a frame", name(), n);
    return;
  }
  lateAcknowledge_ = false;
  lateTimer_ = 0;

  frame->bytes[MLP_DESTINATION] = peerAddress_;
  frame->bytes[MLP_SOURCE] = sourceAddress_;
  // The length counts the type and sequence bytes plus the arguments, and the count covers six
  // leading bytes plus the arguments. For example, n = 3 gives L = 5 and a count of 9.
  frame->bytes[MLP_LENGTH] = static_cast<uint8_t>(n + 2);
  frame->bytes[MLP_PORT] = port_;
  frame->bytes[CCP_SEQUENCE] = sequenceNumber_;
  frame->count = static_cast<uint16_t>(n + 6);
  sealFrame(*frame);

  lastRequest_.copyFrom(*frame);
  // retransmissionFrame_ is what gets resent. sendRetransmissionFrame() restamps its sequence
  // number before each send.
  retransmissionFrame_.copyFrom(*frame);
  retransmitTimer_ = retransmitInterval_;
  retransmissionsLeft_ = retransmitCount_;

  if (verbose & kTraceRequests) {
    print_message2("[%s] sendRequest(%d)", stateName(), n);
    dump(*frame);
  }

  // From CLOSED, INIT goes out first. requestAfterInit_ makes acceptAnswer() send the stored
  // request once INIT is answered.
  if (state_ == CLOSED) {
    state_ = WAIT_INIT_ACK;
    requestAfterInit_ = true;
    sendInit();
  } else {
    state_ = WAIT_REQ_ACK;
    sendRetransmissionFrame();
  }
}

void Tmscp_ccpSocket::OnTimer() {
  if ((verbose & kTraceTicks) && state_ != CLOSED) {
    print_message2("%s [%s] OnTimer req_ret_tim=%d, req_ret_cnt=%d, request_init_timer = %d", name(), stateName(),
                   retransmitTimer_, retransmissionsLeft_, readyTimer_);
  }
  switch (state_) {
    case WAIT_INIT_ACK:
    case WAIT_REQ_ACK:
      // The timer counts down before each resend, so an interval of 2 sends every third tick. With
      // a count of 4, ACK_TIMEOUT comes three ticks after the fourth resend.
      if (retransmitTimer_ > 0) {
        --retransmitTimer_;
        return;
      }
      retransmitTimer_ = retransmitInterval_;
      if (retransmissionsLeft_ > 0) {
        if (verbose & kTraceInfo) print_message2("Re-Transmit");
        --retransmissionsLeft_;
        ++retransmissions_;
        if (state_ == WAIT_INIT_ACK) {
          sendInit();
        } else {
          sendRetransmissionFrame();
        }
        return;
      }
      // All retransmissions are spent: the socket is CLOSED before the owner hears of it, so the
      // owner can start afresh from its handler.
      state_ = CLOSED;
      notifyOwner(CCPSOCKET_ACK_TIMEOUT);
      return;
    case READY:
      if (readyTimer_ > 0) {
        --readyTimer_;
        return;
      }
      // An idle READY silently expires, and the next request runs INIT again.
      state_ = CLOSED;
      readyTimer_ = 0;
      lateAcknowledge_ = false;
      return;
    case REQUEST_MODE_WAIT_LATE:
      // The timer is decremented before the test, so a late wait of 0 or 1 gives up at the first
      // tick, and 20 gives up at the twentieth.
      if (lateTimer_ != 0) --lateTimer_;
      if (lateTimer_ == 0) {
        state_ = CLOSED;
        lateAcknowledge_ = false;
        notifyOwner(CCPSOCKET_ACK_TIMEOUT);
      }
      return;
    case CLOSED:
    case BUSY:
      return;
  }
}

void Tmscp_ccpSocket::endAnswer() {
  if (state_ != BUSY) return;
  readyTimer_ = readyHold_;
  state_ = READY;
}

void Tmscp_ccpSocket::answerSent() {
  if (responderState_ == RESPONDER_ANSWERING) responderState_ = RESPONDER_READY;
}

const char* Tmscp_ccpSocket::stateName() const {
  switch (state_) {
    // The names are padded to 13 characters so traces line up. The late-wait name is longer.
    case CLOSED: return "CLOSED       ";
    case WAIT_INIT_ACK: return "WAIT_INIT_ACK";
    case WAIT_REQ_ACK: return "WAIT_REQ_ACK ";
    case READY: return "READY        ";
    case BUSY: return "BUSY         ";
    case REQUEST_MODE_WAIT_LATE: return "REQUEST_MODE_WAIT_LATE";
  }
  return "";
}

const char* Tmscp_ccpSocket::eventText(uint8_t code) {
  switch (code) {
    case CCPSOCKET_ACK_TIMEOUT: return "CCPSOCKET_ACK_TIMEOUT";
    case CCPSOCKET_ANSWER_ARRIVAL: return "CCPSOCKET_ANSWER_ARRIVAL";
    case CCPSOCKET_REQUEST_ARRIVAL: return "CCPSOCKET_REQUEST_ARRIVAL";
    case CCPSOCKET_PENDING_ARRIVAL: return "CCPSOCKET_PENDING_ARRIVAL";
    default: return "";
  }
}

void Tmscp_ccpSocket::OnNotification(TeventResource* source, uint8_t code) {
  // Only arrival events from the bound dispatcher are handled; other sources and codes are
  // ignored.
  if (source == nullptr || source != dispatcher_ || code != MLP_EVENT_MSG_ARRIVAL) return;
  // Keep the dispatcher: the owner may rebind the socket while it handles an
  // event raised by this frame, and the frame must go back where it came from.
  Tmlp_dispatcher_interface* dispatcher = dispatcher_;
  if (const Tframe_record* frame = dispatcher->rxMessage()) {
    // The type byte is read only when the count reaches it and fits the record.
    if (frame->count > CCP_TYPE && frame->count <= frame->bytes.size()) {
      if (ccpIsAnswer(frame->bytes[CCP_TYPE])) {
        answerReceived(*frame);
      } else {
        requestReceived(*frame);
      }
    }
  }
  // Released for every handled arrival, through the saved pointer.
  dispatcher->releaseRxMessage();
}

void Tmscp_ccpSocket::answerReceived(const Tframe_record& frame) {
  if (verbose & (kTraceRequests | kTraceControl)) {
    print_message2("%s [%s] OnAnsRx", name(), stateName());
    dump(frame);
  }
  // Answers are taken only from the peer and only when the frame holds the whole packet.
  if (frame.source() != peerAddress_ || !wholePacket(frame)) return;
  const uint8_t number = frame.bytes[CCP_SEQUENCE];

  // Only answers carrying the current number reach the state table. A repeated late answer carries
  // the old number and still gets its acknowledgement below.
  const int event = number == sequenceNumber_ ? acceptAnswer(frame) : -1;

  // The late final answer is acknowledged at once, and again each time the
  // device repeats it, before the owner hears of it: the owner may start the
  // next request from its handler, which ends the acknowledging.
  if (lateAcknowledge_ && number == lateSequenceNumber_) {
    buildControl(control_, CCP_LATE_ACKNOWLEDGE, lateSequenceNumber_);
    if (verbose & kTraceControl) {
      print_message2("--->Send late ack");
      dump(control_);
    }
    send(control_);
  }
  if (event >= 0) notifyOwner(static_cast<uint8_t>(event));
}

int Tmscp_ccpSocket::acceptAnswer(const Tframe_record& frame) {
  const uint8_t type = frame.bytes[CCP_TYPE];
  switch (state_) {
    case WAIT_INIT_ACK:
      // The INIT answer advances the number, so the stored request leaves with the next number.
      // For example, INIT 20 is answered and the request goes out as 21.
      ++sequenceNumber_;
      if (requestAfterInit_) {
        requestAfterInit_ = false;
        retransmitTimer_ = retransmitInterval_;
        retransmissionsLeft_ = retransmitCount_;
        state_ = WAIT_REQ_ACK;
        sendRetransmissionFrame();
      } else {
        readyTimer_ = readyHold_;
        state_ = READY;
      }
      return -1;

    case WAIT_REQ_ACK:
      switch (type) {
        case CCP_STATUS_PENDING:
          // PENDING stops retransmission (the late-wait tick never resends) and starts the late
          // wait.
          state_ = REQUEST_MODE_WAIT_LATE;
          lateTimer_ = lateWait_;
          return CCPSOCKET_PENDING_ARRIVAL;
        case CCP_PART_FIRST:
          // PART_FIRST empties the buffer, so a restarted multipart answer does not append to
          // older parts.
          answerLength_ = 0;
          [[fallthrough]];
        case CCP_PART:
          appendArguments(frame);
          ++sequenceNumber_;
          // The NEXT carries the advanced number and becomes the frame OnTimer() resends.
          sendNext(sequenceNumber_, true);
          return -1;
        default:
          // Any other type is the final answer. The state stays BUSY until endAnswer().
          appendArguments(frame);
          ++sequenceNumber_;
          state_ = BUSY;
          answerFrame_.copyFrom(frame);
          return CCPSOCKET_ANSWER_ARRIVAL;
      }

    case REQUEST_MODE_WAIT_LATE:
      switch (type) {
        case CCP_STATUS_OK:
        case CCP_STATUS_FAIL:
          appendArguments(frame);
          // The number is remembered before it advances. For example, a late answer numbered 25
          // sets lateSequenceNumber_ to 25 and the current number to 26, and later copies numbered
          // 25 are acknowledged again.
          lateAcknowledge_ = true;
          lateSequenceNumber_ = sequenceNumber_;
          ++sequenceNumber_;
          state_ = BUSY;
          answerFrame_.copyFrom(frame);
          return CCPSOCKET_ANSWER_ARRIVAL;
        case CCP_PART_FIRST:
          answerLength_ = 0;
          [[fallthrough]];
        case CCP_PART:
          appendArguments(frame);
          // During the late wait, NEXT carries the number of the part just received and is not
          // made retransmittable; the number advances after sending.
          sendNext(sequenceNumber_, false);
          ++sequenceNumber_;
          return -1;
        default:
          return -1;
      }

    case CLOSED:
    case READY:
    case BUSY:
      return -1;
  }
  return -1;
}

void Tmscp_ccpSocket::requestReceived(const Tframe_record& frame) {
  if (verbose & (kTraceRequests | kTraceControl)) {
    print_message2("%s [%s] OnReqRx", name(), stateName());
    dump(frame);
  }
  if (!wholePacket(frame)) return;
  const uint8_t type = frame.bytes[CCP_TYPE];
  const uint8_t number = frame.bytes[CCP_SEQUENCE];

  if (type == CCP_SEQ_INIT) {
    if (!anyPeer_ && frame.source() != peerAddress_) return;
    // With any peer allowed, the INIT sender becomes the peer, which also changes where requests
    // go.
    if (anyPeer_) peerAddress_ = frame.source();
    responderState_ = RESPONDER_READY;
    responderSequenceNumber_ = number;
    // The OK answer is kept in responderAnswer_ so a repeated request with the same number can be
    // answered again.
    buildControl(responderAnswer_, CCP_STATUS_OK, responderSequenceNumber_);
    if (verbose & kTraceControl) {
      print_message2("--->Seq INIT");
      dump(responderAnswer_);
    }
    send(responderAnswer_);
    return;
  }

  // A responder in RESPONDER_ANSWERING or RESPONDER_CLOSED drops the device's requests.
  if (frame.source() != peerAddress_ || responderState_ != RESPONDER_READY) return;
  if (number == responderSequenceNumber_) {
    if (verbose & kTraceControl) {
      print_message2("--->retransmit answer");
      dump(responderAnswer_);
    }
    send(responderAnswer_);
  } else if (number == static_cast<uint8_t>(responderSequenceNumber_ + 1)) {
    responderSequenceNumber_ = number;
    deviceRequest_.copyFrom(frame);
    notifyOwner(CCPSOCKET_REQUEST_ARRIVAL);
  }
}

void Tmscp_ccpSocket::appendArguments(const Tframe_record& frame) {
  // wholePacket() has checked that the L - 2 arguments are inside the frame.
  const size_t n = frame.payloadLength() - 2;
  // The test uses >=, so at most kAnswerCapacity - 1 bytes are kept. A part that would reach the
  // limit is dropped whole, not cut: with 1990 bytes held, a 10-byte part is discarded.
  if (answerLength_ + n >= kAnswerCapacity) return;
  if (n > 0) std::memcpy(answerData_.data() + answerLength_, frame.bytes.data() + CCP_ARGUMENTS, n);
  answerLength_ = static_cast<uint16_t>(answerLength_ + n);
}

void Tmscp_ccpSocket::buildControl(Tframe_record& frame, uint8_t type, uint8_t number) const {
  frame.bytes[MLP_DESTINATION] = peerAddress_;
  frame.bytes[MLP_SOURCE] = sourceAddress_;
  // A control frame carries only the type and sequence number, so its length is 2.
  frame.bytes[MLP_LENGTH] = 2;
  frame.bytes[MLP_PORT] = port_;
  frame.bytes[CCP_TYPE] = type;
  frame.bytes[CCP_SEQUENCE] = number;
  sealFrame(frame);
}

void Tmscp_ccpSocket::sendInit() {
  buildControl(control_, CCP_SEQ_INIT, sequenceNumber_);
  if (verbose & kTraceControl) {
    print_message2("--->Send INIT");
    dump(control_);
  }
  send(control_);
}

void Tmscp_ccpSocket::sendNext(uint8_t number, bool retransmit) {
  buildControl(control_, CCP_NEXT, number);
  if (retransmit) {
    retransmissionFrame_.copyFrom(control_);
    retransmitTimer_ = retransmitInterval_;
    retransmissionsLeft_ = retransmitCount_;
  }
  if (verbose & kTraceControl) {
    print_message2("--->Send next");
    dump(control_);
  }
  send(control_);
}

void Tmscp_ccpSocket::sendRetransmissionFrame() {
  // The number may have advanced since sendRequest() (after an INIT exchange), so it is restamped
  // and the frame resealed.
  retransmissionFrame_.bytes[CCP_SEQUENCE] = sequenceNumber_;
  sealFrame(retransmissionFrame_);
  if (verbose & kTraceControl) {
    print_message2("--->Send waiting request");
    dump(retransmissionFrame_);
  }
  send(retransmissionFrame_);
}

void Tmscp_ccpSocket::send(const Tframe_record& frame) {
  if (dispatcher_ != nullptr) dispatcher_->sendMessage(this, &frame);
}

void Tmscp_ccpSocket::dump(const Tframe_record& frame) {
  // The count is clamped to the storage so a bad count cannot make the dump read past the record.
  hexDump(frame.bytes.data(), frame.count <= frame.bytes.size() ? frame.count : frame.bytes.size(), 16);
}
