// TFprogress: the transfer progress window "Transfer progress monitor",
// shown while the download manager fetches the device's flash memory.
//
// Controls: Label1 (what is transferred: the text of progress_show), the
// gauge ProgressBar1 (0..100 %), three figures of the transfer with their
// captions (Label2 "Received :" lb_bytes, Label3 "Rate :" lb_rate, Label4
// "Time left :" lb_time_left) and bt_cancel "Cancel", which asks the master
// to cancel and leaves hiding the window to progress_hide.
//
// The figures come from progress_bytes (bytes received and bytes to
// receive) and the program clock (core/Clock.h): the rate is the bytes
// received since progress_show divided by the time since then, the time
// left the bytes still to come at that rate (transferFigures). Tests drive
// them in virtual time.
//
// A top-level window with no Qt parent; closing it only hides it.
// User-interface thread only; the master must outlive the window.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class Tmaster;

// The three figures of a transfer as shown.
struct Ttransfer_figures {
  std::string bytes;     // "<done> / <total> bytes"
  std::string rate;      // "<n> bytes/s"; "-" before a second has passed or a byte arrived
  std::string timeLeft;  // "mm:ss" ("h:mm:ss" from an hour on), rounded up; "-" while the rate is unknown
};

// The figures of a transfer of `total` bytes of which `done` arrived in
// `elapsedMs` milliseconds. `done` above `total` counts as `total`.
Ttransfer_figures transferFigures(uint32_t done, uint32_t total, int64_t elapsedMs);

class TFprogress : public QDialog {
  Q_OBJECT

 public:
  explicit TFprogress(Tmaster& master);

  // The text (when given) goes to Label1; the gauge goes to 0, the figures
  // start again from now; the window is shown.
  void progress_show(const char* text);
  // The gauge shows `percent` (at most 100) and is drawn at once (a long
  // transfer does not return to the event loop often).
  void progress_set(uint32_t percent);
  // `done` of `total` bytes arrived: the figures are rewritten.
  void progress_bytes(uint32_t done, uint32_t total);
  void progress_hide();

  int percent() const;
  QString text() const;
  QString bytes_text() const;
  QString rate_text() const;
  QString time_left_text() const;

 public slots:
  // "Cancel".
  void cancel();

 private:
  Tmaster& master_;                 // receives the cancel; not owned
  QLabel* text_ = nullptr;          // Label1
  QProgressBar* gauge_ = nullptr;   // ProgressBar1
  QLabel* bytes_ = nullptr;         // lb_bytes
  QLabel* rate_ = nullptr;          // lb_rate
  QLabel* timeLeft_ = nullptr;      // lb_time_left
  int64_t startMs_ = 0;             // program clock (monotonic) at progress_show
};
