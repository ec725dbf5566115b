// TSignalForm: the hidden dispatch window (caption "SignalForm", never
// shown).
//
// Events and timers themselves go through the Qt event loop
// (ui/Event_loop_qt.h), which the program makes before the windows. The form
// gives that loop the program's deferred start-up step and, when it is
// created, posts itself the deferred start-up message (kStartupMessage);
// when the Qt event loop delivers that message the step runs - once, on the
// GUI thread, before the first event of the loop is delivered (a loop turn
// that comes first runs it there, so the guarantee holds whatever Qt
// delivers first).
//
// Thread use: GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

class QEvent;
class Tevent_loop_qt;

class TSignalForm : public QWidget {
 public:
  // The deferred start-up message's number (a Qt event type).
  static constexpr int kStartupMessage = 0x8141;

  // objectName and caption "SignalForm". Hands `startupStep` to `loop` (it
  // replaces a step given before) and posts the start-up message. `loop`
  // must outlive the form.
  TSignalForm(Tevent_loop_qt& loop, std::function<void()> startupStep, QWidget* parent = nullptr);

  TSignalForm(const TSignalForm&) = delete;
  TSignalForm& operator=(const TSignalForm&) = delete;

  // True once the start-up message has been handled.
  bool startupMessageHandled() const { return startupHandled_; }

 protected:
  bool event(QEvent* event) override;

 private:
  Tevent_loop_qt& loop_;         // runs the start-up step
  bool startupHandled_ = false;  // the start-up message came
};
