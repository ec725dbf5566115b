// Ctrl-C and termination requests as events: SIGINT and SIGTERM turned into
// a handler call on the loop thread, for the programs that end cleanly on
// them (lumeda-cli cancels its operation, lumeda closes its window).
//
// The signals are blocked in the constructing thread, and so in every
// thread made afterwards, and taken by a thread of its own that posts an
// event to this resource for each one; the handler runs on the loop thread
// when the loop delivers that event. So construct it before any other
// thread exists. Destruction ends that thread and restores the signal mask.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/Event_resource.h"

class Tinterrupts final : public TeventResource {
 public:
  // onInterrupt runs on the loop thread once per signal.
  explicit Tinterrupts(std::function<void()> onInterrupt);
  ~Tinterrupts() override;
  Tinterrupts(const Tinterrupts&) = delete;
  Tinterrupts& operator=(const Tinterrupts&) = delete;

  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  static constexpr uint8_t kInterrupt = 1;

  std::function<void()> onInterrupt_;  // runs on the loop thread for each signal
  sigset_t signals_;                   // SIGINT and SIGTERM
  sigset_t previous_;                  // the mask before construction
  std::atomic<bool> ending_{false};    // the next signal ends the thread
  std::thread thread_;                 // waits for the signals
};
