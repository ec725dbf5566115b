#include "core/Event_loop_posix.h"

#include <algorithm>
#include <chrono>

#include "core/Clock.h"
#include "core/Delay_resource.h"

Tevent_loop_posix::Tevent_loop_posix() { install(); }

Tevent_loop_posix::~Tevent_loop_posix() {
  uninstall();
  timers_.clear();
}

void Tevent_loop_posix::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  // Notified after the lock is released, so that the woken loop thread does
  // not at once block again on the mutex the poster still holds.
  cv_.notify_one();
}

void Tevent_loop_posix::quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  cv_.notify_one();
}

void Tevent_loop_posix::setTimer(Tdelay_resource* timer, uint32_t ms) {
  timers_.set(timer, programClock().monotonicMs() + ms);
  // A timer armed from another thread may be due before the loop's sleep ends.
  if (!isLoopThread()) wake();
}

void Tevent_loop_posix::killTimer(Tdelay_resource* timer) { timers_.kill(timer); }

void Tevent_loop_posix::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = false;
  }
  bindToCurrentThread();
  runStartupStep();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) return;
    }
    runOnce(INT64_MAX, nullptr);
  }
}

bool Tevent_loop_posix::runUntil(const std::function<bool()>& done, int64_t timeoutMs) {
  bindToCurrentThread();
  runStartupStep();
  const int64_t deadline = programClock().monotonicMs() + timeoutMs;
  while (!done()) {
    if (programClock().monotonicMs() >= deadline) return done();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) {
        quit_ = false;
        return done();
      }
    }
    runOnce(deadline, &done);
  }
  return true;
}

void Tevent_loop_posix::runOnce(int64_t deadlineMs, const std::function<bool()>* done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = false;
  }
  dispatchPending();
  // Timers fire only when the queue is empty, each followed by what it posted.
  while (Tdelay_resource* timer = timers_.takeDue(programClock().monotonicMs())) {
    timer->expire();
    dispatchPending();
  }

  if (done != nullptr && (*done)()) return;

  int64_t wakeAt = deadlineMs;
  int64_t due = 0;
  if (timers_.nextDue(due)) wakeAt = std::min(wakeAt, due);
  std::unique_lock<std::mutex> lock(mutex_);
  if (woken_ || quit_) return;
  if (wakeAt == INT64_MAX) {
    cv_.wait(lock, [this] { return woken_ || quit_; });
  } else {
    const int64_t waitMs = wakeAt - programClock().monotonicMs();
    if (waitMs > 0) {
      cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return woken_ || quit_; });
    }
  }
}
