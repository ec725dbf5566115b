// The event loop of the windowed program: events and timers delivered on the
// Qt GUI thread, between the window toolkit's own events.
//
// Ordering is that of the other loops (core/Event_loop.h):
//   - events are delivered one at a time, oldest first, whichever thread
//     posted them;
//   - the start-up step runs once, before the first event;
//   - timers fire only when the event queue is empty, in order of their due
//     time (then arming order), each followed by the events it caused; so a
//     timer started from an event handler fires after the events already
//     queued.
//
// How it meets Qt. wake() - called from any thread, possibly with the event
// queue's lock held - only sets a "wake pending" flag and, when the flag was
// clear, posts one QEvent to this object; Qt hands that event to event() on
// the GUI thread, which delivers the queue. The timers are kept in a
// Ttimer_table; one single-shot QTimer is armed for the earliest due time.
//
// Responsiveness. One turn delivers at most kBatch events; when more are
// waiting, the turn posts itself a new wake event behind whatever Qt has
// queued meanwhile (input, paint, the memo's line flush), so a flood of
// events never freezes the window.
//
// Modal dialogs run a nested Qt event loop; events and timers keep being
// delivered there, as in the original window program. A handler that opens
// one sees later events delivered before it returns.
//
// Thread use: constructed, run and destroyed on the GUI thread (the thread of
// the QCoreApplication), which becomes the loop thread. wake() and setTimer()
// may be called from any thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/Event_loop.h"

class QEvent;

class Tevent_loop_qt final : public QObject, public Tevent_loop {
 public:
  // Events delivered per turn of the Qt event loop at most.
  static constexpr size_t kBatch = 256;

  // Installs the loop on the calling (GUI) thread. A QCoreApplication must
  // exist.
  Tevent_loop_qt();
  // Uninstalls the loop; armed timers are disarmed (their owners see them
  // stopped).
  ~Tevent_loop_qt() override;

  // Runs the start-up step now if it has not run yet (the dispatch window's
  // deferred start-up message calls it; the first turn does it otherwise).
  void startUp();

  // Runs the Qt event loop for ms milliseconds of real time (the pause at
  // the end of the program, during which events are still delivered).
  void runFor(int64_t ms);
  // Runs the Qt event loop until done() holds (checked after every batch of
  // Qt events) or timeoutMs of real time have passed. Returns done().
  bool runUntil(const std::function<bool()>& done, int64_t timeoutMs);

  void wake() override;
  void setTimer(Tdelay_resource* timer, uint32_t ms) override;
  void killTimer(Tdelay_resource* timer) override;

 protected:
  bool event(QEvent* event) override;

 private:
  // One turn: start-up step, a batch of events, then the timers that are due
  // while the queue is empty; re-posts a wake when events are left and
  // re-arms the QTimer for the next due time.
  void turn();
  // Arms the QTimer for the earliest armed timer (stops it when none).
  void armQtTimer();
  // Posts the wake event unless one is pending.
  void postWake();

  Ttimer_table timers_;                     // armed timers, due times on the program clock
  QTimer qtTimer_;                          // single shot, due at the earliest armed timer
  std::atomic<bool> wakePending_{false};    // a wake event is queued and not yet handled
};
