// Tfake_link: a link for tests of the layers above it.
//
// It keeps every frame it accepts, can refuse frames, delivers frames that
// the test gives it to its dispatcher as a real link does, and reports
// MLP_EVENT_MSG_SENT when the test says so, or by itself through the event
// queue (autoSent) as a real transport would.
//
// Loop thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/Event_resource.h"
#include "link/Mlp_dispatcher_interface.h"
#include "link/Mlp_format.h"
#include "link/Mlp_resource_interface.h"

class Tfake_link : public Tmlp_resource_interface {
 public:
  using Bytes = std::vector<uint8_t>;

  // The code the link posts to itself for an automatic MSG_SENT.
  static constexpr uint8_t kAutoSent = 40;

  bool connect() override { return false; }
  bool disconnect() override { return false; }

  // Accepts the frame (kept in `sent`) unless `refuse` is set, the frame is
  // null or empty; refused frames are counted. With autoSent an accepted
  // frame is reported sent when the event queue reaches it.
  bool sendFrame(const Tframe_record* frame) override {
    if (frame == nullptr || frame->count == 0 || refuse) {
      ++refused;
      return true;
    }
    sent.emplace_back(frame->bytes.begin(), frame->bytes.begin() + frame->count);
    if (autoSent) postEvent(this, kAutoSent);
    return false;
  }

  const Tframe_record* rxFrame() override { return complete_ ? &rx_ : nullptr; }
  void releaseRxFrame() override {
    if (complete_) ++releases;
    complete_ = false;
  }

  // Receives a frame of exactly these bytes (count = their number) and hands
  // it to the dispatcher, as the link does when a frame is complete. Returns
  // false when the frame was still waiting afterwards (nobody released it).
  bool deliver(const Bytes& bytes) {
    rx_.assign(bytes.data(), bytes.size());
    complete_ = true;
    if (dispatcher != nullptr) dispatcher->OnNotification(this, MLP_EVENT_MSG_ARRIVAL);
    const bool released = !complete_;
    complete_ = false;
    return released;
  }
  bool deliver(std::initializer_list<uint8_t> bytes) { return deliver(Bytes(bytes)); }
  // Receives a frame record as it is (its count may disagree with its bytes).
  bool deliverRecord(const Tframe_record& record) {
    rx_ = record;
    complete_ = true;
    if (dispatcher != nullptr) dispatcher->OnNotification(this, MLP_EVENT_MSG_ARRIVAL);
    const bool released = !complete_;
    complete_ = false;
    return released;
  }

  // The transport finished sending the frame in flight.
  void reportSent() {
    if (dispatcher != nullptr) dispatcher->OnNotification(this, MLP_EVENT_MSG_SENT);
  }

  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source == this && code == kAutoSent) reportSent();
  }

  std::vector<Bytes> sent;  // frames accepted, oldest first
  bool refuse = false;      // refuse every frame
  bool autoSent = false;    // report MSG_SENT through the event queue
  int refused = 0;          // frames refused
  int releases = 0;         // received frames released

 private:
  Tframe_record rx_;       // the received frame
  bool complete_ = false;  // rx_ waits to be released
};
