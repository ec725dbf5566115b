// A one-shot timer.
//
// start(ms) arms the timer on the installed event loop; when it expires the
// owner is told (this timer, SEQUENCE_SUCCESS). A stop request
// (SEQUENCE_EVENT_STOP posted to the timer) is reported as
// (this timer, SEQUENCE_CANCELLED) but leaves an armed timer running until
// stop(). Rules the callers rely on:
//   - start(0) posts an expiry at once, whether or not the timer is running
//     (a running timer then still expires later);
//   - start(ms) on a running timer does nothing: call stop() first to restart.
// Loop thread only. Destroying the timer disarms it.
#pragma once

#include <cstdint>

#include "core/Sequence.h"

class Tdelay_resource : public Tsequence {
 public:
  // The internal code the timer posts to itself on expiry.
  static constexpr uint8_t kExpired = 10;

  Tdelay_resource() = default;
  ~Tdelay_resource() override;

  void start(uint32_t ms);
  void stop();
  // Called by the loop when the armed time has come: stops the timer
  // (timers are one-shot) and handles the expiry.
  void expire();
  // True while armed.
  bool running() const { return running_; }

  // The loop that armed this timer is going away: the timer is no longer armed.
  void loopGone() { running_ = false; }

  void terminate() override { stop(); }
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  bool running_ = false;  // armed on the installed loop
};
