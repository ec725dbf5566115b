/*
 * Runs a one-shot timer by arming it on the installed loop, which calls expire() when it is due.
 * Both expiry paths end in OnNotification, which reports SEQUENCE_SUCCESS or SEQUENCE_CANCELLED to
 * the owner.
 */
#include "core/Delay_resource.h"

#include "core/Event_loop.h"

Tdelay_resource::~Tdelay_resource() { stop(); }

void Tdelay_resource::start(uint32_t ms) {
  // This path leaves running_ untouched, so an armed expiry stays armed and fires later as well.
  if (ms == 0) {
    postEvent(this, kExpired);
    return;
  }
  // The early return keeps the first due time: a second start(ms) neither restarts nor shortens
  // the timer.
  if (running_) return;
  Tevent_loop* loop = Tevent_loop::current();
  if (loop == nullptr) return;  // no loop: a timer cannot run
  loop->setTimer(this, ms);
  running_ = true;
}

void Tdelay_resource::stop() {
  if (!running_) return;
  running_ = false;
  if (Tevent_loop* loop = Tevent_loop::current()) loop->killTimer(this);
}

void Tdelay_resource::expire() {
  // The loop has already taken the timer off its table, so this mainly clears running_; killTimer
  // on an absent timer finds nothing.
  stop();
  OnNotification(this, kExpired);
}

void Tdelay_resource::OnNotification(TeventResource* source, uint8_t code) {
  traceNotification(source, code);
  if (source == this) {
    if (code == kExpired) {
      notifyOwner(SEQUENCE_SUCCESS);
    } else if (code == SEQUENCE_EVENT_STOP) {
      notifyOwner(SEQUENCE_CANCELLED);
    }
  }
  runPasses(source, code);
}
