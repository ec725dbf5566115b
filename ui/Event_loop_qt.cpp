#include "ui/Event_loop_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <algorithm>
#include <climits>

#include "core/Clock.h"
#include "core/Delay_resource.h"
#include "core/Event_queue.h"

namespace {

// The wake event's type, registered once.
QEvent::Type wakeEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// The longest wait a QTimer takes; a later due time is waited for in steps.
constexpr int64_t kLongestQtWaitMs = INT_MAX;

}  // namespace

Tevent_loop_qt::Tevent_loop_qt() {
  qtTimer_.setSingleShot(true);
  qtTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&qtTimer_, &QTimer::timeout, this, [this] { turn(); });
  install();
  // Events posted before the loop existed are delivered at the first turn.
  if (eventQueue().size() > 0) postWake();
}

Tevent_loop_qt::~Tevent_loop_qt() {
  // After this no thread wakes the loop any more (the queue wakes under its
  // lock, and uninstalling takes it).
  uninstall();
  qtTimer_.stop();
  timers_.clear();
}

void Tevent_loop_qt::startUp() { runStartupStep(); }

void Tevent_loop_qt::wake() { postWake(); }

void Tevent_loop_qt::postWake() {
  if (wakePending_.exchange(true)) return;
  // postEvent is safe from any thread; Qt deletes the event after delivery,
  // or with this object when it goes away first.
  QCoreApplication::postEvent(this, new QEvent(wakeEventType()));
}

void Tevent_loop_qt::setTimer(Tdelay_resource* timer, uint32_t ms) {
  timers_.set(timer, programClock().monotonicMs() + ms);
  if (isLoopThread()) {
    armQtTimer();
  } else {
    // The QTimer belongs to the GUI thread: a turn there re-arms it.
    postWake();
  }
}

void Tevent_loop_qt::killTimer(Tdelay_resource* timer) {
  timers_.kill(timer);
  // A QTimer left armed for a killed timer only runs an empty turn.
}

bool Tevent_loop_qt::event(QEvent* event) {
  if (event->type() == wakeEventType()) {
    wakePending_ = false;
    turn();
    return true;
  }
  return QObject::event(event);
}

void Tevent_loop_qt::turn() {
  runStartupStep();
  size_t delivered = dispatchPending(kBatch);
  // Timers fire only when the queue is empty, each followed by what it
  // posted, within the turn's share of events.
  while (delivered < kBatch && eventQueue().size() == 0) {
    Tdelay_resource* timer = timers_.takeDue(programClock().monotonicMs());
    if (timer == nullptr) break;
    timer->expire();
    delivered += 1 + dispatchPending(kBatch - delivered);
  }
  if (eventQueue().size() > 0) postWake();
  armQtTimer();
}

void Tevent_loop_qt::armQtTimer() {
  int64_t due = 0;
  if (!timers_.nextDue(due)) {
    qtTimer_.stop();
    return;
  }
  const int64_t wait = std::clamp<int64_t>(due - programClock().monotonicMs(), 0, kLongestQtWaitMs);
  qtTimer_.start(static_cast<int>(wait));
}

void Tevent_loop_qt::runFor(int64_t ms) {
  QEventLoop pause;
  QTimer::singleShot(static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)), &pause, &QEventLoop::quit);
  pause.exec();
}

bool Tevent_loop_qt::runUntil(const std::function<bool()>& done, int64_t timeoutMs) {
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&timedOut] { timedOut = true; });
  deadline.start(static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, INT_MAX)));
  while (!done()) {
    if (timedOut) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}
