/*
 * Tserial_resource passes each call on to its worker. When there is no worker it answers with a
 * fixed value instead (false, 0, null, or "rejected" for sendData). It also forwards the worker's
 * events to its own owner. A worker is attached with this resource as owner. Before a worker is
 * replaced, or the resource is destroyed, the worker is closed and then detached.
 */
#include "transport/Serial_resource.h"

#include <utility>

#include "transport/Serial_resource_posix.h"

// Events from any other source are ignored.
void Tserial_worker::OnNotification(TeventResource* source, uint8_t code) {
  // Our own posts come back here on the loop thread; hand them up.
  if (source == this) notifyOwner(code);
}

Tserial_resource::Tserial_resource() : Tserial_resource(std::make_unique<Tserial_resource_posix>()) {}

Tserial_resource::Tserial_resource(std::unique_ptr<Tserial_worker> worker) { setWorker(std::move(worker)); }

Tserial_resource::~Tserial_resource() {
  // The worker's destructor ends its thread; detaching first means nothing it
  // still does can reach this half-destroyed object.
  if (worker_) {
    worker_->close();
    worker_->detach(this);
  }
}

void Tserial_resource::setWorker(std::unique_ptr<Tserial_worker> worker) {
  if (worker_) {
    worker_->close();
    worker_->detach(this);
  }
  worker_ = std::move(worker);
  if (worker_) worker_->attach(this, true);
}

uint32_t Tserial_resource::open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines,
                                int flowControl, int stopBits) {
  uint32_t mask = 0;
  if (!worker_) mask |= SERIAL_OPEN_NO_WORKER;
  if (port == nullptr) mask |= SERIAL_OPEN_NO_NAME;
  // openRefusal_ is rewritten on every call and emptied when the worker is asked, so lastError()
  // then reports the worker's own text. With both faults the mask is 0x03 and the text names the
  // missing worker.
  openRefusal_ = !worker_ ? "no serial port worker" : port == nullptr ? "no port name" : "";
  if (mask != 0) return mask;
  return worker_->open(port, baud, parity, dataBits, watchModemLines, flowControl, stopBits);
}

bool Tserial_resource::setBaudrate(uint32_t baud) { return worker_ ? worker_->setBaudrate(baud) : false; }

void Tserial_resource::setReadChunk(uint32_t n) {
  if (worker_) worker_->setReadChunk(n);
}

bool Tserial_resource::sendData(const uint8_t* data, size_t length) {
  // true means rejected, the worker's convention, so a port with no worker never accepts data.
  if (!worker_) return true;
  return worker_->sendData(data, length);
}

size_t Tserial_resource::rxLength() const { return worker_ ? worker_->rxLength() : 0; }

const uint8_t* Tserial_resource::rxData() const { return worker_ ? worker_->rxData() : nullptr; }

void Tserial_resource::rxDone() {
  if (worker_) worker_->rxDone();
}

void Tserial_resource::close() {
  if (worker_) worker_->close();
}

bool Tserial_resource::isOpen() const { return worker_ ? worker_->isOpen() : false; }

std::string Tserial_resource::lastError() const {
  // A resource that never had a worker and never refused an open still reports "no serial port
  // worker" rather than an empty text.
  if (!openRefusal_.empty() || !worker_) return openRefusal_.empty() ? "no serial port worker" : openRefusal_;
  return worker_->lastError();
}

const char* Tserial_resource::eventText(uint8_t code) {
  switch (code) {
    case SERIAL_CONNECTED: return "SERIAL_CONNECTED";
    case SERIAL_DISCONNECTED: return "SERIAL_DISCONNECTED";
    case SERIAL_DATA_SENT: return "SERIAL_DATA_SENT";
    case SERIAL_DATA_ARRIVAL: return "SERIAL_DATA_ARRIVAL";
    case SERIAL_RING: return "SERIAL_RING";
    case SERIAL_CD_ON: return "SERIAL_CD_ON";
    case SERIAL_CD_OFF: return "SERIAL_CD_OFF";
    default: return "";
  }
}

// After setWorker, events from a replaced worker are not forwarded, even if they are still queued.
void Tserial_resource::OnNotification(TeventResource* source, uint8_t code) {
  // Only the current worker's events are ours to pass on, with this resource
  // as their source.
  if (source != nullptr && source == worker_.get()) notifyOwner(code);
}
