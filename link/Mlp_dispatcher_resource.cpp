/*
 * Implements the frame dispatcher between one link and the objects registered on device ports.
 * Outgoing frames are copied into a per-registration slot or the default slot, and pump/transmit
 * hand them to the link one at a time. busy_ stays set from handing a frame over until the link
 * reports MLP_EVENT_MSG_SENT, and currentSender_ remembers whom to tell. Incoming frames pass the
 * length and checksum checks in receive and go to the first registration matching their source, or
 * to the default handler. received_ is set only while that delivery runs, so rxMessage is null
 * outside a handler's callback.
 */
#include "link/Mlp_dispatcher_resource.h"

#include <algorithm>
#include <memory>

#include "core/Log.h"
#include "link/Mlp_tracer.h"

namespace {

constexpr uint32_t kTraceFrames = 1u << 8;  // verbose bit of the frame traces

}  // namespace

// Detaching here clears the link's dispatcher pointer, so the link keeps no pointer to this
// destroyed object.
Tmlp_dispatcher_resource::~Tmlp_dispatcher_resource() { setLink(nullptr); }

void Tmlp_dispatcher_resource::setScrambling(bool) {}

void Tmlp_dispatcher_resource::setScramblingKey(uint32_t) {}

void Tmlp_dispatcher_resource::setLocalAddress(uint8_t address) { localAddress_ = address; }

void Tmlp_dispatcher_resource::setLink(Tmlp_resource_interface* link) {
  // Setting the same link again leaves its pointer alone; a previous link is only cleared when it
  // still points at this dispatcher.
  if (link_ != nullptr && link_ != link && link_->dispatcher == this) link_->dispatcher = nullptr;
  link_ = link;
  if (link_ != nullptr) {
    link_->dispatcher = this;
    link_->maxFrameLength = 255;
  }
}

bool Tmlp_dispatcher_resource::sendMessage(TeventResource*, const Tframe_record* frame) {
  if (frame == nullptr) return true;
  if (frame->count == 0) return false;
  if (verbose & kTraceFrames) mlpTraceFrame("#<mlpTx ----------", *frame);

  Tframe_record* slot = nullptr;
  // Shorter frames have no port or destination to look up, so slot stays null and they are dropped
  // below.
  if (frame->count >= MLP_HEADER_SIZE) {
    if (Tregistration* entry = find(frame->port(), frame->destination())) {
      slot = &entry->slot;
    } else if (defaultHandler_ != nullptr) {
      slot = &defaultSlot_;
    }
  }
  if (slot == nullptr) {
    if (verbose & kTraceFrames) print_message2("%s : sendMessage, message dropped", name());
    return false;
  }
  slot->copyFrom(*frame, MLP_SLOT_CAPACITY);
  // If the link is idle the frame leaves now; otherwise it waits in its slot until the MSG_SENT
  // for the frame in flight runs pump again.
  pump();
  return false;
}

const Tframe_record* Tmlp_dispatcher_resource::rxMessage() { return received_; }

void Tmlp_dispatcher_resource::releaseRxMessage() {
  if (link_ != nullptr) link_->releaseRxFrame();
}

bool Tmlp_dispatcher_resource::registerSocket(TeventResource* handler, uint8_t port, int16_t peer) {
  // The lookup rule with the requested peer as address: an entry for any
  // peer, or for exactly this peer, already takes these frames. A request
  // for any peer (-1) is only refused by another any-peer entry.
  for (size_t i = 0; i < registrations_.count(); ++i) {
    const Tregistration* entry = registrations_.at(i);
    if (entry != nullptr && entry->port == port && (entry->peer == peer || entry->peer == -1)) return true;
  }
  auto entry = std::make_unique<Tregistration>();
  entry->port = port;
  entry->peer = peer;
  entry->handler = handler;
  registrations_.append(std::move(entry));
  return false;
}

void Tmlp_dispatcher_resource::unregisterSocket(TeventResource* handler, uint8_t port, int16_t peer) {
  for (size_t i = 0; i < registrations_.count(); ++i) {
    const Tregistration* entry = registrations_.at(i);
    if (entry != nullptr && entry->port == port && entry->peer == peer && entry->handler == handler) {
      // Only the first exact match is removed, so a duplicate registration with the same handler,
      // port and peer stays.
      registrations_.remove(entry);
      break;
    }
  }
  // A handler that is gone must not be told about the frame still in flight.
  if (currentSender_ == handler && !handlerKnown(handler)) currentSender_ = nullptr;
}

void Tmlp_dispatcher_resource::setDefaultHandler(TeventResource* handler) { defaultHandler_ = handler; }

void Tmlp_dispatcher_resource::clearDefaultHandler(TeventResource* handler) {
  if (handler == nullptr || handler != defaultHandler_) return;
  defaultHandler_ = nullptr;
  // Its waiting frame would otherwise leave later on behalf of the next
  // default handler.
  defaultSlot_.count = 0;
  if (currentSender_ == handler && !handlerKnown(handler)) currentSender_ = nullptr;
}

void Tmlp_dispatcher_resource::OnNotification(TeventResource* source, uint8_t code) {
  traceNotification(source, code);
  if (source != nullptr && source == link_) {
    if (code == MLP_EVENT_MSG_ARRIVAL) {
      // rxMessage returns this pointer only while receive runs; a frame no handler took is
      // released here so the link can receive the next.
      received_ = link_->rxFrame();
      const bool taken = receive(received_);
      received_ = nullptr;
      if (!taken && link_ != nullptr) link_->releaseRxFrame();
    } else if (code == MLP_EVENT_MSG_SENT) {
      // The sender is captured and busy_ cleared before pump, because pump may start the next
      // frame and overwrite currentSender_. The old sender is told only afterwards, so a frame it
      // queues from its callback waits behind the one just started.
      TeventResource* sender = currentSender_;
      currentSender_ = nullptr;
      busy_ = false;
      pump();
      if (sender != nullptr) sender->OnNotification(this, MLP_EVENT_MSG_SENT);
    }
  }
  runPasses(source, code);
}

Tmlp_dispatcher_resource::Tregistration* Tmlp_dispatcher_resource::find(uint8_t port, uint8_t address) const {
  for (size_t i = 0; i < registrations_.count(); ++i) {
    Tregistration* entry = registrations_.at(i);
    if (entry != nullptr && entry->port == port && (entry->peer == address || entry->peer == -1)) return entry;
  }
  return nullptr;
}

bool Tmlp_dispatcher_resource::handlerKnown(const TeventResource* handler) const {
  if (handler == nullptr) return false;
  if (handler == defaultHandler_) return true;
  for (size_t i = 0; i < registrations_.count(); ++i) {
    const Tregistration* entry = registrations_.at(i);
    if (entry != nullptr && entry->handler == handler) return true;
  }
  return false;
}

void Tmlp_dispatcher_resource::pump() {
  if (link_ == nullptr || busy_) return;
  // Registrations are scanned from the front on every pump. For example, with frames waiting in
  // the first and third slots, the first leaves and the third waits for the next MSG_SENT. The
  // default slot leaves only when no registration has a frame.
  for (size_t i = 0; i < registrations_.count(); ++i) {
    Tregistration* entry = registrations_.at(i);
    if (entry == nullptr || entry->slot.count == 0) continue;
    if (entry->handler == nullptr) {
      entry->slot.count = 0;  // nobody would be told: the frame is lost
      continue;
    }
    transmit(entry->slot, entry->handler);
    return;
  }
  if (defaultSlot_.count != 0 && defaultHandler_ != nullptr) transmit(defaultSlot_, defaultHandler_);
}

void Tmlp_dispatcher_resource::transmit(Tframe_record& slot, TeventResource* handler) {
  // The slot is emptied before the link sees the frame, so that a link
  // reporting MSG_SENT from inside sendFrame cannot send it twice.
  transmit_.copyFrom(slot);
  slot.count = 0;
  busy_ = true;
  currentSender_ = handler;
  // When sendFrame returns true, busy_ drops at once and no MSG_SENT is expected for this frame,
  // so the next pump does not wait.
  if (link_->sendFrame(&transmit_)) busy_ = false;
}

bool Tmlp_dispatcher_resource::receive(const Tframe_record* frame) {
  if (frame == nullptr) return false;
  const bool trace = (verbose & kTraceFrames) != 0;
  if (trace) mlpTraceFrame("#>mlpOnRx ----------", *frame);

  // Clamping to the buffer size keeps the checksum from reading past the frame's bytes.
  const size_t count = std::min<size_t>(frame->count, frame->bytes.size());
  if (count <= 5) {
    if (trace) print_message2("ERROR : %s : check sum (B)", name());
    return false;
  }
  if (!mlpSumIsValid(frame->bytes.data(), count)) {
    if (trace) print_message2("ERROR : %s : check sum (A)", name());
    return false;
  }
  // The length byte must account for the 5 bytes beside the payload: a payload length of 3 needs a
  // count of 8.
  if (static_cast<size_t>(frame->payloadLength()) + 5 != frame->count) {
    if (trace) print_message2("ERROR : size error ");
    return false;
  }

  // Frames for another address skip the registrations and go straight to the default handler.
  if (frame->destination() == localAddress_) {
    if (Tregistration* entry = find(frame->port(), frame->source())) {
      if (trace) print_message2("%s : process_rx, message added", name());
      // A matching entry without a handler ends the delivery without falling back to the default
      // handler, and the caller releases the frame.
      if (entry->handler == nullptr) return false;
      entry->handler->OnNotification(this, MLP_EVENT_MSG_ARRIVAL);
      return true;
    }
  }
  if (defaultHandler_ == nullptr) return false;
  defaultHandler_->OnNotification(this, MLP_EVENT_MSG_ARRIVAL);
  return true;
}

