// TFabout: the About window "About us"; TFsplash: the splash window
// "Fsplash", which is never shown and whose timer starts the program.
//
// About: a picture (Image1, the program's icon drawn large), the program's
// name, the line "Visit us at" (Label1) with the maker's web address
// (lb_web), the build date "Avr 17 2019" in lb_date and the build time
// "08:49:27" in lb_time, and bt_ok "OK", which hides the window.
//
// Splash: a large picture (Image1) and the timer Timer1 (10 ms, one shot).
// start() arms the timer; when it fires, after the event loop has started,
// it stops, hides the splash window and runs the start-up action it was
// given (the program shows the main window and, in variant 1, asks for the
// station to connect).
//
// Top-level windows with no Qt parent; closing the About window only hides
// it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;

class TFabout : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kWebAddress = "www.korvalune.com";

  TFabout();
  void about_show();
};

class TFsplash : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStartMs = 10;

  TFsplash();
  // Arms the timer for `startUp` (replacing an earlier one not yet run).
  void start(std::function<void()> startUp);
  QTimer* timer() const { return timer_; }

 private:
  QTimer* timer_ = nullptr;         // Timer1
  std::function<void()> startUp_;   // run once when the timer fires
};
