/*
 * Keeps posted events in a ring whose size is a power of two, guarded by one mutex, so indices
 * wrap with a mask instead of a modulo. post appends at head_ + count_, and pop takes from head_,
 * skipping entries that purge has nulled. deliverNext calls the handler only after pop has
 * released the lock, so a handler may post or purge without deadlocking on the same mutex.
 */
#include "core/Event_queue.h"

#include "core/Event_loop.h"
#include "core/Event_resource.h"

namespace {
constexpr size_t kInitialCapacity = 1024;
}

Tevent_queue::Tevent_queue() : ring_(kInitialCapacity) {}

Tevent_queue& eventQueue() {
  static Tevent_queue queue;
  return queue;
}

void Tevent_queue::post(TeventResource* resource, uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == ring_.size()) grow();
  // Example with capacity 1024, head_ 1020 and count_ 6: the new event goes to slot (1020 + 6) &
  // 1023 = 2.
  ring_[(head_ + count_) & (ring_.size() - 1)] = Tevent{resource, code};
  ++count_;
  // The loop is woken under the lock so that it cannot be uninstalled and
  // destroyed between reading the pointer and calling it.
  if (count_ == 1 && loop_ != nullptr) loop_->wake();
}

bool Tevent_queue::pop(Tevent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (count_ > 0) {
    event = ring_[head_];
    head_ = (head_ + 1) & (ring_.size() - 1);
    --count_;
    if (event.resource != nullptr) return true;
  }
  return false;
}

bool Tevent_queue::deliverNext() {
  Tevent event{};
  if (!pop(event)) return false;
  event.resource->OnNotification(event.resource, event.code);
  return true;
}

void Tevent_queue::purge(const TeventResource* resource) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries are nulled in place rather than removed, so the other events keep their order; pop
  // drops the nulled ones when it reaches them.
  for (size_t i = 0; i < count_; ++i) {
    Tevent& e = ring_[(head_ + i) & (ring_.size() - 1)];
    if (e.resource == resource) e.resource = nullptr;
  }
}

size_t Tevent_queue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

Tevent_loop* Tevent_queue::loop() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loop_;
}

void Tevent_queue::setLoop(Tevent_loop* loop) {
  std::lock_guard<std::mutex> lock(mutex_);
  loop_ = loop;
}

void Tevent_queue::grow() {
  std::vector<Tevent> bigger(ring_.size() * 2);
  // Unrolls the wrapped contents to the front of the doubled ring in FIFO order, which is why
  // head_ restarts at 0.
  for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
  ring_.swap(bigger);
  head_ = 0;
}
