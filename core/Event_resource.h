// The base of every active object: a resource that produces events.
//
// An event is a pair (source resource, 8-bit code). Events are queued with
// postEvent from any thread and delivered one at a time on the thread that
// runs the event loop, by calling the source's OnNotification(source, code).
// A plain resource forwards its events to its owner sequence; a sequence runs
// its state machine (core/Sequence.h).
//
// A resource belongs to at most one owner: usually a sequence, or, for the
// platform worker of a transport, the transport resource that forwards its
// events. The owner pointer is guarded by the
// ownership mutex, the only lock of the event model, because worker threads
// read it while the loop thread may change it.
//
// Destroying a resource removes its pending events from the queue, so an event
// is never delivered to an object that no longer exists. Destruction does not
// detach the resource or notify anybody.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Result codes of sequences and timers, and the stop request.
enum : uint8_t {
  SEQUENCE_SUCCESS = 0,
  SEQUENCE_CANCELLED = 1,
  SEQUENCE_ERROR = 2,
  SEQUENCE_EVENT_STOP = 255,
};

class TeventResource {
 public:
  TeventResource();
  virtual ~TeventResource();

  TeventResource(const TeventResource&) = delete;
  TeventResource& operator=(const TeventResource&) = delete;

  // Ends whatever the resource is doing (timers stop, transports close).
  virtual void terminate() {}
  // Resets the resource's parameters to their defaults.
  virtual void setDefaults() {}
  // Sets a parameter; the base knows only "name" (case-insensitive). Derived
  // classes handle their own names first and then call the base. Null
  // arguments are ignored.
  virtual void set(const char* name, const char* value);
  // Reads a parameter; never null. The base answers "name" with the name.
  virtual const char* get(const char* name);
  // The symbolic text of one of this class's event codes, "" when unknown.
  virtual const char* eventText(uint8_t code);
  // Makes `sequence` the owner. Returns true when it is (now) the owner;
  // false for a null sequence, or when another owner holds the resource and
  // `force` is false.
  virtual bool attach(TeventResource* sequence, bool force = false);
  // Clears the owner when it is `sequence`.
  virtual void detach(TeventResource* sequence);
  // The event handler, called on the loop thread. Base: nothing.
  virtual void OnNotification(TeventResource* source, uint8_t code);

  // The current owner, read under the ownership mutex; may be null.
  TeventResource* owner() const;
  // The display name used in trace lines; never null.
  const char* name() const { return name_.c_str(); }
  // Calls the owner's OnNotification(this, code) when there is an owner.
  void notifyOwner(uint8_t code);

  // Trace mask: bit 0 traces every notification, bit 1 sequence endings,
  // bit 3 INFO lines, bits 8-10 class-specific protocol traces.
  uint32_t verbose = 0;

 private:
  mutable std::mutex ownerMutex_;  // guards owner_
  TeventResource* owner_ = nullptr;  // the resource that receives our events
  std::string name_;               // display name, "" when none was given
};

// Queues the event (resource, code) for delivery on the loop thread. Callable
// from any thread; never blocks on the loop and never fails. A null resource
// is ignored.
void postEvent(TeventResource* resource, uint8_t code);

// Case-insensitive comparison of two texts; false when either is null.
bool sameNoCase(const char* a, const char* b);
