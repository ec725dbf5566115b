// The program's one event queue: a FIFO of (resource, code) pairs.
//
// Any thread may post; only the loop thread takes events out and delivers
// them. The queue is a ring buffer that grows by doubling when full, so in the
// steady state posting allocates nothing. After a post that found the queue
// empty, the installed event loop is woken (core/Event_loop.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class TeventResource;
class Tevent_loop;

class Tevent_queue {
 public:
  struct Tevent {
    TeventResource* resource;  // null for an entry removed by purge
    uint8_t code;
  };

  Tevent_queue();

  Tevent_queue(const Tevent_queue&) = delete;
  Tevent_queue& operator=(const Tevent_queue&) = delete;

  // Appends an event; wakes the loop when the queue was empty. Any thread.
  void post(TeventResource* resource, uint8_t code);
  // Takes the oldest live event out. Returns false when none is left.
  bool pop(Tevent& event);
  // Takes the oldest event out and calls its resource's
  // OnNotification(resource, code). Returns false when the queue was empty.
  // Loop thread only.
  bool deliverNext();
  // Removes every pending event of the resource (it is being destroyed).
  void purge(const TeventResource* resource);
  // Events waiting, counting entries already purged but not yet skipped.
  size_t size() const;

  // The loop woken by posts; null when none is installed.
  Tevent_loop* loop() const;
  void setLoop(Tevent_loop* loop);

 private:
  void grow();  // called with mutex_ held and the ring full

  mutable std::mutex mutex_;   // guards every member below
  std::vector<Tevent> ring_;   // storage; its size is a power of two
  size_t head_ = 0;            // index of the oldest event
  size_t count_ = 0;           // events stored, from head_ on
  Tevent_loop* loop_ = nullptr;  // woken after a post into an empty queue
};

// The process-wide queue, constructed on first use.
Tevent_queue& eventQueue();
