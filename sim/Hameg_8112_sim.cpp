/*
 * Simulates a serial instrument. Incoming bytes are gathered into lines, and each line is logged
 * with its monotonic time. "0002" and "0023" select the function, and "0161" asks for a reading,
 * answered at once or after a timer. Replies queue in an outbox that is sent one chunk at a time,
 * and a chunk is removed only when the port reports it sent.
 */
#include "sim/Hameg_8112_sim.h"

#include <algorithm>
#include <utility>

#include "core/Clock.h"
#include "transport/Serial_resource_posix.h"

Thameg_8112_sim::Thameg_8112_sim() : Thameg_8112_sim(std::make_unique<Tserial_resource_posix>()) {}

Thameg_8112_sim::Thameg_8112_sim(std::unique_ptr<Tserial_worker> worker) : port_(std::move(worker)) {
  set("name", "multimeter sim");
  port_.set("name", "multimeter sim port");
  port_.attach(this);
  delay_.set("name", "multimeter sim delay");
  delay_.attach(this);
  // Starts with a zero reading; setReading appends the CRLF terminator.
  setReading("+0.000E+0");
}

Thameg_8112_sim::~Thameg_8112_sim() {
  delay_.stop();
  port_.detach(this);
  delay_.detach(this);
}

uint32_t Thameg_8112_sim::open(const char* port, uint32_t baud) {
  port_.setReadChunk(SERIAL_MAX_SIZE);
  // Resets the partial line and the send state, so nothing from an earlier session carries over.
  line_.clear();
  outbox_.clear();
  sending_ = 0;
  return port_.open(port, baud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
}

void Thameg_8112_sim::close() {
  delay_.stop();
  delayedReplies_ = 0;
  port_.close();
}

void Thameg_8112_sim::setReading(const char* text) {
  replyBytes_ = text != nullptr ? text : "";
  replyBytes_ += "\r\n";
}

void Thameg_8112_sim::setReply(const uint8_t* data, size_t length) {
  replyBytes_.clear();
  if (data != nullptr) replyBytes_.assign(reinterpret_cast<const char*>(data), length);
}

void Thameg_8112_sim::OnNotification(TeventResource* source, uint8_t code) {
  if (source == &port_) {
    switch (code) {
      case SERIAL_DATA_ARRIVAL: {
        const uint8_t* data = port_.rxData();
        // A null buffer counts as empty, and the length is capped at the read chunk set in open.
        const size_t length = data != nullptr ? std::min(port_.rxLength(), SERIAL_MAX_SIZE) : 0;
        for (size_t i = 0; i < length; ++i) receive(data[i]);
        port_.rxDone();
        break;
      }
      case SERIAL_DATA_SENT:
        // Drops only the chunk just sent; replies queued meanwhile stay for flush.
        outbox_.erase(0, std::min(sending_, outbox_.size()));
        sending_ = 0;
        flush();
        break;
      case SERIAL_DISCONNECTED:
        outbox_.clear();
        sending_ = 0;
        break;
      default:
        break;
    }
    return;
  }
  if (source == &delay_ && code == SEQUENCE_SUCCESS && delayedReplies_ > 0) {
    // Each timer success sends one pending reply and restarts the timer while more remain, so a
    // burst of requests is answered replyDelayMs_ apart.
    --delayedReplies_;
    reply();
    if (delayedReplies_ > 0) delay_.start(replyDelayMs_);
  }
}

void Thameg_8112_sim::receive(uint8_t byte) {
  if (byte == '\n') {
    command();
    line_.clear();
  } else if (byte != '\r' && line_.size() < kMaxCommand) {
    line_.push_back(static_cast<char>(byte));
  }
}

void Thameg_8112_sim::command() {
  commands_.push_back(Tcommand{line_, programClock().monotonicMs()});
  if (line_ == "0002") function_ = Tfunction::kDcVoltage;
  if (line_ == "0023") function_ = Tfunction::kDcCurrent;
  if (line_ != "0161" || silent_) return;
  if (replyDelayMs_ == 0) {
    reply();
    return;
  }
  ++delayedReplies_;
  // A running timer will already drain the new count.
  if (!delay_.running()) delay_.start(replyDelayMs_);
}

void Thameg_8112_sim::reply() {
  ++repliesSent_;
  // A readingSource_ callback overrides replyBytes_ and gets CRLF added; setReply bytes go out
  // verbatim.
  outbox_ += readingSource_ ? readingSource_(function_) + "\r\n" : replyBytes_;
  flush();
}

void Thameg_8112_sim::flush() {
  if (sending_ != 0 || outbox_.empty()) return;
  const size_t n = std::min(outbox_.size(), SERIAL_MAX_SIZE);
  if (port_.sendData(reinterpret_cast<const uint8_t*>(outbox_.data()), n)) {
    outbox_.clear();  // the port is closed: nobody to answer
    return;
  }
  sending_ = n;
}
