// TFgsm_console: the GSM console "GSM Console", which sends commands to the
// device's GSM modem, and the interpreter of the lines the modem answers.
//
// Pages (PageControl1): "GSM Information" (TabSheet1), "GSM Factory
// Settings" (TabSheet2), "GSM Check settings" (TabSheet3); under them the
// modem's lines as they arrive (mm_lines, the newest kMaxLines).
//
// Every button is one row of the command table in Gsm_console.cpp: a fixed
// text or the text of its edit (read at the moment of the click, free text,
// not checked) sent followed by a carriage return through the master's
// send_basicio_string, which the device passes to its modem; or a control
// of the master's start_control (240 config, 241 power on, 242 power off,
// 243 hard reset). Some log a line or two first; some start a countdown.
//
// Countdowns. Four, each with its label (hidden at first):
//   power-on   GSM_power_on_wait_timeout
//   reset      GSM_reset_wait_timeout
//   AT-off     GSM_at_off_wait_timeout
//   power-off  GSM_power_off_wait_timeout
// A command that starts one shows its label with "Wait: 5 sec" and makes it
// active (starting a running one again only rewrites its label). Each
// second (tick_countdowns, from the main window's one-second timer), for
// each active countdown: when its counter is above 0 the label shows "Wait:
// <counter> sec" and the counter goes down by 1; at 0 the countdown becomes
// inactive, its label is hidden and the counter is 5 again. So the label
// reads 5, 5, 4, 3, 2, 1 at the successive seconds and is gone at the
// sixth.
//
// A top-level window with no Qt parent; closing it only hides it.
// User-interface thread only; the master must outlive the window.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class Tmaster;

// ---------------------------------------------------------------------------
// The modem's lines (Qt-free)
// ---------------------------------------------------------------------------

// What one line of the device's GSM modem means.
struct Tgsm_dump {
  enum class Tkind : uint8_t {
    kIgnored,     // shorter than 3 bytes: neither logged nor shown
    kSignal,      // "+CSQ:": value is the signal quality
    kModemState,  // a known line: value is its modem state code
    kUnknown,     // any other line: logged only
  };
  Tkind kind = Tkind::kIgnored;
  std::string log;  // the line to log ("" when ignored)
  int value = 0;    // signal quality or modem state code
};

// The longest modem line read; longer ones are cut.
constexpr size_t kGsmDumpLimit = 120;

// Interprets one modem line: cut to kGsmDumpLimit bytes, ended at a NUL and
// without its line end (CR, LF); fewer than 3 bytes left are ignored. The
// line is compared without regard to case with the table of Gsm_console.cpp
// (whole line), except "+CSQ:", which is a prefix: the number after those
// five characters (blanks skipped, read as a signed decimal, ended by the
// first other character such as ",") is the signal quality, logged as
// "GSM dump : +CSQ: <n>". A known line logs its own text ("GSM dump :
// +CPIN: READY (PIN ok)"); any other is logged as "GSM dump : <line>".
// A null `data` is ignored.
Tgsm_dump interpret_gsm_dump(const uint8_t* data, size_t length);

// ---------------------------------------------------------------------------
// The console
// ---------------------------------------------------------------------------

// The designed caption of a component of the GSM console; "" for a
// component without one.
QString gsmConsoleCaption(const char* component);

class TFgsm_console : public QDialog {
  Q_OBJECT

 public:
  // The countdowns, in label order.
  enum Tcountdown : uint8_t { kPowerOn, kReset, kAtOff, kPowerOff, kCountdownCount };
  // The counter a countdown starts from, in seconds.
  static constexpr int kCountdownStart = 5;
  // Modem lines kept in mm_lines.
  static constexpr int kMaxLines = 500;

  // One row of the command table (Gsm_console.cpp).
  struct Tcommand;

  explicit TFgsm_console(Tmaster& master);

  // Shows the console at (left, top), or hides it when it is visible.
  void gsm_console_toggle(int top, int left);
  // One second of the countdowns.
  void tick_countdowns();
  // Appends one modem line to mm_lines.
  void add_line(const QString& line);
  // The lines shown, one per line.
  QString lines() const;

  bool countdown_active(Tcountdown which) const { return countdowns_[which].active; }
  int countdown_counter(Tcountdown which) const { return countdowns_[which].counter; }
  QLabel* countdown_label(Tcountdown which) const { return countdowns_[which].label; }

 private:
  struct Tstate {
    bool active = false;           // counting
    int counter = kCountdownStart; // seconds left to show
    QLabel* label = nullptr;       // its label
  };

  // The button of a command row, connected to run it.
  QPushButton* commandButton(const Tcommand& command, QWidget* page);
  // Runs a command row (a button was clicked).
  void run(const Tcommand& command);
  // Sends `text` and a carriage return to the modem through the device.
  void send(const std::string& text);
  void startCountdown(Tcountdown which);

  Tmaster& master_;                                    // sends and controls; not owned
  QTabWidget* pages_ = nullptr;                        // PageControl1
  QPlainTextEdit* lines_ = nullptr;                    // mm_lines
  std::array<Tstate, kCountdownCount> countdowns_{};   // in Tcountdown order
};
