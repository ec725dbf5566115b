/*
 * Runs the device side of a CCP port. onFrame checks each frame and hands it by type to onInit,
 * onRequest, onNext or onLateAcknowledge, which move state_ through Tstate. Answers go out through
 * startAnswer, then sendPart, then sendAnswer. sendAnswer builds each frame into lastFrame_, so
 * resendLast can repeat it exactly for retransmitted requests, lost parts and timer ticks. The one
 * timer_ has two jobs, told apart by waitingForDelay_: first it counts the handler's late delay,
 * then the interval between late repetitions. endExchange is the shared reset used before every
 * new exchange.
 */
#include "sim/Ccp_responder.h"

#include <algorithm>
#include <utility>

#include "core/Log.h"

Tccp_decision Tccp_decision::answer(uint8_t type, std::vector<uint8_t> arguments) {
  Tccp_decision d;
  d.kind = Tkind::kAnswer;
  d.type = type;
  d.arguments = std::move(arguments);
  return d;
}

// The final answer travels inside the PENDING decision, and onRequest keeps it in answer_ until
// the delay runs out or finishPending is called.
Tccp_decision Tccp_decision::pending(uint32_t lateDelayMs, uint8_t type, std::vector<uint8_t> arguments) {
  Tccp_decision d;
  d.kind = Tkind::kPending;
  d.type = type;
  d.arguments = std::move(arguments);
  d.lateDelayMs = lateDelayMs;
  return d;
}

// type and arguments keep their defaults; onRequest looks only at kind for a silent decision.
Tccp_decision Tccp_decision::silent() {
  Tccp_decision d;
  d.kind = Tkind::kSilent;
  return d;
}

Tccp_responder::Tccp_responder() {
  set("name", "ccp responder");
  timer_.set("name", "ccp responder timer");
  // Attaching routes the timer's completion to OnNotification, which drives both late delays and
  // repetitions.
  timer_.attach(this);
}

// Binding to null unregisters the port and, through endExchange, stops the timer.
Tccp_responder::~Tccp_responder() { bind(nullptr, 0); }

void Tccp_responder::bind(Tdevice_mlp* mlp, uint8_t port) {
  // The old port number is used to unregister before port_ is overwritten.
  if (mlp_ != nullptr) mlp_->unregisterPort(port_, this);
  mlp_ = mlp;
  port_ = port;
  if (mlp_ != nullptr) mlp_->registerPort(port_, this);
  endExchange();
  state_ = Tstate::kUnsynchronised;
  // With lastFrame_ cleared, a retransmission before the next answer sends nothing.
  lastFrame_.count = 0;
}

void Tccp_responder::restart() {
  endExchange();
  // kRestarted makes onRequest adopt the next request's number.
  state_ = Tstate::kRestarted;
  lastFrame_.count = 0;
}

// Example: 0 becomes 1, and anything above kMaxPartSize becomes kMaxPartSize, so sendAnswer never
// has to cut a part short.
void Tccp_responder::setPartSize(size_t bytes) { partSize_ = std::clamp<size_t>(bytes, 1, kMaxPartSize); }

void Tccp_responder::onFrame(const Tframe_record& frame) {
  // The frame layer has checked size and checksum; a CCP packet needs its
  // type and number on top.
  if (frame.count < CCP_MIN_FRAME || frame.payloadLength() < 2 ||
      static_cast<size_t>(frame.payloadLength()) + 5 > frame.count) {
    // The stated payload must fit in the received byte count with 5 bytes to spare; a frame that
    // does not is dropped without an answer.
    return;
  }
  const uint8_t type = frame.bytes[CCP_TYPE];
  const uint8_t number = frame.bytes[CCP_SEQUENCE];
  // Bit 10 of verbose traces every frame, both received and sent.
  if (verbose & (1u << 10)) {
    print_message2("%s : rx type 0x%02X number %d [state %d, last %d]", name(), type, number,
                   static_cast<int>(state_), last_);
  }
  // INIT is tested before ccpIsAnswer, so it is always handled. Any other non-answer type is a
  // request, and among answer types only NEXT and LATE ACK have an effect.
  if (type == CCP_SEQ_INIT) {
    onInit(number);
  } else if (!ccpIsAnswer(type)) {
    onRequest(frame, number);
  } else if (type == CCP_NEXT) {
    onNext(number);
  } else if (type == CCP_LATE_ACKNOWLEDGE) {
    onLateAcknowledge(number);
  }
  // Other answer types from the PC mean nothing to a device.
}

void Tccp_responder::onInit(uint8_t number) {
  endExchange();
  state_ = Tstate::kIdle;
  // sendAnswer stores the INIT's number in last_, so INIT 20 makes request 21 the new one.
  sendAnswer(CCP_STATUS_OK, number, nullptr, 0);
}

void Tccp_responder::onRequest(const Tframe_record& frame, uint8_t number) {
  if (state_ == Tstate::kUnsynchronised) return;
  if (state_ == Tstate::kRestarted) {
    // Fresh from a start: whatever number comes is the next one.
    state_ = Tstate::kIdle;
    // The cast wraps, so a first request numbered 0 sets last_ to 255 and then passes the
    // new-request test below.
    last_ = static_cast<uint8_t>(number - 1);
  }

  if (number == last_) {
    // A retransmission: the PC did not get what we sent for this number.
    if (state_ == Tstate::kLate) {
      // It missed the PENDING, so it takes the late answer as an ordinary
      // one: no acknowledgement will come, and parts go on the ordinary way.
      timer_.stop();
      lateMode_ = false;
      state_ = partOffset_ >= answer_.size() ? Tstate::kIdle : Tstate::kParts;
    }
    // In kPending lastFrame_ still holds PENDING, so the PC gets PENDING again. After a silent
    // decision lastFrame_ is empty and nothing goes out.
    resendLast();
    return;
  }
  // Numbers wrap: with last_ 255, only 0 is new.
  if (number != static_cast<uint8_t>(last_ + 1)) return;

  // A new request; whatever was still going on is over.
  endExchange();
  const uint8_t type = frame.bytes[CCP_TYPE];
  const uint8_t* arguments = frame.bytes.data() + CCP_ARGUMENTS;
  // The argument count is the payload minus the type and number bytes.
  const size_t length = static_cast<size_t>(frame.payloadLength()) - 2;

  Tccp_decision decision;
  // Neither refusal nor a missing handler counts in requestsHandled_.
  if (refusing_ || !handler_) {
    decision = Tccp_decision::answer(CCP_STATUS_FAIL);
  } else {
    ++requestsHandled_;
    decision = handler_(type, arguments, length);
  }

  // last_ takes the request's number first, because startAnswer sends its first frame with last_.
  last_ = number;
  switch (decision.kind) {
    case Tccp_decision::Tkind::kAnswer:
      startAnswer(decision.type, std::move(decision.arguments), false);
      break;
    case Tccp_decision::Tkind::kPending:
      answerType_ = decision.type;
      answer_ = std::move(decision.arguments);
      partOffset_ = 0;
      lateMode_ = true;
      state_ = Tstate::kPending;
      sendAnswer(CCP_STATUS_PENDING, number, nullptr, 0);
      // A zero delay leaves the timer stopped, and the answer then waits for finishPending.
      if (decision.lateDelayMs > 0) {
        waitingForDelay_ = true;
        timer_.stop();
        timer_.start(decision.lateDelayMs);
      }
      break;
    case Tccp_decision::Tkind::kSilent:
      // Clearing lastFrame_ keeps retransmissions of this request silent as well.
      lastFrame_.count = 0;
      state_ = Tstate::kIdle;
      break;
  }
}

void Tccp_responder::onNext(uint8_t number) {
  const bool partsLeft = partOffset_ < answer_.size();
  if (state_ == Tstate::kLate) {
    // The PC names the part it just received; the next one goes out with
    // the following number.
    if (lateMode_ && partsLeft && number == last_) sendPart(static_cast<uint8_t>(last_ + 1));
    return;
  }
  if (state_ == Tstate::kParts && number == static_cast<uint8_t>(last_ + 1)) {
    sendPart(number);
  } else if ((state_ == Tstate::kParts || state_ == Tstate::kIdle) && number == last_) {
    // In kIdle this repeats the final part or the single answer frame.
    resendLast();  // the part (or last part) for this NEXT was lost
  }
}

void Tccp_responder::onLateAcknowledge(uint8_t number) {
  // Earlier parts end with a NEXT; only the frame holding the last part is ended by an
  // acknowledgement naming it.
  if (state_ == Tstate::kLate && partOffset_ >= answer_.size() && number == last_) {
    endExchange();
  }
}

bool Tccp_responder::finishPending(uint8_t type, const std::vector<uint8_t>& arguments) {
  // Once the exchange has ended or been replaced, a call sends nothing.
  if (state_ != Tstate::kPending) return false;
  timer_.stop();
  waitingForDelay_ = false;
  startAnswer(type, arguments, lateMode_);
  return true;
}

void Tccp_responder::startAnswer(uint8_t type, std::vector<uint8_t> arguments, bool late) {
  answerType_ = type;
  answer_ = std::move(arguments);
  partOffset_ = 0;
  lateMode_ = late;
  // The first frame carries the request's number, already in last_.
  sendPart(last_);
}

void Tccp_responder::sendPart(uint8_t number) {
  const size_t size = answer_.size();
  // Example: 10 bytes at part size 4 give PART_FIRST with 4 bytes, PART with 4, then the answer's
  // own type with 2. 3 bytes at the maximum size give one frame of the answer's type. An empty
  // answer gives one frame with no arguments.
  const size_t remaining = size - std::min(partOffset_, size);
  uint8_t type = answerType_;
  size_t n = remaining;
  if (partOffset_ > 0 || remaining > partSize_) {
    n = std::min(partSize_, remaining);
    if (partOffset_ + n < size) type = partOffset_ == 0 ? CCP_PART_FIRST : CCP_PART;
  }
  sendAnswer(type, number, answer_.data() + partOffset_, n);
  partOffset_ += n;
  const bool done = partOffset_ >= size;
  // Late mode restarts the repetition timer for every part, so each part repeats until its NEXT or
  // the acknowledgement arrives.
  if (lateMode_) {
    state_ = Tstate::kLate;
    timer_.stop();
    timer_.start(lateRepeatMs_);
  } else {
    state_ = done ? Tstate::kIdle : Tstate::kParts;
  }
}

void Tccp_responder::sendAnswer(uint8_t type, uint8_t number, const uint8_t* arguments, size_t length) {
  uint8_t payload[MLP_MAX_PAYLOAD];
  // The cap keeps type, number and arguments inside payload.
  length = std::min(length, kMaxPartSize);
  payload[0] = type;
  payload[1] = number;
  if (length > 0) std::copy_n(arguments, length, payload + 2);
  // last_ and repeats_ follow every frame, even when unbound, where the empty lastFrame_ makes
  // resendLast send nothing.
  last_ = number;
  repeats_ = 0;
  if (mlp_ == nullptr) {
    lastFrame_.count = 0;
    return;
  }
  buildFrame(lastFrame_, mlp_->pcAddress(), mlp_->address(), port_, payload, length + 2);
  if (verbose & (1u << 10)) {
    print_message2("%s : tx type 0x%02X number %d, %d argument bytes", name(), type, number,
                   static_cast<int>(length));
  }
  ++framesSent_;
  mlp_->sendRaw(lastFrame_.bytes.data(), lastFrame_.count);
}

void Tccp_responder::resendLast() {
  // Repetitions count in framesSent_ too.
  if (mlp_ == nullptr || lastFrame_.count == 0) return;
  ++framesSent_;
  mlp_->sendRaw(lastFrame_.bytes.data(), lastFrame_.count);
}

void Tccp_responder::endExchange() {
  timer_.stop();
  waitingForDelay_ = false;
  lateMode_ = false;
  answer_.clear();
  partOffset_ = 0;
  repeats_ = 0;
  // Unsynchronised and restarted states are kept, so an INIT or number adoption is still needed.
  if (state_ != Tstate::kUnsynchronised && state_ != Tstate::kRestarted) state_ = Tstate::kIdle;
}

void Tccp_responder::OnNotification(TeventResource* source, uint8_t code) {
  if (source != &timer_ || code != SEQUENCE_SUCCESS) return;
  // The late delay has run out: the stored answer is delivered just as if finishPending had been
  // called, as a copy separate from the answer_ that startAnswer replaces.
  if (state_ == Tstate::kPending && waitingForDelay_) {
    const std::vector<uint8_t> arguments = answer_;
    finishPending(answerType_, arguments);
    return;
  }
  if (state_ != Tstate::kLate) return;
  // With a limit of 3, the fourth expiry returns without restarting the timer, so repeating stops
  // until a new frame resets repeats_.
  if (lateRepeatLimit_ != 0 && repeats_ >= lateRepeatLimit_) return;
  ++repeats_;
  resendLast();
  timer_.start(lateRepeatMs_);
}
