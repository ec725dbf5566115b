// The event loop: what delivers queued events and fires timers.
//
// Exactly one loop is installed at a time. It owns the thread that runs every
// OnNotification (the loop thread, which is the user-interface thread in the
// windowed program). The queue wakes it after a post; timers
// (Tdelay_resource) ask it for one-shot expiries. Three loops implement this
// interface: Tevent_loop_posix (real time, for command-line programs and the
// device substitutes), Tevent_loop_virtual (a virtual clock, for tests) and
// the window toolkit's loop that comes with the main window.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

class Tdelay_resource;

class Tevent_loop {
 public:
  virtual ~Tevent_loop();

  Tevent_loop(const Tevent_loop&) = delete;
  Tevent_loop& operator=(const Tevent_loop&) = delete;

  // Events are waiting in the queue. Called from any thread, possibly with
  // the queue's lock held: it must only signal, never deliver.
  virtual void wake() = 0;
  // Arms a one-shot expiry of `timer` in `ms` milliseconds, replacing one
  // that is armed. On expiry the loop calls timer->expire() on its thread.
  virtual void setTimer(Tdelay_resource* timer, uint32_t ms) = 0;
  // Disarms the timer's expiry, if armed.
  virtual void killTimer(Tdelay_resource* timer) = 0;

  // The installed loop, or null.
  static Tevent_loop* current();

  // True when called on the thread that delivers events.
  bool isLoopThread() const;

  // The deferred start-up step: runs once, on the loop thread, before the
  // first event is delivered.
  void setStartupStep(std::function<void()> step);

 protected:
  Tevent_loop() = default;

  // Makes this the installed loop, delivering on the calling thread.
  void install();
  // Uninstalls this loop when it is the installed one.
  void uninstall();
  // Marks the calling thread as the loop thread.
  void bindToCurrentThread();
  // Runs the start-up step if one is waiting.
  void runStartupStep();
  // Delivers queued events, oldest first, until the queue is empty or
  // `limit` events were delivered. Returns the number delivered.
  size_t dispatchPending(size_t limit = SIZE_MAX);

 private:
  std::atomic<std::thread::id> loopThread_{};  // thread that delivers events
  std::function<void()> startupStep_;          // run once, then cleared
};

// Armed timers ordered by due time, then by arming order. Used by the loops
// that keep their own timers. Thread-safe.
class Ttimer_table {
 public:
  // Arms (or re-arms) the timer to fire at dueMs.
  void set(Tdelay_resource* timer, int64_t dueMs);
  void kill(Tdelay_resource* timer);
  // The earliest due time; false when no timer is armed.
  bool nextDue(int64_t& dueMs) const;
  // Disarms and returns the earliest timer due at or before nowMs; null when
  // none is due.
  Tdelay_resource* takeDue(int64_t nowMs);
  // Disarms every timer and tells each that its loop is gone.
  void clear();
  size_t size() const;

 private:
  using Key = std::tuple<int64_t, uint64_t, Tdelay_resource*>;  // due, order, timer

  mutable std::mutex mutex_;                 // guards the members below
  std::set<Key> byDue_;                      // armed timers, earliest first
  std::map<Tdelay_resource*, Key> byTimer_;  // each armed timer's key
  uint64_t order_ = 0;                       // arming counter, breaks ties
};
