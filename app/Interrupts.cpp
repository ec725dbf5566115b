/*
 * Blocks SIGINT and SIGTERM, saving the previous mask, then a thread sigwaits for them and posts
 * kInterrupt to this resource for each one; the handler runs when the loop delivers it.
 */
#include "app/Interrupts.h"

#include <pthread.h>

#include <utility>

Tinterrupts::Tinterrupts(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  thread_ = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0) continue;
      if (ending_.load()) return;
      postEvent(this, kInterrupt);
    }
  });
}

Tinterrupts::~Tinterrupts() {
  // Set before the SIGTERM sent to the thread, so the woken thread returns instead of posting.
  ending_.store(true);
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void Tinterrupts::OnNotification(TeventResource* source, uint8_t code) {
  if (source == this && code == kInterrupt && onInterrupt_) onInterrupt_();
}
