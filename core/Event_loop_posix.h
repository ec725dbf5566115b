// The real-time event loop for command-line programs and the device
// substitutes: the thread that calls run() delivers every event and fires the
// timers, sleeping on a condition variable in between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/Event_loop.h"

class Tevent_loop_posix final : public Tevent_loop {
 public:
  // Installs the loop (posts wake it from now on).
  Tevent_loop_posix();
  // Uninstalls the loop; armed timers are disarmed.
  ~Tevent_loop_posix() override;

  // Delivers events and fires timers until quit(). The calling thread becomes
  // the loop thread; the start-up step runs first.
  void run();
  // Runs until done() returns true (checked after each event or expiry) or
  // timeoutMs of real time have passed. Returns done().
  bool runUntil(const std::function<bool()>& done, int64_t timeoutMs);
  // Makes run() return. Any thread.
  void quit();

  void wake() override;
  void setTimer(Tdelay_resource* timer, uint32_t ms) override;
  void killTimer(Tdelay_resource* timer) override;

 private:
  // One round: deliver what is queued, fire what is due, then, unless
  // done() holds, sleep until woken, quit or the next expiry, but not past
  // deadlineMs.
  void runOnce(int64_t deadlineMs, const std::function<bool()>* done);

  std::mutex mutex_;             // guards woken_ and quit_
  std::condition_variable cv_;   // signalled by wake() and quit()
  bool woken_ = false;           // events were posted since the last round
  bool quit_ = false;            // run() should return
  Ttimer_table timers_;          // armed timers, due times on the monotonic clock
};
