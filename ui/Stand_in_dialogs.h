// Small windows the main window opens: the station choice, the number and
// serial-number dialogs, the download choice, the text window, the transfer
// progress and pending-operation windows, the GSM console and the About
// window. Each keeps only what the main window's commands and the master's
// display operations need: captions, component names and results as the
// full dialogs will have them, with plain layouts.
//
// Every window is a top-level window owned by the main window (no Qt parent,
// so that the main window's component names stay unique); closing one only
// hides it. User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Tmaster;
class Tsetup;

// ---------------------------------------------------------------------------
// Reading the number dialogs' text
// ---------------------------------------------------------------------------

// The number typed into a number dialog: a text of 64 characters or more
// counts as empty; blanks, tabs and '+' are skipped wherever they are; any
// other character ends the number; no digits give 0. A number beyond
// 4294967295 stays at 4294967295 instead of wrapping.
uint32_t readTypedNumber(const std::string& text);

// ---------------------------------------------------------------------------
// Station choice ("Station Select")
// ---------------------------------------------------------------------------

// The stations of the setup and the link to use: "0 : (no station)" and one
// item per station; "0 : Offline (no connection)", one item per COM entry
// of the setup, the separator "-- Windows com ports --" and one item
// "COM<n>" per serial port present. Items refer to the setup by position and
// are checked against the setup when the choice is confirmed, so a setup
// read again meanwhile never leaves a stale entry.
class Tstation_choice_dialog : public QDialog {
  Q_OBJECT
 public:
  Tstation_choice_dialog(Tmaster& master, const Tsetup& setup);

  // Rebuilds both lists from the setup and the ports present.
  void refresh();
  // "enable_reload", "enable_load", "disable_reload": the setup buttons of the
  // full window; this one has none, so the names only are kept.
  void enable(const char* name);
  // Shows the window (not blocking); the answer goes to the master as
  // station_chosen or station_choice_cancelled when the user confirms or
  // cancels.
  void ask();

  QListWidget* stations() const { return stations_; }
  QListWidget* comports() const { return comports_; }

 private:
  void answer(bool confirmed);

  Tmaster& master_;              // receives the answer
  const Tsetup& setup_;          // the lists' source; outlives the dialog
  QListWidget* stations_;        // lb_stations
  QListWidget* comports_;        // lb_comports
  QLabel* mode_;                 // lb_mode: link type of the chosen COM item
  bool asking_ = false;          // an answer is owed to the master
};

// ---------------------------------------------------------------------------
// Number dialogs ("FormAsk", "Change SNR")
// ---------------------------------------------------------------------------

// The number dialog of the counter commands. The edit keeps its last text
// ("0" at first).
class Tnumber_dialog : public QDialog {
  Q_OBJECT
 public:
  Tnumber_dialog();
  // Modal: the prompt goes to lb_texte; the number typed (readTypedNumber)
  // on OK or Enter, nothing on Cancel or Escape.
  std::optional<uint32_t> ask_number(const char* prompt);

  QLineEdit* edit() const { return edit_; }

 private:
  QLabel* prompt_;   // lb_texte
  QLineEdit* edit_;  // ed_SNR
};

// The serial number dialog of the "SNR" command: as the number dialog, with
// a leading capital 'S' skipped ("S67890" gives 67890). 0 means cancelled or
// nothing to program.
class Tserial_number_dialog : public QDialog {
  Q_OBJECT
 public:
  Tserial_number_dialog();
  uint32_t ask_serial_number();

  QLineEdit* edit() const { return edit_; }

 private:
  QLineEdit* edit_;  // ed_SNR
};

// ---------------------------------------------------------------------------
// Download choice ("Download select")
// ---------------------------------------------------------------------------

struct Tdownload_choice {
  uint32_t start = 0;        // start address
  uint32_t size = 0;         // bytes (0 = up to the device's fill level)
  bool incremental = false;  // from the device's next download address
};

class Tdownload_choice_dialog : public QDialog {
  Q_OBJECT
 public:
  Tdownload_choice_dialog();
  // Modal: "Download All" (0, 0), "up to the end" (start edit, 0), "Range"
  // (start edit, count edit), "Incremental" (0, 0, incremental); nothing on
  // "Cancel". The edits are read as C decimal numbers (no digits: 0).
  std::optional<Tdownload_choice> ask();
  // Writes the address in decimal into the "Start Address" edit.
  void set_start(uint32_t address);

  QLineEdit* start_edit() const { return start_; }
  QLineEdit* count_edit() const { return count_; }

 private:
  void choose(uint32_t start, uint32_t size, bool incremental);

  QLineEdit* start_;          // ed_start_download
  QLineEdit* count_;          // ed_count
  Tdownload_choice choice_;   // the last choice made
};

// ---------------------------------------------------------------------------
// Text window ("Ftext"), GSM console ("GSM Console"), About ("About us")
// ---------------------------------------------------------------------------

class Ttext_window : public QDialog {
  Q_OBJECT
 public:
  Ttext_window();
  // Replaces the whole text (line breaks kept).
  void set_text(const char* text);
  QString text() const;

 private:
  QPlainTextEdit* text_;  // the text shown
};

// The GSM console: one command line sent to the device's modem (followed by
// a carriage return) and the modem's lines as they arrive.
class Tgsm_console : public QDialog {
  Q_OBJECT
 public:
  explicit Tgsm_console(Tmaster& master);
  // Appends one line the modem reported.
  void add_line(const QString& line);
  QString lines() const;

 private:
  Tmaster& master_;        // sends the commands
  QLineEdit* command_;     // Edit9
  QPlainTextEdit* lines_;  // the modem's lines
};

class Tabout_window : public QDialog {
  Q_OBJECT
 public:
  Tabout_window();
};

// ---------------------------------------------------------------------------
// Transfer progress ("Transfer progress monitor"), pending operation
// ("Pending operation.....")
// ---------------------------------------------------------------------------

class Tprogress_window : public QDialog {
  Q_OBJECT
 public:
  explicit Tprogress_window(Tmaster& master);
  // The text (when given) goes to the label; the window is shown.
  void show_text(const char* text);
  // The gauge shows percent (at most 100).
  void set_percent(uint32_t percent);
  int percent() const;

 private:
  QLabel* text_;         // what is transferred
  QProgressBar* gauge_;  // percent done
};

class Tpending_window : public QDialog {
  Q_OBJECT
 public:
  explicit Tpending_window(Tmaster& master);
  // The label := text, elapsed 0, lb_time "00:00", active, shown.
  void show_text(const char* text);
  // One second: when active, elapsed + 1 and lb_time rewritten.
  void tick();
  // Hidden and inactive.
  void stop();

  bool active() const { return active_; }
  int elapsed() const { return elapsed_; }
  QString time_text() const;

 private:
  void showElapsed();

  QLabel* text_;        // what is waited for
  QLabel* time_;        // lb_time: "%02d:%02d" minutes and seconds
  int elapsed_ = 0;     // seconds since pending_show
  bool active_ = false; // counting
};
