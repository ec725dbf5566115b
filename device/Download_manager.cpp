#include "device/Download_manager.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/My_string.h"
#include "link/Mlp_format.h"
#include "link/Mlp_resource_interface.h"
#include "link/Mlp_tracer.h"

namespace {

// Trace masks.
constexpr uint32_t kTraceEnding = 1u << 1;
constexpr uint32_t kTraceFrames = 1u << 8;
constexpr uint32_t kTraceProtocol = 1u << 9;

// Request letters of the block transfer port.
constexpr uint8_t kRequestSend = 'A';
constexpr uint8_t kRequestStop = 'Z';

// Bytes per tick assumed before a rate is measured, and the floor of the
// measured rate.
constexpr uint32_t kMinRatePerTick = 300;
// Checks before the tick limit is re-estimated from the measured rate.
constexpr uint32_t kTicksBeforeAdapt = 5;

// Bytes streamed per second that the progress text promises.
constexpr uint32_t kPromisedRate = 800;

// Line bytes of a full data message: the largest frame between its "$" and
// "!" (escapes aside), and bits per byte on a serial line (start, 8 data,
// stop).
constexpr uint64_t kFullMessageLineBytes = MLP_MAX_FRAME + 2;
constexpr uint64_t kBitsPerByte = 10;
// Full data message times in the idle limit.
constexpr uint64_t kIdleMessages = 3;
// Rate assumed for a serial line of unknown rate.
constexpr uint32_t kDefaultBaud = 9600;

int64_t nowMs() { return programClock().monotonicMs(); }

uint32_t readU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

Tdownload_manager::Tdownload_manager()
    : block_(kBlockSize, 0),
      received_(kBlockSize, 0),
      timer_(std::make_unique<Tdelay_resource>()),
      idleTimer_(std::make_unique<Tdelay_resource>()) {
  timer_->set("name", "download delay");
  timer_->attach(this);
  idleTimer_->set("name", "download idle");
  idleTimer_->attach(this);
  setLinkTiming(kDefaultBaud, false);
}

Tdownload_manager::~Tdownload_manager() {
  unbind_download_port();
  timer_->stop();
  idleTimer_->stop();
  closeOutput();
}

void Tdownload_manager::bind_download_port(Tmlp_dispatcher_interface* dispatcher, uint8_t address) {
  unbind_download_port();
  address_ = address;
  dispatcher_ = dispatcher;
  if (dispatcher_ != nullptr) dispatcher_->registerSocket(this, MLP_PORT_BTP, address_);
}

void Tdownload_manager::unbind_download_port() {
  if (dispatcher_ != nullptr) dispatcher_->unregisterSocket(this, MLP_PORT_BTP, address_);
  dispatcher_ = nullptr;
}

void Tdownload_manager::setLinkTiming(uint32_t baud, bool modemOrTcp) {
  if (modemOrTcp) {
    baseIdleMs_ = kRemoteIdleMs;
  } else {
    const uint64_t rate = baud == 0 ? kDefaultBaud : baud;
    const uint64_t ms = (kIdleMessages * kFullMessageLineBytes * kBitsPerByte * 1000 + rate - 1) / rate;
    baseIdleMs_ = static_cast<uint32_t>(std::clamp<uint64_t>(ms, kMinIdleMs, kMaxIdleMs));
  }
  // A running download keeps the limit it has adapted.
  if (!active_) idleLimitMs_ = baseIdleMs_;
}

bool Tdownload_manager::start_download(const char* fileName, uint32_t start, uint32_t size) {
  if (state != 0 || startPosted_ || fileName == nullptr) return true;
  fileName_ = fileName;
  start_ = start;
  totalSize_ = size;
  startPosted_ = true;
  postEvent(this, kEventStart);
  return false;
}

void Tdownload_manager::OnNotification(TeventResource* source, uint8_t code) {
  traceNotification(source, code);
  if (source != nullptr && source == dispatcher_) {
    // Data messages are taken in any state; the state machine never tests
    // the dispatcher's events.
    if (code == MLP_EVENT_MSG_ARRIVAL) onDataArrival();
    return;
  }
  if (source == this) {
    if (code == kEventStart) startPosted_ = false;
    if (code == kEventCheckNow) checkPending_ = false;
  }
  // An idle expiry counts only when the request is still idle now: data
  // that arrived since has moved its deadline.
  if (source == idleTimer_.get() && code == SEQUENCE_SUCCESS && !idleDue()) {
    armIdle();
    return;
  }
  runPasses(source, code);
}

void Tdownload_manager::pass() {
  const TeventResource* timer = timer_.get();
  const TeventResource* idle = idleTimer_.get();
  switch (state) {
    case 0:
      test(this, kEventStart, 100);
      test(this, kEventError, 1002);
      break;
    case 100:
      if (entry) createOutput();
      test(this, kEventNext, 105);
      test(this, kEventEmpty, 1000);
      test(this, kEventError, 1002);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 105:
      if (entry) {
        sendStop();
        timer_->stop();
        timer_->start(kStopWaitMs);
      }
      test(timer, SEQUENCE_SUCCESS, 110);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 110:
      if (entry) newBlock();
      test(this, kEventNext, 120);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 120:
      if (entry) newRequest();
      test(this, kEventNext, 130);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 130:
      if (entry) {
        timer_->stop();
        timer_->start(kTickMs);
        armIdle();
      }
      test(timer, SEQUENCE_SUCCESS, 140);
      if (test(this, kEventCheckNow, 140)) timer_->stop();
      // The request is idle: its stream has ended, what is missing was lost.
      if (test(idle, SEQUENCE_SUCCESS, 200)) timer_->stop();
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 140:
      if (entry) check();
      test(this, kEventNext, 200);
      test(this, kEventOther, 130);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 200:
      if (entry) holeSearch();
      test(this, kEventNext, 220);
      test(this, kEventOther, 120);
      test(this, kEventError, 1002);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 220:
      if (entry) writeBlock();
      test(this, kEventNext, 1000);
      test(this, kEventOther, 110);
      test(this, kEventError, 1002);
      test(this, SEQUENCE_EVENT_STOP, 901);
      break;
    case 901:
      if (entry) {
        sendStop();
        idleTimer_->stop();
        timer_->stop();
        timer_->start(kStopWaitMs);
      }
      test(timer, SEQUENCE_SUCCESS, 1001);
      test(this, SEQUENCE_EVENT_STOP, 1001);
      break;
    case 1000:
    case 1001:
    case 1002:
      if (entry) ending(state);
      break;
    default:
      break;
  }
}

void Tdownload_manager::onDataArrival() {
  const Tframe_record* message = dispatcher_->rxMessage();
  if (message != nullptr) {
    if (verbose & kTraceFrames) mlpTraceFrame("#>mlpOnRx ----------", *message);
    const size_t count = std::min<size_t>(message->count, message->bytes.size());
    const size_t length = message->payloadLength();
    // A data message holds the address and at least nothing; the dispatcher
    // checked the length byte against the frame size.
    if (count >= MLP_PAYLOAD + length + 1 && length >= 4) {
      const uint8_t* payload = message->payload();
      const uint32_t address = readU32(payload);
      const uint32_t n = static_cast<uint32_t>(length - 4);
      if (verbose & kTraceProtocol) print_message2("Tdownload_manager::OnDataArrival(%u,%u)", address, n);
      if (active_) takeData(address, payload + 4, n);
    }
  }
  dispatcher_->releaseRxMessage();
}

void Tdownload_manager::takeData(uint32_t address, const uint8_t* data, uint32_t n) {
  const uint32_t oldExtent = extent_;
  bool inRequest = false;
  // Bytes of the block the outstanding request did not ask for: outside it,
  // or already received.
  bool unasked = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t a = static_cast<uint64_t>(address) + i;
    const bool inThisRequest = a >= requestStart_ && a - requestStart_ < requestLength_;
    if (a >= blockBase_ && a - blockBase_ < blockLength_) {
      const size_t index = static_cast<size_t>(a - blockBase_);
      if (!inThisRequest || received_[index] != 0) unasked = true;
      block_[index] = data[i];
      if (received_[index] == 0) {
        received_[index] = 1;
        ++receivedTotal_;
      }
    }
    // The extent measures how far the outstanding request has come; bytes
    // before or after it (a stream still running for an earlier request)
    // say nothing about it.
    if (inThisRequest) {
      const uint32_t offset = static_cast<uint32_t>(a - requestStart_) + 1;
      if (offset > extent_) extent_ = offset;
      inRequest = true;
    }
  }
  // A re-request is answered only with the bytes it asked for: anything else
  // of the block arriving now was still on its way from an earlier request.
  if (unasked && rerequestOpen_) rerequestWasPremature();
  if (inRequest) {
    lastArrivalTick_ = ticks_;
    // The order is judged on the first request of a block only: a
    // re-request may cross the tail of a stream still running for the
    // request before it.
    if (holeRetries_ == 0 && requestArrivals_ > 0 && address < lastArrivalAddress_) outOfOrder_ = true;
    lastArrivalAddress_ = address;
    ++requestArrivals_;
    heard_ = true;
    silentRounds_ = 0;
    idleDeadlineMs_ = nowMs() + idleWaitMs();
    if (state == 130) armIdle();
  }
  if (!quiet_ && progress_ != nullptr && totalSize_ != 0) {
    progress_->setPercent(static_cast<uint32_t>(static_cast<uint64_t>(receivedTotal_) * 100 / totalSize_));
    progress_->setBytes(receivedTotal_, totalSize_);
  }
  // Check at once instead of waiting for the next tick: in slow mode after
  // every message; otherwise when this message completed the request, or,
  // from a device streaming in address order, brought its extent to the end
  // after earlier messages of the request (bytes in between were lost: the
  // hole search asks for them at once). A first message that reaches the
  // end while bytes are missing, or any message from a device seen sending
  // out of order, says nothing of the rest: it may be on its way, and a
  // check now would re-request the stream piece by piece. Completion or the
  // idle limit decide then.
  bool checkNow = slowMode_;
  if (!checkNow && inRequest && extent_ >= requestLength_) {
    const bool endReached = oldExtent < requestLength_ && requestArrivals_ > 1 && !outOfOrder_;
    checkNow = endReached || requestComplete();
  }
  if (checkNow && !checkPending_) {
    checkPending_ = true;
    postEvent(this, kEventCheckNow);
  }
}

void Tdownload_manager::rerequestWasPremature() {
  rerequestOpen_ = false;
  ++prematureRerequests_;
  idleLimitMs_ = std::min(idleLimitMs_ * 2, kMaxIdleMs);
  // The device is still streaming: the request waits the longer limit from now.
  idleDeadlineMs_ = std::max(idleDeadlineMs_, nowMs() + idleWaitMs());
  if (state == 130) armIdle();
}

uint32_t Tdownload_manager::idleWaitMs() const {
  uint64_t wait = idleLimitMs_;
  for (uint32_t i = 0; i < silentRounds_ && wait < kMaxIdleMs; ++i) wait *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(wait, kMaxIdleMs));
}

void Tdownload_manager::armIdle() {
  idleTimer_->stop();
  if (state != 130 || !heard_) return;
  const int64_t left = idleDeadlineMs_ - nowMs();
  // At least 1 ms: a zero start would post an expiry that stop() cannot
  // take back.
  idleTimer_->start(static_cast<uint32_t>(std::clamp<int64_t>(left, 1, kMaxIdleMs)));
}

bool Tdownload_manager::idleDue() const { return state == 130 && heard_ && nowMs() >= idleDeadlineMs_; }

bool Tdownload_manager::requestComplete() const {
  if (requestStart_ < blockBase_) return false;
  const uint64_t first = requestStart_ - blockBase_;
  if (first + requestLength_ > blockLength_) return false;
  for (uint64_t i = first; i < first + requestLength_; ++i) {
    if (received_[static_cast<size_t>(i)] == 0) return false;
  }
  return true;
}

void Tdownload_manager::createOutput() {
  closeOutput();
  if (verbose & kTraceProtocol) {
    print_message2("INFO    : %s : download_filename = \"%s\"", name(), fileName_.c_str());
  }
  output_ = std::fopen(fileName_.c_str(), "wb");
  if (output_ == nullptr) {
    print_message2("ERROR : %s : unable to create result file \"%s\"", name(), fileName_.c_str());
    postEvent(this, kEventError);
    return;
  }
  remaining_ = totalSize_;
  if (!quiet_ && progress_ != nullptr) {
    Tmy_string text;
    text.format("INFO    : Downloading %d bytes, please wait. Minimum required time is %d sec", totalSize_,
                totalSize_ / kPromisedRate);
    progress_->open(text.c_str());
    progress_->setPercent(0);
    progress_->setBytes(0, totalSize_);
  }
  receivedTotal_ = 0;
  idleLimitMs_ = baseIdleMs_;
  silentRounds_ = 0;
  heard_ = false;
  outOfOrder_ = false;
  rerequestOpen_ = false;
  prematureRerequests_ = 0;
  blockBase_ = start_;
  blockLength_ = 0;
  requestStart_ = start_;
  requestLength_ = 0;
  active_ = totalSize_ != 0;
  postEvent(this, totalSize_ == 0 ? kEventEmpty : kEventNext);
}

void Tdownload_manager::newBlock() {
  std::fill(received_.begin(), received_.end(), 0);
  blockLength_ = std::min(remaining_, slowMode_ ? kSlowBlockSize : kBlockSize);
  requestStart_ = blockBase_;
  requestLength_ = blockLength_;
  holeRetries_ = 0;
  rerequestOpen_ = false;
  postEvent(this, kEventNext);
}

void Tdownload_manager::newRequest() {
  extent_ = 0;
  ticks_ = 0;
  lastArrivalTick_ = 0;
  requestArrivals_ = 0;
  tickLimit_ = requestLength_ / kMinRatePerTick + 2;
  rerequestOpen_ = holeRetries_ > 0;
  sendRequest();
  idleDeadlineMs_ = nowMs() + idleWaitMs();
  postEvent(this, kEventNext);
}

void Tdownload_manager::check() {
  ++ticks_;
  if (ticks_ >= tickLimit_) {
    if (verbose & kTraceProtocol) print_message2("INFO    : %s :  completion timeout reached %d", name(), ticks_);
    postEvent(this, kEventNext);
    return;
  }
  if (extent_ > 0 && ticks_ >= kTicksBeforeAdapt) {
    uint32_t rate = extent_ / (std::max<uint32_t>(lastArrivalTick_, 1) + 1);
    if (rate < kMinRatePerTick) rate = kMinRatePerTick;
    tickLimit_ = requestLength_ / rate;
    tickLimit_ = tickLimit_ + tickLimit_ / 16 + 4;
  }
  if (extent_ >= requestLength_) {
    if (verbose & kTraceProtocol) print_message2("INFO    : %s OK all segments transfered in that block", name());
    postEvent(this, kEventNext);
  } else {
    if (verbose & kTraceProtocol) print_message2("INFO    : %s not OK all segments transfered in that block", name());
    postEvent(this, kEventOther);
  }
}

void Tdownload_manager::holeSearch() {
  // A request that got no data at all: the device may have gone quiet, so
  // the next one waits longer before it is taken as idle.
  if (requestArrivals_ == 0) ++silentRounds_;
  uint32_t i = 0;
  while (i < blockLength_ && received_[i] != 0) ++i;
  if (i >= blockLength_) {
    if (verbose & kTraceProtocol) print_message2("INFO    : %s : No hole", name());
    postEvent(this, kEventNext);
    return;
  }
  uint32_t end = i;
  while (end < blockLength_ && received_[end] == 0) ++end;
  requestStart_ = blockBase_ + i;
  requestLength_ = end - i;
  ++holeRetries_;
  if (holeRetries_ > kMaxHoleRetries) {
    if (verbose & kTraceProtocol) print_message2("INFO    : %s : hole detected, ERROR", name());
    postEvent(this, kEventError);
    return;
  }
  if (verbose & kTraceProtocol) print_message2("INFO    : %s : hole detected, will retry (%d)", name(), holeRetries_);
  postEvent(this, kEventOther);
}

void Tdownload_manager::writeBlock() {
  // A block that cannot be stored would leave a file shorter than what the
  // download reports: the download fails instead.
  bool failed = output_ == nullptr;
  if (!failed) {
    failed = std::fwrite(block_.data(), 1, blockLength_, output_) != blockLength_ || std::fflush(output_) != 0;
  }
  if (failed) {
    print_message2("ERROR : %s : unable to write result file \"%s\"", name(), fileName_.c_str());
    postEvent(this, kEventError);
    return;
  }
  remaining_ -= blockLength_;
  blockBase_ += blockLength_;
  postEvent(this, remaining_ > 0 ? kEventOther : kEventNext);
}

void Tdownload_manager::ending(int32_t endState) {
  uint8_t result = SEQUENCE_ERROR;
  if (endState == 1000) {
    result = SEQUENCE_SUCCESS;
    if (verbose & kTraceEnding) print_message2("INFO    : %s : terminated SEQUENCE_SUCCESS", name());
  } else if (endState == 1001) {
    result = SEQUENCE_CANCELLED;
    if (verbose & kTraceEnding) print_message2("INFO    : %s : terminated SEQUENCE_CANCELLED", name());
  } else {
    if (verbose & kTraceEnding) print_message2("ERROR : %s : terminated SEQUENCE_ERROR", name());
  }
  timer_->stop();
  idleTimer_->stop();
  closeOutput();
  active_ = false;
  state = 0;
  notifyOwner(result);
}

void Tdownload_manager::sendRequest() {
  if (verbose & kTraceProtocol) {
    print_message2("INFO    : %s : send_BTP_download(%d,%d)", name(), requestStart_, requestLength_);
  }
  uint8_t payload[9];
  payload[0] = kRequestSend;
  putU32(payload + 1, requestStart_);
  putU32(payload + 5, requestLength_);
  sendFrame(payload, sizeof payload);
  ++requestsSent_;
}

void Tdownload_manager::sendStop() {
  if (verbose & kTraceProtocol) print_message2("INFO    : %s : send_BTP_stop()", name());
  const uint8_t payload[1] = {kRequestStop};
  sendFrame(payload, sizeof payload);
  ++stopsSent_;
}

void Tdownload_manager::sendFrame(const uint8_t* payload, size_t length) {
  Tframe_record frame;
  buildFrame(frame, address_, MLP_PC_ADDRESS, MLP_PORT_BTP, payload, length);
  if (verbose & kTraceFrames) mlpTraceFrame("#<mlpTx ----------", frame);
  if (dispatcher_ != nullptr) dispatcher_->sendMessage(this, &frame);
}

void Tdownload_manager::closeOutput() {
  if (output_ != nullptr) std::fclose(output_);
  output_ = nullptr;
}

