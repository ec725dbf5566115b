// The module's one-second clock for programs and tests that have no main
// window: ticks the module every second (its request/answer sockets
// retransmit on that tick), as the main window's timer does.
#pragma once

#include "core/Delay_resource.h"
#include "device/Module_resource.h"

class Tmodule_ticker : public TeventResource {
 public:
  // Starts ticking at once; the module must outlive the ticker.
  explicit Tmodule_ticker(Tmodule_resource& module) : module_(module) {
    timer_.attach(this);
    timer_.start(1000);
  }
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != &timer_ || code != SEQUENCE_SUCCESS) return;
    module_.tick();
    timer_.start(1000);
  }

 private:
  Tmodule_resource& module_;  // ticked every second
  Tdelay_resource timer_;     // the second
};
