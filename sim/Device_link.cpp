/*
 * Carries a substitute device's frames over one byte channel at a time: a serial port, a TCP
 * connection or an in-process pipe. Each attach call first detaches the previous channel.
 * sendFrame encodes a frame into the queue, and pump copies the next piece into inFlight_ and
 * hands it to the channel. The channel's "sent" event clears busy_ and pumps again, so only one
 * piece is ever outstanding. Received chunks arrive through OnNotification or pipeReceive and go
 * through decode, which hands each complete frame to the handler. reset (on connection changes and
 * detaching) and dropQueue (on a refused send) empty the shared queue state.
 */
#include "sim/Device_link.h"

#include <algorithm>

#include "core/Log.h"
#include "link/Mlp_format.h"
#include "transport/Serial_resource.h"
#include "transport/Tcp_connection.h"

// attachNone on the link runs its detachChannel, which clears pipeLink_ while it still names this
// pipe, so the link keeps no pointer to a destroyed pipe.
Tdevice_pipe::~Tdevice_pipe() {
  if (pipeLink_ != nullptr) pipeLink_->attachNone();
}

Tdevice_link::Tdevice_link() {
  set("name", "device link");
  // Caps how many bytes the decoder gathers for one frame.
  decoder_.setMaxLength(MLP_MAX_FRAME);
}

// Detaching here stops the channel from routing further events to a destroyed link; the channel
// itself stays open.
Tdevice_link::~Tdevice_link() { detachChannel(); }

// Detaches from the resources first, then clears the pointers, then calls reset. reset counts the
// waiting frames as dropped and clears inFlight_ and busy_ only after a TCP send using inFlight_
// has been terminated.
void Tdevice_link::detachChannel() {
  if (serial_ != nullptr) serial_->detach(this);
  if (tcp_ != nullptr) {
    // The connection sends straight from inFlight_: it must be done with it
    // before the buffer can go.
    if (busy_) tcp_->terminate();
    tcp_->detach(this);
  }
  // A pipe taken over by another link already names that link, and that pointer must stay.
  if (pipe_ != nullptr && pipe_->pipeLink_ == this) pipe_->pipeLink_ = nullptr;
  serial_ = nullptr;
  tcp_ = nullptr;
  pipe_ = nullptr;
  kind_ = Tkind::kNone;
  reset();
}

// Because of the detachChannel call, attaching nullptr leaves the link with no channel, exactly
// like attachNone.
void Tdevice_link::attachSerial(Tserial_resource* port) {
  detachChannel();
  if (port == nullptr) return;
  serial_ = port;
  kind_ = Tkind::kSerial;
  port->attach(this, true);
}

void Tdevice_link::attachTcp(Ttcp_connection* connection) {
  detachChannel();
  if (connection == nullptr) return;
  tcp_ = connection;
  kind_ = Tkind::kTcp;
  connection->attach(this, true);
}

void Tdevice_link::attachPipe(Tdevice_pipe* pipe) {
  detachChannel();
  if (pipe == nullptr) return;
  // Detaching the other link clears the pipe's back-pointer through its own detachChannel, so one
  // pipe never feeds two links.
  if (pipe->pipeLink_ != nullptr && pipe->pipeLink_ != this) pipe->pipeLink_->attachNone();
  pipe_ = pipe;
  kind_ = Tkind::kPipe;
  pipe->pipeLink_ = this;
}

void Tdevice_link::attachNone() { detachChannel(); }

// A pipe is not a TeventResource, so with a pipe attached this falls through and returns tcp_,
// which is null.
const TeventResource* Tdevice_link::channel() const {
  if (serial_ != nullptr) return serial_;
  return tcp_;
}

void Tdevice_link::setEncapsulation(Tencapsulation encapsulation) {
  encapsulation_ = encapsulation;
  // Both framed variants decode alike: the wake-up byte lies outside a frame.
  decoder_.setEncapsulation(encapsulation == Tencapsulation::kNone ? Tencapsulation::kNone
                                                                     : Tencapsulation::kMscp);
}

// A recognised encapsulation value is applied. An unrecognised one leaves the setting unchanged
// and is not passed to the base class. Every other name goes to TeventResource.
void Tdevice_link::set(const char* name, const char* value) {
  if (sameNoCase(name, "encapsulation")) {
    if (sameNoCase(value, "mscp")) setEncapsulation(Tencapsulation::kMscp);
    else if (sameNoCase(value, "mscp_wakeup")) setEncapsulation(Tencapsulation::kMscpWakeup);
    else if (sameNoCase(value, "none")) setEncapsulation(Tencapsulation::kNone);
    return;
  }
  TeventResource::set(name, value);
}

bool Tdevice_link::sendFrame(const uint8_t* frame, size_t length) {
  // Returning true means "not queued"; each refusal also counts as one dropped frame.
  if (kind_ == Tkind::kNone || frame == nullptr || length == 0 || length > MLP_FRAME_CAPACITY) {
    ++framesDropped_;
    return true;
  }
  // Sized for the worst case: each frame byte taking two bytes when escaped, plus three more. For
  // example, a 10-byte frame gets a 23-byte buffer, and resize trims it to the real length n.
  std::vector<uint8_t> encoded(2 * length + 3);
  const size_t n = encodeLinkFrame(frame, length, encapsulation_, encoded.data(), encoded.size());
  // The limit counts only bytes not yet handed to the channel. With 16000 bytes waiting, a
  // 500-byte encoding makes 16500 > 16384, so that frame is dropped while the queue keeps its
  // contents.
  if (n == 0 || queuedBytes_ + n > kQueueLimit) {
    ++framesDropped_;
    if (verbose & (1u << 8)) print_message2("%s : frame dropped, send queue full", name());
    return true;
  }
  encoded.resize(n);
  if (verbose & (1u << 9)) hexDumpLabelled("device link tx", encoded.data(), encoded.size(), 16);
  queue_.push_back(std::move(encoded));
  queuedBytes_ += n;
  ++framesSent_;
  // When a send is already in progress, pump does nothing; the channel's "data sent" event starts
  // the next piece.
  pump();
  return false;
}

// The loop goes on only while busy_ stays false, which happens with the pipe or after a refusal.
// Serial and TCP sends set busy_, so each pass sends one piece and returns.
void Tdevice_link::pump() {
  while (!busy_ && !queue_.empty()) {
    if (kind_ == Tkind::kNone) {
      dropQueue();
      return;
    }
    // The next piece: a serial send carries at most SERIAL_MAX_SIZE bytes.
    const std::vector<uint8_t>& front = queue_.front();
    // TCP and the pipe take the rest of the frame at once. A serial frame of 2.5 × SERIAL_MAX_SIZE
    // bytes leaves as two full pieces and a half one, with frontSent_ advancing each time.
    const size_t limit = kind_ == Tkind::kSerial ? SERIAL_MAX_SIZE : front.size();
    const size_t n = std::min(limit, front.size() - frontSent_);
    // The bytes are copied out because the queue front may be popped next, and a TCP send reads
    // straight from this buffer until it reports completion.
    inFlight_.assign(front.begin() + static_cast<std::ptrdiff_t>(frontSent_),
                     front.begin() + static_cast<std::ptrdiff_t>(frontSent_ + n));
    frontSent_ += n;
    queuedBytes_ -= n;
    // Once the last piece is copied out, the frame leaves the queue and frontSent_ restarts at 0
    // for the next frame.
    inFlightEndsFrame_ = frontSent_ >= front.size();
    if (inFlightEndsFrame_) {
      queue_.pop_front();
      frontSent_ = 0;
    }

    bool refused = true;
    switch (kind_) {
      case Tkind::kSerial:
        // busy_ is raised before the call, so no second piece is started until SERIAL_DATA_SENT or
        // TCP_CONNECTION_DATA_SENT clears it.
        busy_ = true;
        refused = serial_->sendData(inFlight_.data(), inFlight_.size());
        break;
      case Tkind::kTcp:
        busy_ = true;
        refused = tcp_->sendData(inFlight_.data(), inFlight_.size());
        break;
      case Tkind::kPipe:
        // The pipe copies at once; nothing to wait for.
        refused = pipe_->pipeSend(inFlight_.data(), inFlight_.size());
        break;
      case Tkind::kNone:
        break;
    }
    if (refused) {
      busy_ = false;
      // The piece is lost, and with it the rest of its frame and everything
      // behind it: the channel is down.
      if (!inFlightEndsFrame_) {
        // When the refused piece was not the frame's last one, the rest of that frame still sits
        // at the front. Its unsent bytes are subtracted, clamped so the counter cannot wrap, and
        // the frame is popped. This way the frame is counted once by the increment below, not
        // again by dropQueue.
        queuedBytes_ -= std::min(queuedBytes_, queue_.front().size() - frontSent_);
        queue_.pop_front();
        frontSent_ = 0;
      }
      ++framesDropped_;
      inFlight_.clear();
      dropQueue();
      return;
    }
  }
}

// Each waiting frame counts as one dropped frame. inFlight_ and busy_ are left to the caller.
void Tdevice_link::dropQueue() {
  framesDropped_ += queue_.size();
  queue_.clear();
  frontSent_ = 0;
  queuedBytes_ = 0;
}

// The piece in flight is discarded without being counted. Clearing busy_ lets the first frame
// after a new connection leave at once.
void Tdevice_link::reset() {
  decoder_.reset();
  dropQueue();
  inFlight_.clear();
  busy_ = false;
}

// feed returns true when a frame completes. Its second argument marks the chunk's last byte, which
// is what lets the "none" encapsulation treat a whole chunk as one frame.
void Tdevice_link::decode(const uint8_t* data, size_t length) {
  if (data == nullptr) return;
  if (verbose & (1u << 9)) hexDumpLabelled("device link rx", data, length, 16);
  for (size_t i = 0; i < length; ++i) {
    if (!decoder_.feed(data[i], i + 1 == length)) continue;
    ++framesReceived_;
    // Copy out before handing up: the handler may send, and a send may end
    // in a reset of this decoder.
    const std::vector<uint8_t> frame(decoder_.frame(), decoder_.frame() + decoder_.length());
    // Releasing the decoder before the handler runs lets it start on the bytes that follow in this
    // chunk.
    decoder_.release();
    if (frameHandler_) frameHandler_(frame.data(), frame.size());
  }
}

// Bytes from a pipe this link no longer uses are ignored, and the same holds for pipeReset below.
void Tdevice_link::pipeReceive(const uint8_t* data, size_t length) {
  if (kind_ == Tkind::kPipe) decode(data, length);
}

void Tdevice_link::pipeReset() {
  if (kind_ == Tkind::kPipe) reset();
}

// Only events from the channel currently attached, and of the matching kind, are acted on. Events
// from a channel detached earlier fall through.
void Tdevice_link::OnNotification(TeventResource* source, uint8_t code) {
  if (source == nullptr) return;
  if (kind_ == Tkind::kSerial && source == serial_) {
    switch (code) {
      case SERIAL_CONNECTED:
      case SERIAL_DISCONNECTED:
        // A new or lost connection empties both directions, so no half frame or stale answer
        // crosses it.
        reset();
        break;
      case SERIAL_DATA_SENT:
        // The piece has left: the buffer is freed and the next piece, possibly from the next
        // frame, goes out.
        busy_ = false;
        inFlight_.clear();
        pump();
        break;
      case SERIAL_DATA_ARRIVAL: {
        // Hold on to the port: the handler may close and reopen it.
        Tserial_resource* port = serial_;
        decode(port->rxData(), port->rxLength());
        // The receive buffer is released only after the whole chunk has been decoded.
        port->rxDone();
        break;
      }
      default:
        break;
    }
    return;
  }
  if (kind_ == Tkind::kTcp && source == tcp_) {
    switch (code) {
      case TCP_CONNECTION_CONNECTED:
      case TCP_CONNECTION_DISCONNECTED:
        reset();
        break;
      case TCP_CONNECTION_DATA_SENT:
        busy_ = false;
        inFlight_.clear();
        pump();
        break;
      case TCP_CONNECTION_ERROR:
        // A send in progress failed (the buffer is released with the error);
        // the connection is going down, so what waits is lost as well.
        if (busy_) {
          busy_ = false;
          inFlight_.clear();
          // A last piece means its frame was already popped, so it is counted here. Otherwise the
          // frame's remainder is still queued, and dropQueue counts it.
          if (inFlightEndsFrame_) ++framesDropped_;
          dropQueue();
        }
        break;
      case TCP_CONNECTION_DATA_ARRIVAL: {
        Ttcp_connection* connection = tcp_;
        decode(connection->rxData(), connection->rxLength());
        // This releases the connection's receive buffer once the whole chunk has been decoded.
        connection->dataHasBeenRead();
        break;
      }
      default:
        break;
    }
  }
}
