/*
 * Runs a deterministic test loop: construction makes clock_ the program clock and calls install(),
 * and destruction undoes both. Time moves only through fireNext, which jumps clock_ to the
 * earliest due time within a limit. It then expires that timer and drains the queue before the
 * next timer is looked at, so advance and runUntil see every consequence of each timer in order.
 */
#include "core/Event_loop_virtual.h"

#include "core/Delay_resource.h"

Tevent_loop_virtual::Tevent_loop_virtual(int64_t startWallMs) : clock_(startWallMs) {
  setProgramClock(&clock_);
  install();
}

Tevent_loop_virtual::~Tevent_loop_virtual() {
  uninstall();
  timers_.clear();
  // The program clock is cleared only while it still points at this loop's clock, so a clock set
  // elsewhere in the meantime stays in place.
  if (&programClock() == &clock_) setProgramClock(nullptr);
}

size_t Tevent_loop_virtual::runUntilIdle() {
  runStartupStep();
  return dispatchPending();
}

void Tevent_loop_virtual::setTimer(Tdelay_resource* timer, uint32_t ms) {
  timers_.set(timer, clock_.monotonicMs() + ms);
}

void Tevent_loop_virtual::killTimer(Tdelay_resource* timer) { timers_.kill(timer); }

bool Tevent_loop_virtual::fireNext(int64_t limitMs) {
  int64_t due = 0;
  if (!timers_.nextDue(due) || due > limitMs) return false;
  clock_.advance(due - clock_.monotonicMs());
  if (Tdelay_resource* timer = timers_.takeDue(clock_.monotonicMs())) {
    timer->expire();
    runUntilIdle();
  }
  return true;
}

void Tevent_loop_virtual::advance(int64_t ms) {
  runUntilIdle();
  const int64_t end = clock_.monotonicMs() + (ms > 0 ? ms : 0);
  while (fireNext(end)) {
  }
  // After the last due timer the clock covers the rest of the span: advance(50) with one timer due
  // at +20 fires it at +20 and then moves the remaining 30.
  clock_.advance(end - clock_.monotonicMs());
  runUntilIdle();
}

bool Tevent_loop_virtual::runUntil(const std::function<bool()>& done, int64_t maxMs) {
  runUntilIdle();
  const int64_t end = clock_.monotonicMs() + (maxMs > 0 ? maxMs : 0);
  while (!done()) {
    if (!fireNext(end)) {
      clock_.advance(end - clock_.monotonicMs());
      runUntilIdle();
      return done();
    }
  }
  return true;
}
