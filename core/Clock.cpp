/*
 * Reads wall and monotonic time in milliseconds, either from the POSIX clocks or from a virtual
 * clock that tests move by hand. programClock() hands out whichever clock is installed through an
 * atomic pointer, and falls back to one function-local system clock while the pointer is null.
 */
#include "core/Clock.h"

#include <time.h>

namespace {

int64_t readClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  // Sub-millisecond nanoseconds are truncated: tv_sec 2 and tv_nsec 999999999 give 2999.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Tsystem_clock& systemClock() {
  static Tsystem_clock clock;
  return clock;
}

std::atomic<Tclock*>& installedClock() {
  static std::atomic<Tclock*> clock{nullptr};
  return clock;
}

}  // namespace

int64_t Tsystem_clock::wallMs() const { return readClockMs(CLOCK_REALTIME); }
int64_t Tsystem_clock::monotonicMs() const { return readClockMs(CLOCK_MONOTONIC); }

Tvirtual_clock::Tvirtual_clock(int64_t startWallMs) : wallMs_(startWallMs), monotonicMs_(0) {}

int64_t Tvirtual_clock::wallMs() const { return wallMs_.load(); }
int64_t Tvirtual_clock::monotonicMs() const { return monotonicMs_.load(); }

void Tvirtual_clock::advance(int64_t ms) {
  // Zero and negative steps return early, so neither time ever moves backwards here.
  if (ms <= 0) return;
  wallMs_ += ms;
  monotonicMs_ += ms;
}

// Only wall time jumps, so timers due on the monotonic clock keep their due times.
void Tvirtual_clock::setWallMs(int64_t wallMs) { wallMs_ = wallMs; }

Tclock& programClock() {
  Tclock* clock = installedClock().load();
  return clock ? *clock : systemClock();
}

void setProgramClock(Tclock* clock) { installedClock().store(clock); }
