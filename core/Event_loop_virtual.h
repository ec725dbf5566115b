// The virtual-clock event loop for tests.
//
// Constructing it installs the loop and a virtual program clock, so timers,
// the time functions and the daily log all see virtual time; destroying it
// restores the system clock. Nothing happens by itself: the test delivers
// queued events with runUntilIdle() and lets time pass with advance(), which
// fires the due timers in order of their due time (then arming order), each
// followed by everything it caused. Fully deterministic.
//
// Worker threads may still post; their events wait until the test runs the
// loop again.
#pragma once

#include <cstdint>
#include <functional>

#include "core/Clock.h"
#include "core/Event_loop.h"

class Tevent_loop_virtual final : public Tevent_loop {
 public:
  explicit Tevent_loop_virtual(int64_t startWallMs = Tvirtual_clock::kDefaultStartWallMs);
  ~Tevent_loop_virtual() override;

  // Delivers queued events until none is left (runs the start-up step first).
  // Returns the number delivered.
  size_t runUntilIdle();
  // Lets ms milliseconds of virtual time pass, firing every timer that falls
  // due on the way at its due time.
  void advance(int64_t ms);
  // Lets time pass timer by timer until done() is true (checked when idle)
  // or maxMs have passed. Returns done().
  bool runUntil(const std::function<bool()>& done, int64_t maxMs);

  // Virtual monotonic time in ms since the loop was made.
  int64_t now() const { return clock_.monotonicMs(); }
  Tvirtual_clock& clock() { return clock_; }
  // Timers armed now.
  size_t armedTimers() const { return timers_.size(); }

  void wake() override {}
  void setTimer(Tdelay_resource* timer, uint32_t ms) override;
  void killTimer(Tdelay_resource* timer) override;

 private:
  // Fires the earliest timer due at or before limitMs, moving the clock to
  // its due time. Returns false when none is due by then.
  bool fireNext(int64_t limitMs);

  Tvirtual_clock clock_;   // the program clock while this loop exists
  Ttimer_table timers_;    // armed timers, due times on clock_'s monotonic time
};
