// TFpending: the pending-operation window "Pending operation.....", shown
// while the module runs an operation that has no progress of its own (set
// outputs, health, control), with the seconds it has been waiting.
//
// Controls: Label1 (designed "Please wait a while ...", replaced by the
// text of each pending_show), lb_time ("%02d:%02d" minutes and seconds
// since pending_show) and bt_cancel "Cancel".
//
// pending_show(text): the label := text, elapsed := 0, lb_time "00:00",
// active, shown. pending_tick (the master's one-second clock): when active,
// elapsed + 1 and lb_time rewritten. pending_hide: hidden, inactive.
// "Cancel" hides the window and asks the master to cancel the operation;
// the count goes on until pending_hide (the master's answer to the cancel),
// and a later pending_show starts it again from 0.
//
// A top-level window with no Qt parent; closing it only hides it.
// User-interface thread only; the master must outlive the window.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class Tmaster;

class TFpending : public QDialog {
  Q_OBJECT

 public:
  explicit TFpending(Tmaster& master);

  void pending_show(const char* text);
  void pending_tick();
  void pending_hide();

  bool active() const { return active_; }
  int elapsed() const { return elapsed_; }
  QString text() const;
  QString time_text() const;

 public slots:
  // "Cancel".
  void cancel();

 private:
  void showElapsed();

  Tmaster& master_;        // receives the cancel; not owned
  QLabel* text_ = nullptr; // Label1: what is waited for
  QLabel* time_ = nullptr; // lb_time
  int elapsed_ = 0;        // seconds since pending_show
  bool active_ = false;    // counting
};
