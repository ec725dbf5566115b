/*
 * Provides the machinery the concrete loops share: becoming the event queue's loop, recording the
 * loop thread, a one-shot start-up step and bounded delivery. Ttimer_table keeps armed timers in
 * two indexes under one mutex. byDue_ yields the next expiry, and byTimer_ finds a timer's entry
 * for re-arming or killing.
 */
#include "core/Event_loop.h"

#include "core/Delay_resource.h"
#include "core/Event_queue.h"

Tevent_loop::~Tevent_loop() { uninstall(); }

Tevent_loop* Tevent_loop::current() { return eventQueue().loop(); }

bool Tevent_loop::isLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

void Tevent_loop::setStartupStep(std::function<void()> step) { startupStep_ = std::move(step); }

void Tevent_loop::install() {
  bindToCurrentThread();
  eventQueue().setLoop(this);
}

void Tevent_loop::uninstall() {
  // The check prevents a loop that was replaced from uninstalling the newer one when it is
  // destroyed.
  if (eventQueue().loop() == this) eventQueue().setLoop(nullptr);
}

void Tevent_loop::bindToCurrentThread() { loopThread_ = std::this_thread::get_id(); }

void Tevent_loop::runStartupStep() {
  if (!startupStep_) return;
  // The step is moved out and cleared before it runs, so it runs at most once even if it installs
  // a new step.
  auto step = std::move(startupStep_);
  startupStep_ = nullptr;
  step();
}

size_t Tevent_loop::dispatchPending(size_t limit) {
  size_t delivered = 0;
  while (delivered < limit && eventQueue().deliverNext()) ++delivered;
  return delivered;
}

void Ttimer_table::set(Tdelay_resource* timer, int64_t dueMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byTimer_.find(timer);
  // Re-arming drops the old key first, so each timer has at most one entry and one due time.
  if (it != byTimer_.end()) {
    byDue_.erase(it->second);
    byTimer_.erase(it);
  }
  // The counter breaks ties: two timers due at 300, armed with orders 0 and 2, fire in that order.
  Key key{dueMs, order_++, timer};
  byDue_.insert(key);
  byTimer_.emplace(timer, key);
}

void Ttimer_table::kill(Tdelay_resource* timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byTimer_.find(timer);
  if (it == byTimer_.end()) return;
  byDue_.erase(it->second);
  byTimer_.erase(it);
}

bool Ttimer_table::nextDue(int64_t& dueMs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (byDue_.empty()) return false;
  dueMs = std::get<0>(*byDue_.begin());
  return true;
}

Tdelay_resource* Ttimer_table::takeDue(int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A due time equal to nowMs counts as due.
  if (byDue_.empty() || std::get<0>(*byDue_.begin()) > nowMs) return nullptr;
  Tdelay_resource* timer = std::get<2>(*byDue_.begin());
  byDue_.erase(byDue_.begin());
  byTimer_.erase(timer);
  return timer;
}

void Ttimer_table::clear() {
  // Entries are swapped out under the lock, and loopGone runs only after the lock is released.
  std::map<Tdelay_resource*, Key> armed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed.swap(byTimer_);
    byDue_.clear();
  }
  for (auto& entry : armed) entry.first->loopGone();
}

size_t Ttimer_table::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byDue_.size();
}
