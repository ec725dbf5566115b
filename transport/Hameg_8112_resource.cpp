/*
 * Drives a bench multimeter over a serial line as a sequence state machine. Each public request
 * (connect, close, measure, setup, configure) posts one event to the object itself, and pass()
 * then moves from idle into the matching states. OnNotification collects serial bytes into a reply
 * line, posts a completion event at the line end and runs the passes. One timer either bounds the
 * wait for a measurement reply or paces the two set-up commands, which get no reply. Every run
 * ends in a success, cancelled or error state that calls finish().
 */
#include "transport/Hameg_8112_resource.h"

#include <utility>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "transport/Serial_resource_posix.h"

namespace {

// States of the sequence.
enum : int32_t {
  // Set-up A and B run through the same first state and differ only in their second one.
  kIdle = 0,
  kOpening = 100,
  kClosing = 200,
  kMeasuring = 300,
  kSetupAFirst = 400,
  kSetupASecond = 410,
  kSetupBFirst = 500,
  kSetupBSecond = 510,
  kSuccess = 1000,
  kCancelled = 1001,
  kError = 1002,
};

// A measurement with no complete reply line within this time ends in kError.
constexpr uint32_t kReplyTimeoutMs = 1000;  // "0161" to the end of the reply line
constexpr uint32_t kSetupPauseMs = 500;     // after each unacknowledged set-up command
constexpr size_t kDumpBytesPerLine = 16;    // hex dump of a reply line

}  // namespace

// Uses the POSIX serial worker by default.
Thameg_8112_resource::Thameg_8112_resource() : Thameg_8112_resource(std::make_unique<Tserial_resource_posix>()) {}

Thameg_8112_resource::Thameg_8112_resource(std::unique_ptr<Tserial_worker> worker) : serial_(std::move(worker)) {
  serial_.set("name", "module multimeter HAMEG 8112");
  serial_.setReadChunk(1);
  serial_.attach(this);
  timer_.set("name", "module delay");
  timer_.attach(this);
}

Thameg_8112_resource::~Thameg_8112_resource() {
  timer_.stop();
  serial_.detach(this);
  timer_.detach(this);
}

// Returns true when the request is refused, because a sequence is running or an earlier request
// has not yet been handled. Returns false once the event is posted. requestPending_ refuses a
// second call made before the posted event comes back.
bool Thameg_8112_resource::request(uint8_t code) {
  if (state != kIdle || requestPending_) return true;
  requestPending_ = true;
  postEvent(this, code);
  return false;
}

bool Thameg_8112_resource::connect() { return request(kConnect); }

bool Thameg_8112_resource::close() { return request(kClose); }

bool Thameg_8112_resource::measure() { return request(kMeasure); }

bool Thameg_8112_resource::setup() { return request(kSetupA); }

// The mode is stored only when the request is accepted.
bool Thameg_8112_resource::configure(int32_t mode) {
  if (request(kSetupB)) return true;
  mode_ = mode;
  return false;
}

// Reads the buffer that resetReply() empties at the start of each measurement.
double Thameg_8112_resource::value() const {
  double result = 0.0;
  parseDouble(reply_, result);  // stops at the first invalid character, keeping what it read
  return result;
}

void Thameg_8112_resource::set(const char* name, const char* value) {
  if (sameNoCase(name, "port")) {
    if (value != nullptr) port_.format("%s", value);
    return;
  }
  if (sameNoCase(name, "baudrate")) {
    int32_t baud = 0;
    // The rate is kept only when the text parses and is positive; otherwise the earlier rate
    // stays.
    if (value != nullptr && !parseInt(value, baud) && baud > 0) baudrate_ = static_cast<uint32_t>(baud);
    return;
  }
  Tsequence::set(name, value);
}

const char* Thameg_8112_resource::get(const char* name) {
  if (sameNoCase(name, "port")) return port_.c_str();
  return Tsequence::get(name);
}

// `digits` is a format with one %c that takes the line end, so "0161%c" sends "0161\n".
void Thameg_8112_resource::sendCommand(const char* digits) {
  Tmy_string command;
  command.format(digits, '\n');
  serial_.sendData(reinterpret_cast<const uint8_t*>(command.data()), command.length());
}

void Thameg_8112_resource::resetReply() {
  replyPosition_ = 0;
  replyComplete_ = false;
  reply_[0] = '\0';
}

// Returns true only for the byte that ends a line. After that, bytes are ignored until
// resetReply(). Carriage returns are dropped, so "1.5\r\n" leaves the reply "1.5".
bool Thameg_8112_resource::collect(uint8_t byte) {
  if (replyComplete_) return false;
  if (replyPosition_ >= kReplySize) replyPosition_ = 0;
  if (byte == '\n') {
    hexDump(reinterpret_cast<const uint8_t*>(reply_), replyPosition_, kDumpBytesPerLine);
    reply_[replyPosition_] = '\0';
    replyComplete_ = true;
    return true;
  }
  if (byte == '\r') return false;
  reply_[replyPosition_] = static_cast<char>(byte);
  ++replyPosition_;
  // A line that fills the buffer starts again at the beginning.
  if (replyPosition_ >= kReplySize) replyPosition_ = 0;
  // Kept terminated so that value() never reads what an earlier reply left.
  reply_[replyPosition_] = '\0';
  return false;
}

void Thameg_8112_resource::OnNotification(TeventResource* source, uint8_t code) {
  const bool arrival = source == &serial_ && code == SERIAL_DATA_ARRIVAL;
  if (!arrival && (verbose & 1) != 0) {
    print_message2("%s : OnNotification(%s, %d) @ %d", name(), source != nullptr ? source->name() : "", code,
                   state);
  }
  if (arrival) {
    const uint8_t* data = serial_.rxData();
    const size_t length = data != nullptr ? serial_.rxLength() : 0;
    bool complete = false;
    // The flags are OR'd, so a line end in the middle of a chunk still posts a single completion
    // event.
    for (size_t i = 0; i < length && i < SERIAL_MAX_SIZE; ++i) complete = collect(data[i]) || complete;
    if (complete) postEvent(this, kReplyComplete);
    serial_.rxDone();
  }
  // The flag is cleared before the passes run, so a request can be accepted again once its event
  // has been taken.
  if (source == this && code <= kSetupB) requestPending_ = false;
  runPasses(source, code);
}

void Thameg_8112_resource::pass() {
  switch (state) {
    case kIdle:
      test(this, kConnect, kOpening);
      test(this, kClose, kClosing);
      test(this, kMeasure, kMeasuring);
      test(this, kSetupA, kSetupAFirst);
      test(this, kSetupB, kSetupBFirst);
      break;

    case kOpening:
      if (entry) {
        serial_.setReadChunk(1);
        const uint32_t result =
            serial_.open(port_.c_str(), baudrate_, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
        // A failed open is posted as an event, so the error is taken in a later pass through the
        // same test as other transitions.
        if (result != 0) postEvent(this, kOpenFailed);
      }
      test(&serial_, SERIAL_CONNECTED, kSuccess);
      if (test(this, kOpenFailed, kError)) {
        print_message2("ERROR : %s com_serial.start_connect(%s)", port_.c_str(), name());
      }
      break;

    case kClosing:
      if (entry) {
        // A port that is not open reports no disconnection: finish on our own.
        const bool wasOpen = serial_.isOpen();
        serial_.close();
        if (!wasOpen) postEvent(this, kAlreadyClosed);
      }
      test(&serial_, SERIAL_DISCONNECTED, kSuccess);
      test(this, kAlreadyClosed, kSuccess);
      break;

    case kMeasuring:
      if (entry) {
        sendCommand("0161%c");
        resetReply();
        // Stopping before starting restarts the timer, so a timeout left over from an earlier step
        // cannot end this one.
        timer_.stop();
        timer_.start(kReplyTimeoutMs);
      }
      if (test(this, kReplyComplete, kSuccess)) {
        timer_.stop();
        if ((verbose & 8) != 0) print_message2("INFO  : Answer received =\"%s\"", reply_);
      }
      if (test(&timer_, SEQUENCE_SUCCESS, kError)) {
        print_message2("ERROR : %s com_serial.start_measure_now()", name());
      }
      break;

    case kSetupAFirst:
    case kSetupBFirst:
      if (entry) {
        sendCommand("0100%c");
        timer_.stop();
        timer_.start(kSetupPauseMs);
      }
      // Both set-ups send "0100" first and, after the pause, their own second command.
      test(&timer_, SEQUENCE_SUCCESS, state == kSetupAFirst ? kSetupASecond : kSetupBSecond);
      break;

    case kSetupASecond:
    case kSetupBSecond:
      if (entry) {
        sendCommand(state == kSetupASecond ? "0002%c" : "0023%c");
        timer_.stop();
        timer_.start(kSetupPauseMs);
      }
      test(&timer_, SEQUENCE_SUCCESS, kSuccess);
      break;

    // The end states call finish() once, on entry.
    case kSuccess:
      if (entry) finish(SEQUENCE_SUCCESS);
      break;
    case kCancelled:
      if (entry) finish(SEQUENCE_CANCELLED);
      break;
    case kError:
      if (entry) finish(SEQUENCE_ERROR);
      break;

    default:
      break;
  }
}
