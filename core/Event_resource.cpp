/*
 * Implements the base resource: a "name" parameter, an owner pointer guarded by ownerMutex_, and
 * forwarding of events to that owner. Construction touches the event queue, and destruction purges
 * this resource's pending events from it. postEvent is the entry point that puts events on that
 * queue for the loop thread.
 */
#include "core/Event_resource.h"

#include <strings.h>

#include "core/Event_queue.h"

bool sameNoCase(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

TeventResource::TeventResource() {
  // Touch the queue so that it is constructed before, and destroyed after,
  // every resource, static ones included.
  eventQueue();
}

TeventResource::~TeventResource() { eventQueue().purge(this); }

void TeventResource::set(const char* name, const char* value) {
  if (sameNoCase(name, "name") && value != nullptr) name_ = value;
}

const char* TeventResource::get(const char* name) {
  if (sameNoCase(name, "name")) return name_.c_str();
  return "";
}

const char* TeventResource::eventText(uint8_t) { return ""; }

// Attaching the current owner again succeeds even without force, while force replaces a different
// owner by plain assignment, without calling detach on it.
bool TeventResource::attach(TeventResource* sequence, bool force) {
  if (sequence == nullptr) return false;
  std::lock_guard<std::mutex> lock(ownerMutex_);
  if (owner_ == sequence) return true;
  if (owner_ != nullptr && !force) return false;
  owner_ = sequence;
  return true;
}

void TeventResource::detach(TeventResource* sequence) {
  if (sequence == nullptr) return;
  std::lock_guard<std::mutex> lock(ownerMutex_);
  if (owner_ == sequence) owner_ = nullptr;
}

void TeventResource::OnNotification(TeventResource*, uint8_t) {}

TeventResource* TeventResource::owner() const {
  std::lock_guard<std::mutex> lock(ownerMutex_);
  return owner_;
}

void TeventResource::notifyOwner(uint8_t code) {
  // The owner is read under the lock but called after the lock is released, so its handler may
  // attach or detach this resource without deadlocking.
  if (TeventResource* o = owner()) o->OnNotification(this, code);
}

void postEvent(TeventResource* resource, uint8_t code) {
  if (resource != nullptr) eventQueue().post(resource, code);
}
