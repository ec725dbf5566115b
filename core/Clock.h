// The program-wide clock.
//
// Every part of the program that needs the time of day or a duration reads it
// here: the time functions, the daily log, the dispatch loops and their timers.
// By default it is the system clock. Tests install a Tvirtual_clock (the
// virtual-clock dispatch loop does it for them), so that wall time advances
// with virtual time and date-dependent behaviour can be tested without waiting.
#pragma once

#include <atomic>
#include <cstdint>

class Tclock {
 public:
  virtual ~Tclock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t wallMs() const = 0;
  // Milliseconds since an arbitrary origin; never goes backwards.
  virtual int64_t monotonicMs() const = 0;
  // True for a clock that tests drive by hand.
  virtual bool isVirtual() const { return false; }
};

// The system clock (CLOCK_REALTIME and CLOCK_MONOTONIC).
class Tsystem_clock final : public Tclock {
 public:
  int64_t wallMs() const override;
  int64_t monotonicMs() const override;
};

// A clock that moves only when told to. Wall and monotonic time advance
// together. Safe to read from any thread.
class Tvirtual_clock final : public Tclock {
 public:
  explicit Tvirtual_clock(int64_t startWallMs = kDefaultStartWallMs);

  int64_t wallMs() const override;
  int64_t monotonicMs() const override;
  bool isVirtual() const override { return true; }

  // Moves both times forward by ms (negative values are ignored).
  void advance(int64_t ms);
  // Sets the wall time; the monotonic time is not changed.
  void setWallMs(int64_t wallMs);

  // 2026-01-05 08:00:00 UTC, a Monday.
  static constexpr int64_t kDefaultStartWallMs = 1767600000000LL;

 private:
  std::atomic<int64_t> wallMs_;       // current wall time
  std::atomic<int64_t> monotonicMs_;  // current monotonic time, starts at 0
};

// The clock in force. Never null.
Tclock& programClock();
// Installs a clock (not owned; it must outlive its installation).
// Null restores the system clock.
void setProgramClock(Tclock* clock);
