/*
 * Checks, filters and routes the frames a device receives, and builds the frames it sends. setLink
 * installs a handler on the link that forwards each frame to receive. receive applies its checks
 * in order (size, checksum, destination, port handler), counts the first one that fails, and
 * otherwise hands a Tframe_record to the port's handler. send builds a frame addressed from
 * address_ to pcAddress_ and queues it on the link.
 */
#include "sim/Device_mlp.h"

#include "sim/Device_link.h"

// Clears the link's handler, which captures this, so the link cannot call into a destroyed object.
Tdevice_mlp::~Tdevice_mlp() { setLink(nullptr); }

void Tdevice_mlp::setLink(Tdevice_link* link) {
  // The previous link gets an empty handler, which drops frames, before the switch.
  if (link_ != nullptr) link_->setFrameHandler(nullptr);
  link_ = link;
  if (link_ != nullptr) {
    link_->setFrameHandler([this](const uint8_t* frame, size_t length) { receive(frame, length); });
  }
}

// Registering nullptr removes the port's entry instead of storing a null handler.
void Tdevice_mlp::registerPort(uint8_t port, Tdevice_port_handler* handler) {
  if (handler == nullptr) {
    handlers_.erase(port);
  } else {
    handlers_[port] = handler;
  }
}

void Tdevice_mlp::unregisterPort(uint8_t port, Tdevice_port_handler* handler) {
  auto it = handlers_.find(port);
  // Only the handler named is removed, so a stale unregister cannot remove a newer handler on the
  // same port.
  if (it != handlers_.end() && it->second == handler) handlers_.erase(it);
}

bool Tdevice_mlp::send(uint8_t port, const uint8_t* payload, size_t length) {
  // A null payload is accepted only with length 0.
  if (link_ == nullptr || length > MLP_MAX_PAYLOAD || (payload == nullptr && length > 0)) return true;
  Tframe_record frame;
  buildFrame(frame, pcAddress_, address_, port, payload, length);
  return link_->sendFrame(frame.bytes.data(), frame.count);
}

bool Tdevice_mlp::sendRaw(const uint8_t* frame, size_t length) {
  if (link_ == nullptr) return true;
  return link_->sendFrame(frame, length);
}

void Tdevice_mlp::receive(const uint8_t* frame, size_t length) {
  // The length byte counts the payload, and the frame is L + 5 bytes. For example, 00 01 02 81 F0
  // 14 77 has L = 2 and 7 bytes, so it passes.
  if (frame == nullptr || length < MLP_HEADER_SIZE + 1 || length > MLP_MAX_FRAME ||
      static_cast<size_t>(frame[MLP_LENGTH]) + 5 != length) {
    ++counters_.badSize;
    return;
  }
  if (!mlpSumIsValid(frame, length)) {
    ++counters_.badChecksum;
    return;
  }
  if (frame[MLP_DESTINATION] != address_) {
    ++counters_.otherAddress;
    return;
  }
  auto it = handlers_.find(frame[MLP_PORT]);
  if (it == handlers_.end()) {
    ++counters_.unrouted;
    return;
  }
  ++counters_.taken;
  Tframe_record record;
  // The record copies the frame, since the link's bytes are valid only during this call.
  record.assign(frame, length);
  it->second->onFrame(record);
}
