/*
 * Routes every worker call to one of two inner workers, one simulated and one real; both are built
 * and attached to this object at construction. open() picks a worker by whether a simulated line
 * has registered the name, and closes the previously used worker if it differs. active_ then
 * receives every later call. OnNotification forwards the chosen worker's events to the owner, plus
 * a disconnect from either worker.
 */
#include "sim/Serial_resource_any.h"

#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource_posix.h"

Tserial_resource_any::Tserial_resource_any()
    : sim_(std::make_unique<Tserial_resource_sim>()), real_(std::make_unique<Tserial_resource_posix>()) {
  sim_->attach(this, true);
  real_->attach(this, true);
}

Tserial_resource_any::~Tserial_resource_any() {
  // Nothing the inner workers still do may reach this object.
  sim_->close();
  real_->close();
  // Both workers are closed before either is detached, so each ends its port while still attached.
  sim_->detach(this);
  real_->detach(this);
}

uint32_t Tserial_resource_any::open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines,
                                    int flowControl, int stopBits) {
  if (port == nullptr) return SERIAL_OPEN_NO_NAME;
  Tserial_worker* chosen = Tserial_sim_line::find(port) != nullptr ? static_cast<Tserial_worker*>(sim_.get())
                                                                   : static_cast<Tserial_worker*>(real_.get());
  // Closing the old worker posts its SERIAL_DISCONNECTED before the new open posts
  // SERIAL_CONNECTED; OnNotification still forwards it even though active_ has moved on.
  if (active_ != nullptr && active_ != chosen) active_->close();
  active_ = chosen;
  return active_->open(port, baud, parity, dataBits, watchModemLines, flowControl, stopBits);
}

bool Tserial_resource_any::setBaudrate(uint32_t baud) { return active_ != nullptr && active_->setBaudrate(baud); }

// Both workers get the chunk, so whichever one a later open() picks already has it.
void Tserial_resource_any::setReadChunk(uint32_t n) {
  sim_->setReadChunk(n);
  real_->setReadChunk(n);
}

bool Tserial_resource_any::sendData(const uint8_t* data, size_t length) {
  // As with every worker, true means refused, so with nothing opened every send is refused.
  return active_ == nullptr || active_->sendData(data, length);
}

size_t Tserial_resource_any::rxLength() const { return active_ != nullptr ? active_->rxLength() : 0; }

const uint8_t* Tserial_resource_any::rxData() const { return active_ != nullptr ? active_->rxData() : nullptr; }

void Tserial_resource_any::rxDone() {
  if (active_ != nullptr) active_->rxDone();
}

void Tserial_resource_any::close() {
  if (active_ != nullptr) active_->close();
}

bool Tserial_resource_any::isOpen() const { return active_ != nullptr && active_->isOpen(); }

bool Tserial_resource_any::simulated() const { return active_ == sim_.get(); }

void Tserial_resource_any::OnNotification(TeventResource* source, uint8_t code) {
  if (source == nullptr) return;
  // Other codes from the worker not in use, such as an arrival it announced before being closed,
  // are dropped.
  if (source == active_ || (code == SERIAL_DISCONNECTED && (source == sim_.get() || source == real_.get()))) {
    notifyOwner(code);
  }
}
