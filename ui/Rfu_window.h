// TFormrfu: the firmware update window "RFU - Remote Firmware Update", the
// face of the master's firmware update (app/Firmware_update.h), whose
// display it is.
//
// Controls (objectName, designed caption):
//   bt_load       "Load File": a file dialog, then the firmware update's
//                 load_firmware_file with the chosen path
//   bt_program    "Program": the firmware update's start_programming
//   ProgressBar1  the entries of the current list done (0..list size)
//   Label1        "<file name>", then the firmware file last chosen
//   Label2        "<progress>", then "0 / <n>" or "<done> / <n>"
//   Memo1         the steps of the run (read-only, white on grey)
//   test0..test3  hidden test buttons (command 240, command 241, the test
//                 write, the test read)
// An unreadable or refused firmware file shows the error box "Erreur de
// lecture du fichier de firmware ! Voir log"; the reason is in the log.
//
// Everything the run shows comes through Tfirmware_update_display; the
// window calls the firmware update's operations and never talks to the
// device itself. The box is shown without a nested event loop, so a
// programming answer is never handled while the firmware update is still
// inside its call.
//
// A top-level window with no Qt parent; closing it only hides it.
// User-interface thread only. The window makes itself the firmware update's
// display and gives it back its headless one when it goes away; the master
// must outlive the window.
#pragma once

#include "app/Firmware_update.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Tmaster;

// The designed caption of a component of the firmware update window; ""
// for a component without one.
QString rfuWindowCaption(const char* component);

class TFormrfu : public QDialog, public Tfirmware_update_display {
  Q_OBJECT

 public:
  static constexpr const char* kFileErrorText = "Erreur de lecture du fichier de firmware ! Voir log";

  explicit TFormrfu(Tmaster& master);
  ~TFormrfu() override;

  TFormrfu(const TFormrfu&) = delete;
  TFormrfu& operator=(const TFormrfu&) = delete;

  // ---- Commands (also called by tests) ----

  // "Load File": asks for a file; a chosen one is loaded.
  void choose_file();
  // Loads `path` as "Load File" does with a chosen file. False when the
  // file passed (see Tfirmware_update::load_firmware_file).
  bool load_file(const QString& path);
  // "Program".
  void program();

  // ---- Parts (for tests) ----

  QString memo_text() const;
  QString file_text() const;
  QString progress_text() const;
  QProgressBar* progress_bar() const { return progress_; }
  QMessageBox* error_message() const { return errorBox_; }

  // ---- Tfirmware_update_display ----
  void show_window() override;
  void enable_buttons(bool on) override;
  void show_file_name(const char* path) override;
  void memo_clear() override;
  void memo_line(const char* text) override;
  void show_progress(uint32_t position, uint32_t count, const char* text) override;
  void error_box(const char* text) override;

 private:
  Tmaster& master_;                   // whose firmware update this shows; not owned
  QPushButton* load_ = nullptr;       // bt_load
  QPushButton* program_ = nullptr;    // bt_program
  QProgressBar* progress_ = nullptr;  // ProgressBar1
  QLabel* file_ = nullptr;            // Label1
  QLabel* step_ = nullptr;            // Label2
  QPlainTextEdit* memo_ = nullptr;    // Memo1
  QMessageBox* errorBox_ = nullptr;   // the unreadable-file box
  QString lastFolder_;                // where the file dialog opens
};
